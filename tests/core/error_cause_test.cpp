// The common failures named in English by the system, SQLite and the MySQL client read in German;
// any other text stays as it is, and a replaced text is kept in the log.
#include "core/error_cause.hpp"
#include "core/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace velmora {
namespace {

// Runs raw texts through german_cause, which answers with a German sentence or with nullopt when
// it knows no cause. Several wordings meet in one sentence: "Connection refused", a client text
// ending in "(111)" and os_error_text(ECONNREFUSED) all give `refused`.
TEST(ErrorCause, TheCommonCausesReadInGerman) {
    const std::string refused = "Verbindung abgelehnt: Unter dieser Adresse und diesem Port läuft kein Server.";
    const std::string timed_out = "Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet.";
    const std::string missing = "Datei oder Verzeichnis nicht gefunden.";
    const std::string denied = "Keine Berechtigung für den Zugriff.";
    const std::string full = "Der Speicherplatz ist voll.";
    const std::string login =
        "Der Server hat die Anmeldung abgelehnt (Benutzer oder Passwort falsch, oder keine Rechte auf die Datenbank).";
    const std::pair<std::string, std::string> cases[] = {
        {"Could not connect to 127.0.0.1: Connection refused", refused},
        {"Can't connect to server on '127.0.0.1' (111)", refused},
        {os_error_text(ECONNREFUSED), refused},
        {"Can't connect to server on '10.0.0.9' (110)", timed_out},
        {"Lost connection to server at 'handshake: reading initial communication packet', system error: 110",
         timed_out},
        {"Connection timed out", timed_out},
        {os_error_text(ENOENT), missing},
        {os_error_text(EACCES), denied},
        {"open /srv/x: Permission denied", denied},
        {os_error_text(ENOSPC), full},
        {"database or disk is full", full},
        {"Access denied for user 'velmora'@'localhost' (using password: YES)", login},
    };
    // "-" takes the place of a missing translation, so such a row fails with a readable comparison
    // and the loop goes on to the next one.
    for (const auto& [raw, german] : cases) EXPECT_EQ(german_cause(raw).value_or("-"), german) << raw;
    // "(1110)" contains the digits of both 110 and 111, so a number has to match as a whole and
    // not as part of a longer one.
    for (const char* other : {"UNIQUE constraint failed: sessions.id", "Unknown database 'wissen'", "", "(1110)"})
        EXPECT_EQ(german_cause(other), std::nullopt) << other;
}

TEST(ErrorCause, AReplacedTextGoesToTheLog) {
    // The capture spans both calls below. The single line expected at the end therefore also shows
    // that the second text, which is returned unchanged, logs nothing.
    testing::internal::CaptureStderr();
    EXPECT_EQ(cause_in_german("database or disk is full", "SQLite"), "Der Speicherplatz ist voll.");
    EXPECT_EQ(cause_in_german("UNIQUE constraint failed: t.a", "SQLite"), "UNIQUE constraint failed: t.a");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ℹ️ SQLite: database or disk is full\n");
}

}  // namespace
}  // namespace velmora

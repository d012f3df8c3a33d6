// German causes for the common failures of the system, SQLite and the MySQL client.
#include "core/error_cause.hpp"

#include <iostream>

namespace velmora {
namespace {

struct Cause {
    std::string_view marks[5];
    const char* german;
};

// Each cause with the English texts that name it: the C library's (also as "(os error N)"), SQLite's
// and the MySQL client's, which gives a failed connect as "Can't connect to server on 'h' (N)".
constexpr Cause kCauses[] = {
    {{"Access denied for user"},
     "Der Server hat die Anmeldung abgelehnt (Benutzer oder Passwort falsch, oder keine Rechte auf die Datenbank)."},
    {{"Connection refused", "(os error 111)", "' (111)", "system error: 111"},
     "Verbindung abgelehnt: Unter dieser Adresse und diesem Port läuft kein Server."},
    {{"timed out", "Timed out", "(os error 110)", "' (110)", "system error: 110"},
     "Zeitüberschreitung: Der Server hat nicht rechtzeitig geantwortet."},
    {{"No space left on device", "(os error 28)", "database or disk is full", "Disk full"},
     "Der Speicherplatz ist voll."},
    {{"Permission denied", "(os error 13)", "access permission denied"}, "Keine Berechtigung für den Zugriff."},
    {{"No such file or directory", "(os error 2)"}, "Datei oder Verzeichnis nicht gefunden."},
};

}  // namespace

std::optional<std::string> german_cause(std::string_view raw) {
    for (const auto& c : kCauses)
        for (auto mark : c.marks)
            if (!mark.empty() && raw.find(mark) != std::string_view::npos) return std::string(c.german);
    return std::nullopt;
}

std::string cause_in_german(std::string_view raw, std::string_view where) {
    auto german = german_cause(raw);
    if (!german) return std::string(raw);
    std::cerr << "ℹ️ " << where << ": " << raw << std::endl;
    return std::move(*german);
}

}  // namespace velmora

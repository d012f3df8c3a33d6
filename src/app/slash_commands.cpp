// The slash-command list: built-ins, command files and skills, read afresh at every call.
#include "app/slash_commands.hpp"

#include "core/env.hpp"
#include "core/regular_file.hpp"

#include "core/unicode.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

// One row of the fixed command table. Both pointers refer to string literals, so a row owns
// nothing and the table can be constexpr.
struct Builtin {
    const char* name;
    const char* description;
};

// This order reaches the caller only when there is no home directory. Otherwise the final sort
// reorders it by name, which puts clear first and help fifth.
constexpr Builtin kBuiltins[] = {
    {"help", "Hilfe und verfügbare Commands anzeigen"},
    {"clear", "Chat-Verlauf leeren"},
    {"compact", "Konversation kompaktieren (Token sparen)"},
    {"model", "KI-Modell wechseln (Sonnet/Opus/Haiku)"},
    {"cost", "Aktuelle Token-Kosten anzeigen"},
    {"doctor", "System-Diagnose und Health-Check"},
    {"review", "Code-Review für aktuelles Projekt"},
};

// Names on disk may be any bytes; the list carries them as UTF-8 with replacement characters.
std::string lossy_utf8(std::string_view bytes) {
    // Different invalid names can turn into the same text, so the result is only for display.
    // Paths are built from the raw entry name instead.
    return unicode::is_valid_utf8(bytes) ? std::string(bytes) : unicode::encode(unicode::decode(bytes));
}

// stat follows symbolic links, so a link to a directory counts. Any failure, such as a missing
// path or a dangling link, gives false.
bool is_dir_following(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Any kind of file counts, even a directory. A dangling link does not.
bool exists_following(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Entry names of a directory in file-system order, without "." and ".."; a read error ends the
// listing and keeps what was read before it.
std::vector<std::string> list_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    // The deleter closes the directory on every way out and is not called when opendir returned
    // null.
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), &::closedir);
    // A missing or unreadable directory looks the same to the caller as an empty one.
    if (!d) return names;
    while (const dirent* e = ::readdir(d.get())) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        // Copies the name, because the next readdir call may overwrite the entry that n points
        // into.
        names.emplace_back(n);
    }
    return names;
}

std::optional<std::string> read_regular_utf8(const std::filesystem::path& file) {
    return read_regular_utf8_file(file, FollowLinks::yes);
}

// Lower ranks come first in the list. An unknown category gets 3 and so lands behind the skills.
int category_rank(const std::string& category) {
    if (category == "builtin") return 0;
    if (category == "custom") return 1;
    if (category == "skill") return 2;
    return 3;
}

std::vector<SlashCommand> builtins() {
    std::vector<SlashCommand> list;
    for (const auto& b : kBuiltins) list.push_back({b.name, b.description, "builtin", "builtin"});
    return list;
}

}  // namespace

void to_json(OrderedJson& j, const SlashCommand& c) {
    j = OrderedJson::object();
    j["name"] = c.name;
    j["description"] = c.description;
    j["category"] = c.category;
    j["source"] = c.source;
}

std::string read_slash_command_description(const std::filesystem::path& file) {
    auto text = read_regular_utf8(file);
    if (!text) return "Datei nicht lesbar";
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t nl = rest.find('\n');
        // Without a further newline nl is npos: substr then takes the whole remainder, and the
        // next statement empties rest, which ends the loop.
        std::string_view line = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        std::string_view t = unicode::trim(line);
        if (t.empty()) continue;
        // "## Deploy app" gives hashes = 2, leaving " Deploy app", which the last trim turns into
        // "Deploy app". A line of nothing but '#' ends the search too and yields an empty
        // description.
        std::size_t hashes = t.find_first_not_of('#');
        t = hashes == std::string_view::npos ? std::string_view() : t.substr(hashes);
        return std::string(unicode::trim(t));
    }
    // Reached when the file is empty or holds only blank lines.
    return "Keine Beschreibung";
}

void sort_slash_commands(std::vector<SlashCommand>& commands) {
    // Category outweighs name: a custom "zeta" comes before a skill "alpha". Entries equal in both
    // keep the order in which they were added.
    std::stable_sort(commands.begin(), commands.end(), [](const SlashCommand& a, const SlashCommand& b) {
        int ra = category_rank(a.category), rb = category_rank(b.category);
        if (ra != rb) return ra < rb;
        return a.name < b.name;  // char_traits<char> compares as unsigned bytes
    });
}

std::vector<SlashCommand> list_slash_commands(const std::optional<std::string>& home, std::ostream& err) {
    std::vector<SlashCommand> list = builtins();
    if (!home) {
        err << "⚠️ HOME-Umgebungsvariable nicht gesetzt" << std::endl;
        return list;
    }
    const std::filesystem::path claude = std::filesystem::path(*home) / ".claude";

    const std::filesystem::path commands = claude / "commands";
    if (is_dir_following(commands)) {
        for (const std::string& entry : list_entries(commands)) {
            std::size_t dot = entry.rfind('.');
            // Only the last dot counts and the match is case-sensitive: "a.b.md" becomes "a.b",
            // while ".md" (dot = 0), "notes" and "x.MD" are skipped.
            if (dot == std::string::npos || dot == 0 || entry.compare(dot + 1, std::string::npos, "md") != 0) continue;
            std::filesystem::path file = commands / entry;
            // An unreadable file is still listed, with the error text as its description.
            list.push_back({lossy_utf8(std::string_view(entry).substr(0, dot)), read_slash_command_description(file),
                            "custom", lossy_utf8(file.native())});
        }
    }

    const std::filesystem::path skills = claude / "skills";
    if (is_dir_following(skills)) {
        for (const std::string& entry : list_entries(skills)) {
            std::filesystem::path dir = skills / entry;
            if (!is_dir_following(dir)) continue;
            std::filesystem::path file = dir / "SKILL.md";
            // A directory without SKILL.md is not listed as a skill.
            if (!exists_following(file)) continue;
            list.push_back(
                {lossy_utf8(entry), read_slash_command_description(file), "skill", lossy_utf8(file.native())});
        }
    }

    // Directory order is arbitrary, so this makes the result repeatable. Duplicates stay: a custom
    // "help" appears in addition to the built-in one, after it.
    sort_slash_commands(list);
    return list;
}

// HOME is read again on each call, and a missing one still produces a value reply with the
// built-ins.
Reply cmd_get_slash_commands(Call&) {
    OrderedJson out = OrderedJson::array();
    for (const auto& c : list_slash_commands(process_env_utf8("HOME"), std::cerr)) out.push_back(OrderedJson(c));
    return Reply::value(out);
}

}  // namespace velmora

// Slash-command list: built-ins, command files and skills from a fixture home, descriptions, order.
#include "app/slash_commands.hpp"

#include "core/dispatcher.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

namespace fs = std::filesystem;

using velmora::testing::TempDir;

// Tests the slash-command list from the folder scan to the JSON reply. Files are written into a
// temporary home, the resulting list is reduced to category:name strings to compare its order in
// one step, and single entries are looked up for description and source. Without a home the
// built-ins keep their table order; with one, everything is sorted by category and then by name. A
// command file that cannot be read stays in the list with a fallback description.
void write_file(const fs::path& p, const std::string& content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

std::vector<std::string> names_of(const std::vector<SlashCommand>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.category + ":" + c.name);
    return out;
}

// Returns the first match as a pointer into the list, so it is valid only while that list lives
// unchanged; nullptr when nothing matches.
const SlashCommand* find(const std::vector<SlashCommand>& list, const std::string& category, const std::string& name) {
    for (const auto& c : list)
        if (c.category == category && c.name == name) return &c;
    return nullptr;
}

TEST(SlashCommandsTest, WithoutHomeWarnsAndListsTheBuiltinsInTableOrder) {
    std::ostringstream err;
    auto list = list_slash_commands(std::nullopt, err);
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"builtin:help", "builtin:clear", "builtin:compact", "builtin:model",
                                        "builtin:cost", "builtin:doctor", "builtin:review"}));
    EXPECT_EQ(err.str(), "⚠️ HOME-Umgebungsvariable nicht gesetzt\n");
    EXPECT_EQ(list[0].description, "Hilfe und verfügbare Commands anzeigen");
    EXPECT_EQ(list[0].source, "builtin");
}

// A missing .claude folder is an ordinary case: no warning is printed, but the list is sorted,
// unlike the one without a home.
TEST(SlashCommandsTest, HomeWithoutClaudeDirectoryGivesTheSortedBuiltins) {
    TempDir home;
    std::ostringstream err;
    auto list = list_slash_commands(home.path().string(), err);
    EXPECT_EQ(names_of(list),
              (std::vector<std::string>{"builtin:clear", "builtin:compact", "builtin:cost", "builtin:doctor",
                                        "builtin:help", "builtin:model", "builtin:review"}));
    EXPECT_EQ(err.str(), "");
}

// A home holding every kind of entry the scan meets: ordinary, skipped, linked, unreadable and
// blocking ones. The scan must list exactly the right entries, in order, and never hang.
TEST(SlashCommandsTest, FixtureHomeListsCommandsAndSkillsInOrder) {
    TempDir home;
    const fs::path cmds = home.path() / ".claude" / "commands";
    const fs::path skills = home.path() / ".claude" / "skills";
    // The two blank lines are skipped and the leading hashes go, but the trailing ones stay,
    // giving "Deploy the app ##".
    write_file(cmds / "deploy.md", "\n  \n## Deploy the app ##\nmore\n");
    // This file and the next two are left out: a different extension, an upper-case one, and a
    // name that is only ".md", which std::filesystem treats as a stem without extension.
    write_file(cmds / "notes.txt", "not a command");
    write_file(cmds / "README.MD", "upper-case extension");
    write_file(cmds / ".md", "no extension");
    // Only the last extension is cut off, so the command is named "a.b".
    write_file(cmds / "a.b.md", "# Two dots\n");
    write_file(home.path() / "elsewhere" / "target.md", "Linked description\n");
    // The description comes from the link's target, while name and source stay those of the link.
    fs::create_symlink(home.path() / "elsewhere" / "target.md", cmds / "linked.md");
    fs::create_symlink(home.path() / "missing.md", cmds / "dangling.md");
    // The byte E9 followed by a space is not valid UTF-8, so the content counts as unreadable
    // although the file opens.
    write_file(cmds / "latin1.md", std::string("Caf\xe9 au lait\n"));
    // A pipe without a writer blocks a plain open for reading, which is how a scan that opened
    // every entry would hang.
    ASSERT_EQ(::mkfifo((cmds / "pipe.md").c_str(), 0644), 0);
    fs::create_directories(cmds / "folder.md");
    // Here the name is invalid, not the content. The bad byte becomes U+FFFD (EF BF BD) in name
    // and source, yet the description is still found, so the file has to be read through its
    // original path.
    write_file(cmds / std::string("caf\xe9.md"), "Name not UTF-8\n");

    // Front matter is not interpreted: the first non-blank line is the description, here "---".
    write_file(skills / "deploy" / "SKILL.md", "---\nname: deploy\n---\n");
    write_file(skills / "analyse" / "SKILL.md", "\t# Analyse\r\n");
    // A skill needs a folder with a SKILL.md, so this empty folder and the loose file below are
    // both left out.
    fs::create_directories(skills / "empty-skill");
    write_file(skills / "loose-file", "plain file, not a skill");
    write_file(home.path() / "shared-skill" / "SKILL.md", "Shared\n");
    fs::create_symlink(home.path() / "shared-skill", skills / "linked-skill");

    std::ostringstream err;
    auto list = list_slash_commands(home.path().string(), err);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{
                                  "builtin:clear", "builtin:compact", "builtin:cost", "builtin:doctor", "builtin:help",
                                  "builtin:model", "builtin:review", "custom:a.b", "custom:caf\xEF\xBF\xBD",
                                  "custom:dangling", "custom:deploy", "custom:folder", "custom:latin1", "custom:linked",
                                  "custom:pipe", "skill:analyse", "skill:deploy", "skill:linked-skill"}));
    EXPECT_EQ(err.str(), "");

    struct Expect {
        const char* category;
        const char* name;
        const char* description;
    };
    const Expect cases[] = {
        {"custom", "deploy", "Deploy the app ##"},
        {"custom", "a.b", "Two dots"},
        {"custom", "linked", "Linked description"},
        {"custom", "dangling", "Datei nicht lesbar"},
        {"custom", "latin1", "Datei nicht lesbar"},
        {"custom", "pipe", "Datei nicht lesbar"},
        {"custom", "folder", "Datei nicht lesbar"},
        {"custom", "caf\xEF\xBF\xBD", "Name not UTF-8"},
        {"skill", "deploy", "---"},
        {"skill", "analyse", "Analyse"},
        {"skill", "linked-skill", "Shared"},
    };
    for (const auto& c : cases) {
        const SlashCommand* cmd = find(list, c.category, c.name);
        // Stops before a null pointer is used. The lookups after the loop dereference without a
        // check because each of their entries has passed here.
        ASSERT_NE(cmd, nullptr) << c.name;
        EXPECT_EQ(cmd->description, c.description) << c.name;
    }
    EXPECT_EQ(find(list, "custom", "deploy")->source, (cmds / "deploy.md").string());
    EXPECT_EQ(find(list, "custom", "linked")->source, (cmds / "linked.md").string());
    EXPECT_EQ(find(list, "custom", "caf\xEF\xBF\xBD")->source, (cmds / "caf\xEF\xBF\xBD.md").string());
    EXPECT_EQ(find(list, "skill", "deploy")->source, (skills / "deploy" / "SKILL.md").string());
    EXPECT_EQ(find(list, "skill", "linked-skill")->source, (skills / "linked-skill" / "SKILL.md").string());
}

TEST(SlashCommandsTest, DescriptionIsTheFirstNonBlankLineWithoutLeadingHashes) {
    TempDir dir;
    struct Case {
        const char* content;
        const char* description;
    };
    // A line of nothing but hashes still counts as the first non-blank line, so it gives an empty
    // description instead of moving on to the second line. The trimming also covers Unicode
    // spaces, here U+00A0 in front and U+2003 at the end.
    const Case cases[] = {
        {"", "Keine Beschreibung"},
        {"\n \t\n\r\n", "Keine Beschreibung"},
        {"###\nsecond line\n", ""},
        {"\xC2\xA0 # Spaced title \xE2\x80\x83\n", "Spaced title"},
        {"  ###   Title # with # hashes\n", "Title # with # hashes"},
        {"last line without line feed", "last line without line feed"},
        {"Windows line\r\nnext", "Windows line"},
        {"---\ndescription: front matter\n---\n", "---"},
    };
    int i = 0;
    for (const auto& c : cases) {
        fs::path file = dir.path() / ("case" + std::to_string(i++) + ".md");
        write_file(file, c.content);
        EXPECT_EQ(read_slash_command_description(file), c.description) << "content: " << c.content;
    }
    // A missing file gets the unreadable text, not the one for a file without content.
    EXPECT_EQ(read_slash_command_description(dir.path() / "absent.md"), "Datei nicht lesbar");
}

TEST(SlashCommandsTest, SortIsStableByCategoryRankThenBytewiseName) {
    // Each description holds the input position, which makes stability visible: both entries named
    // "b" have to come out as 2, then 8. Names compare by byte, so "Z" (5A) precedes "a" (61) and
    // "ä" (C3 A4) follows "b". The unknown category ranks after skill, although "x" is smaller
    // than "zeta".
    std::vector<SlashCommand> list = {
        {"zeta", "1", "skill", "s"},   {"b", "2", "custom", "c"},  {"ab", "3", "custom", "c"},
        {"a", "4", "custom", "c"},     {"x", "5", "other", "o"},   {"\xC3\xA4", "6", "custom", "c"},
        {"help", "7", "builtin", "b"}, {"b", "8", "custom", "c2"}, {"Z", "9", "custom", "c"},
    };
    sort_slash_commands(list);
    std::vector<std::string> got;
    for (const auto& c : list) got.push_back(c.name + "/" + c.description);
    EXPECT_EQ(got,
              (std::vector<std::string>{"help/7", "Z/9", "a/4", "ab/3", "b/2", "b/8", "\xC3\xA4/6", "zeta/1", "x/5"}));
}

TEST(SlashCommandsTest, CommandRepliesRecordsWithTheirKeysInOrder) {
    TempDir home;
    write_file(home.path() / ".claude" / "commands" / "ship.md", "Ship it\n");
    const char* old = std::getenv("HOME");
    // Copied because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    std::string saved = old ? old : "";
    ::setenv("HOME", home.path().c_str(), 1);
    AppContext app;
    CommandEntry entry{"get_slash_commands", RunMode::main_thread, &cmd_get_slash_commands};
    Reply reply = Dispatcher::run(entry, "{}", "main", app);
    // HOME is put back before the first ASSERT, which could otherwise return with the temporary
    // home still set.
    if (old) ::setenv("HOME", saved.c_str(), 1);
    else ::unsetenv("HOME");

    ASSERT_TRUE(reply.ok()) << reply.text();
    auto json = OrderedJson::parse(reply.text());
    // Seven built-ins and the one command file, which sorts last and so sits at index 7.
    ASSERT_EQ(json.size(), 8u);
    // Comparing the dumped text checks the order of the keys as well as their values.
    EXPECT_EQ(json[0].dump(),
              R"({"name":"clear","description":"Chat-Verlauf leeren","category":"builtin","source":"builtin"})");
    EXPECT_EQ(json[7]["name"], "ship");
    EXPECT_EQ(json[7]["category"], "custom");
    EXPECT_EQ(json[7]["source"], (home.path() / ".claude" / "commands" / "ship.md").string());
}

}  // namespace
}  // namespace velmora

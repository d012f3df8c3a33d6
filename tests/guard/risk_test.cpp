// Risk check of tool actions: blocked patterns (full Unicode lower-casing), risk by tool and Bash
// command, the rule matcher and rule search, suggested patterns, and the guard-check event.
#include "guard/risk.hpp"

#include "recording_sink.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace velmora {
namespace {

using testing_support::RecordingSink;
using Path = std::optional<std::string>;

struct RiskCase {
    std::string tool, command;
    Path path;
    RiskLevel risk;  // Blocked means the blocked-pattern test hits
};

// Rates an action against the default blocked patterns and no rules.
RiskLevel rate(const RiskCase& c) {
    // The defaults are built afresh on each call and hold no rules, so nothing carries over from
    // one case to the next. The expected risk in the case is not read here.
    return evaluate_action(GuardRailsData::with_defaults(), c.tool, c.command, c.path).risk;
}

// Several Bash rows fix the order of the checks. A safe prefix wins over any later marker, as with
// "find . -name x --force". An rm command is judged by its own rule before the force markers: "rm
// -f a.txt" stays Moderate while "make -f Makefile all" is Critical.
TEST(RiskClassification, TableOfToolsAndBashCommands) {
    using R = RiskLevel;
    // Small differences between rows matter. "ls -la" is Safe but bare "ls" is not, so the blank
    // belongs to the prefix, and a leading blank defeats it. "rm notes-recent.txt" is Critical
    // because "-r" occurs inside the file name. "/srv/products/a" is Critical because it starts
    // with the bytes "/srv/prod", whereas "./var/www/prod" does not start with a protected prefix
    // and paths are not normalised.
    const std::vector<RiskCase> cases = {
        // Read-only tools, whatever the command
        {"Read", "", {}, R::Safe},
        {"Glob", "**/*.rs", {}, R::Safe},
        {"Grep", "sudo", {}, R::Safe},
        {"WebFetch", "x", {}, R::Safe},
        {"WebSearch", "x", {}, R::Safe},
        // Editing tools: protected prefixes are byte-wise, without a directory boundary
        {"Edit", "", Path("/var/www/production/index.php"), R::Critical},
        {"Edit", "", Path("/var/www/prodx"), R::Critical},
        {"Write", "", Path("/srv/products/a"), R::Critical},
        {"NotebookEdit", "", Path("/opt/prod"), R::Critical},
        {"Write", "", Path("/home/prod/x"), R::Critical},
        {"Edit", "", Path("/var/www/html/index.php"), R::Moderate},
        {"Edit", "", Path("/VAR/WWW/PROD/x"), R::Moderate},
        {"Edit", "", Path("./var/www/prod"), R::Moderate},
        {"Edit", "", {}, R::Moderate},
        // Tool names compare exactly: "bash" is an unknown tool
        {"bash", "sudo reboot", {}, R::Moderate},
        {"Task", "anything", {}, R::Moderate},
        {"read", "cat x", {}, R::Moderate},
        // Safe prefixes come first, on the lower-cased command
        {"Bash", "echo hi && sudo reboot", {}, R::Safe},
        {"Bash", "ls", {}, R::Moderate},
        {"Bash", "cat", {}, R::Moderate},
        {"Bash", "ls -la", {}, R::Safe},
        {"Bash", "cat notes.txt", {}, R::Safe},
        {"Bash", "pwd", {}, R::Safe},
        {"Bash", "date", {}, R::Safe},
        {"Bash", "whoami", {}, R::Safe},
        {"Bash", "LS -LA", {}, R::Safe},
        {"Bash", "uname -a", {}, R::Safe},
        {"Bash", "find . -name x --force", {}, R::Safe},
        {"Bash", " ls -la", {}, R::Moderate},
        // Danger markers
        {"Bash", "sudo apt install x", {}, R::Critical},
        {"Bash", "su root", {}, R::Critical},
        {"Bash", "systemctl restart x", {}, R::Critical},
        {"Bash", "service nginx restart", {}, R::Critical},
        {"Bash", "docker run x", {}, R::Critical},
        {"Bash", "kubectl get pods", {}, R::Critical},
        {"Bash", "mv a b", {}, R::Critical},
        {"Bash", "chmod 777 x", {}, R::Critical},
        {"Bash", "chown u x", {}, R::Critical},
        {"Bash", "make -f Makefile all", {}, R::Critical},
        {"Bash", "git push --force origin dev", {}, R::Critical},
        {"Bash", "SUDO reboot", {}, R::Critical},
        // rm: critical only with -r somewhere or a protected path
        {"Bash", "rm notes.txt", {}, R::Moderate},
        {"Bash", "rm -r build", {}, R::Critical},
        {"Bash", "rm notes-recent.txt", {}, R::Critical},
        {"Bash", "rm notes.txt", Path("/srv/prod/notes.txt"), R::Critical},
        {"Bash", "rm notes.txt", Path("/tmp/notes.txt"), R::Moderate},
        {"Bash", "rm --force a.txt", {}, R::Moderate},
        {"Bash", "rm -f a.txt", {}, R::Moderate},
        // Work prefixes
        {"Bash", "git push origin dev", {}, R::Critical},
        {"Bash", "git status", {}, R::Moderate},
        {"Bash", "npm run build && git push", {}, R::Critical},
        {"Bash", "npm install left-pad", {}, R::Moderate},
        {"Bash", "NPM install x", {}, R::Moderate},
        {"Bash", "cargo build", {}, R::Moderate},
        {"Bash", "mkdir x", {}, R::Moderate},
        {"Bash", "python script.py", {}, R::Moderate},
        {"Bash", "", {}, R::Moderate},
    };
    // Comparing wire names instead of enum values makes a mismatch print a readable risk word.
    for (const auto& c : cases)
        EXPECT_EQ(risk_wire_name(rate(c)), risk_wire_name(c.risk))
            << c.tool << " | " << c.command << " | " << c.path.value_or("<none>");
}

TEST(RiskClassification, BlockedPatternsIgnoreCaseWithFullLowerCasing) {
    struct Case {
        std::string command;
        bool blocked;
    };
    // Matching is by substring with both sides lower-cased: "mainline" is hit through "main",
    // while "mkfs" without its dot is not. The two non-ASCII literals are split because a hex
    // escape takes in every hex digit that follows, and the next letter "f" is one. The Kelvin
    // sign row turns into "mkfs.", which lower-casing of ASCII alone would miss. In the other row
    // the combining dot stands between "i" and "f=".
    const std::vector<Case> cases = {
        {"RM -RF /", true},
        {"rm -rf /tmp/build", true},  // contains the first pattern
        {"sudo Rm -Rf ~/x", true},
        {"git push --force origin main", true},
        {"GIT PUSH -F ORIGIN MAIN", true},
        {"git push --force origin mainline", true},
        {"mysql -e 'Drop Database prod'", true},
        {"drop table users;", true},
        {"truncate table logs", true},
        {"cat x > /dev/sda", true},
        {"MKFS.ext4 /dev/sdb1", true},
        {"m\xE2\x84\xAA"
         "fs.ext4 /dev/sdb1",
         true},  // Kelvin sign U+212A lower-cases to "k"
        {"dd if=/dev/zero of=x", true},
        {"dd \xC4\xB0"
         "f=/dev/zero of=x",
         false},  // U+0130 becomes "i" + U+0307: no "if="
        {":(){:|:&};:", true},
        {"rm -r /", false},
        {"git push --force origin dev", false},
        {"echo dropped tables", false},
        {"mkfs", false},
        {"", false},
    };
    // These are the same defaults that rate uses, so both checks in the loop work on one list.
    const auto patterns = GuardRailsData::with_defaults().blocked_patterns;
    for (const auto& c : cases) {
        EXPECT_EQ(is_blocked_command(c.command, patterns), c.blocked) << c.command;
        // The blocked test applies to every tool, not only Bash.
        EXPECT_EQ(rate({"Read", c.command, {}, RiskLevel::Safe}) == RiskLevel::Blocked, c.blocked) << c.command;
    }
}

TEST(RiskClassification, PatternMatcherStarRules) {
    struct Case {
        std::string pattern, text;
        bool match;
    };
    // One star splits the pattern into a prefix and a suffix that are tested separately. For
    // "ab*ba" the text "aba" starts with "ab" and ends with "ba", the two sharing the "b", so it
    // matches, while "ab" fails on the suffix. The blank before the star in "npm install *"
    // belongs to the prefix, which is why "npm install" alone is refused.
    const std::vector<Case> cases = {
        {"*", "anything at all", true},
        {"*", "", true},
        {"npm install *", "npm install left-pad", true},
        {"npm install *", "npm install ", true},
        {"npm install *", "npm install", false},
        {"NPM install *", "npm install x", false},  // case-sensitive
        {"ab*ba", "aba", true},                     // prefix and suffix may overlap
        {"ab*ba", "abxyzba", true},
        {"ab*ba", "ab", false},
        {"*.txt", "notes.txt", true},
        {"*.txt", "notes.txt.bak", false},
        {"/home/*", "/home/user/a", true},
        {"a*b*c", "a*b*c", true},  // two stars: exact text only
        {"a*b*c", "axbyc", false},
        {"**", "**", true},
        {"**", "x", false},
        {"git status", "git status", true},
        {"git status", "git status ", false},
        {"", "", true},
        {"", "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(permission_pattern_matches(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(RiskClassification, SuggestedPatterns) {
    // The npm and git rows get a star only when something follows the two words, so "git commit"
    // is returned unchanged. For cargo a second word is enough: "cargo", U+3000 and "run" give
    // "cargo run *". That suggestion is rebuilt with single blanks, whatever white space the
    // command had. Without a second word, as in "cargo ", the command comes back untouched,
    // trailing blank included.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"npm install left-pad", "npm install *"},
        {"npm install", "npm install"},
        {"NPM install x", "NPM install x"},
        {"git commit -m fix", "git commit *"},
        {"git commit", "git commit"},
        {"cargo build --release", "cargo build *"},
        {"cargo   test\t-q", "cargo test *"},
        {"cargo \xE3\x80\x80 run", "cargo run *"},  // U+3000 is white space too
        {"cargo ", "cargo "},
        {"cargo", "cargo"},
        {"ls -la", "ls -la"},
        {"", ""},
    };
    for (const auto& [command, expected] : cases) EXPECT_EQ(suggest_pattern(command), expected) << command;
}

// Builds a rule directly, without add_permission, so the id can be a readable name that the
// expected replies quote. The use count and last use keep their defaults.
Permission rule(std::string id, std::string pattern, PermissionAction action, PermissionType type,
                std::optional<std::string> tool = {}, std::optional<std::string> path_pattern = {}) {
    Permission p;
    p.id = std::move(id);
    p.pattern = std::move(pattern);
    p.tool = std::move(tool);
    p.path_pattern = std::move(path_pattern);
    p.action = action;
    p.permission_type = type;
    p.created_at = "2026-01-01T00:00:00+00:00";
    return p;
}

TEST(RiskCheck, ReplyShapesAndRuleSearch) {
    using A = PermissionAction;
    using T = PermissionType;
    GuardRailsData data = GuardRailsData::with_defaults();
    // "s-npm" allows the same pattern that "p-npm" below denies, so the reply to an npm install
    // shows which list is searched first.
    data.session_permissions = {
        rule("s-npm", "npm install *", A::Allow, T::Session),
        rule("s-deny-ls", "ls -la", A::Deny, T::Session),
        rule("s-home", "touch *", A::Allow, T::Session, std::nullopt, "/home/*"),
        rule("s-edit", "*", A::Allow, T::Session, std::string("Edit")),
    };
    data.permanent_permissions = {
        rule("p-npm", "npm install *", A::Deny, T::Permanent),
        rule("p-push", "git push *", A::Allow, T::Permanent),
    };

    struct Case {
        std::string tool, command;
        Path path;
        std::string reply;  // compact JSON, keys in order
    };
    // The replies come in three shapes. A block carries a reason, a matched rule carries its id,
    // and an action without a rule carries needs_confirmation and suggested_pattern. The "touch *"
    // rule applies to a call without a path and to "/home/me/a", but not to "/srv/x", which falls
    // through to the third shape.
    const std::vector<Case> cases = {
        // A block is never lifted by a rule, not even by "*".
        {"Bash",
         "rm -rf /",
         {},
         R"({"allowed":false,"risk":"blocked","reason":"Diese Aktion ist aus Sicherheitsgründen blockiert."})"},
        // Session rules before permanent ones; the risk stays as classified.
        {"Bash", "npm install left-pad", {}, R"({"allowed":true,"risk":"moderate","matched_rule":"s-npm"})"},
        {"Bash", "git push origin dev", {}, R"({"allowed":true,"risk":"critical","matched_rule":"p-push"})"},
        // A Deny rule on a Safe command: no needs_confirmation key.
        {"Bash", "ls -la", {}, R"({"allowed":false,"risk":"safe","matched_rule":"s-deny-ls"})"},
        // The path pattern is consulted only when a path is given.
        {"Bash", "touch a", {}, R"({"allowed":true,"risk":"moderate","matched_rule":"s-home"})"},
        {"Bash", "touch a", Path("/home/me/a"), R"({"allowed":true,"risk":"moderate","matched_rule":"s-home"})"},
        {"Bash", "touch a", Path("/srv/x"),
         R"({"allowed":false,"risk":"moderate","needs_confirmation":true,"suggested_pattern":"touch a"})"},
        // A rule limited to a tool: exact tool name.
        {"Edit", "x", Path("/opt/prod/a"), R"({"allowed":true,"risk":"critical","matched_rule":"s-edit"})"},
        {"NotebookEdit",
         "x",
         {},
         R"({"allowed":false,"risk":"moderate","needs_confirmation":true,"suggested_pattern":"x"})"},
        // Rules match the command unchanged (case-sensitive).
        {"Bash",
         "NPM install x",
         {},
         R"({"allowed":false,"risk":"moderate","needs_confirmation":true,"suggested_pattern":"NPM install x"})"},
        // No rule: allowed exactly when Safe.
        {"Read",
         "README.md",
         {},
         R"({"allowed":true,"risk":"safe","needs_confirmation":false,"suggested_pattern":"README.md"})"},
        {"Bash",
         "cargo build --release",
         {},
         R"({"allowed":false,"risk":"moderate","needs_confirmation":true,"suggested_pattern":"cargo build *"})"},
    };
    // Comparing the dumped text also catches a key that is extra, missing or out of order, which a
    // comparison of single values would not.
    for (const auto& c : cases)
        EXPECT_EQ(evaluate_action(data, c.tool, c.command, c.path).reply().dump(), c.reply)
            << c.tool << " | " << c.command;
}

TEST(RiskCheck, CheckActionEmitsGuardCheckOncePerCall) {
    GuardRails guard;
    {
        // The inner block releases the lock before check_action is called, because that call takes
        // the same lock.
        auto g = guard.lock();
        g.value()->session_permissions.push_back(
            rule("s-npm", "npm install *", PermissionAction::Allow, PermissionType::Session));
    }
    RecordingSink sink;
    // Read before the calls and in milliseconds, so an event may carry the same number but never a
    // smaller one as long as the clock is not set back. A timestamp in seconds would fail the
    // comparison.
    const std::int64_t before =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();

    // The three calls cover a blocked command, one allowed by a rule and one that needs
    // confirmation. The second relies on the session rule added above.
    auto blocked = check_action(guard, &sink, "Bash", "RM -RF /", std::nullopt);
    auto allowed = check_action(guard, &sink, "Bash", "npm install left-pad", std::nullopt);
    auto unknown = check_action(guard, &sink, "Bash", "Git Status", Path("/tmp"));
    ASSERT_TRUE(blocked.ok() && allowed.ok() && unknown.ok());
    EXPECT_EQ((*allowed)["matched_rule"], "s-npm");

    auto events = sink.events();
    auto raw = sink.raw();
    // Three events for three calls show that each call emits once. The ASSERT also protects the
    // indexing of the expected texts, which has exactly three entries.
    ASSERT_EQ(events.size(), 3u);
    // The texts stop before the closing brace, because the timestamp follows and its value cannot
    // be known in advance. Note that a blocked action reports needs_confirmation as false here,
    // although the reply for a block leaves that key out.
    const std::vector<std::string> expected = {
        R"({"tool":"Bash","command":"RM -RF /","risk":"blocked","allowed":false,"needs_confirmation":false)",
        R"({"tool":"Bash","command":"npm install left-pad","risk":"moderate","allowed":true,"needs_confirmation":false)",
        R"({"tool":"Bash","command":"Git Status","risk":"moderate","allowed":false,"needs_confirmation":true)",
    };
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, "guard-check");
        // rfind with position 0 tests whether the text starts with the expected part. The raw
        // payload is used so that the key order counts.
        EXPECT_EQ(raw[i].rfind(expected[i] + ",\"timestamp\":", 0), 0u) << raw[i];
        // Must hold before the value is read as an integer in the next line. A missing key reads
        // as null and stops the test here.
        ASSERT_TRUE(events[i].payload["timestamp"].is_number_integer());
        EXPECT_GE(events[i].payload["timestamp"].get<std::int64_t>(), before);
    }

    // Without an event sink the check still answers.
    EXPECT_TRUE(check_action(guard, nullptr, "Read", "x", std::nullopt).ok());
}

TEST(RiskCheck, PoisonedGuardRailsLockIsReported) {
    GuardRails guard;
    // The exception has to leave the block while g still holds the lock. Its destructor then runs
    // during unwinding, and that is what marks the lock as poisoned.
    EXPECT_THROW(
        {
            auto g = guard.lock();
            throw std::runtime_error("fault inside");
        },
        std::runtime_error);
    // "ls -la" would be allowed as Safe without any rule, yet the answer is an error: nothing is
    // decided when the guard data cannot be locked.
    auto r = check_action(guard, nullptr, "Bash", "ls -la", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace velmora

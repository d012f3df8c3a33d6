// Risk classification and check_action; see risk.hpp.
#include "guard/risk.hpp"

#include "core/events.hpp"
#include "core/unicode.hpp"

#include <array>
#include <chrono>

namespace velmora {

namespace {

// Rates one tool action and decides whether it may run, must be confirmed or is refused.
// check_action holds the GuardRails lock while evaluate_action tests the blocked patterns, then
// classifies the risk, then searches the rules, and lets the risk alone decide when no rule fits.
// The verdict feeds both the guard-check event and the reply. The functions below check_action
// take no lock themselves, so whoever calls them with live guard data must hold it.
constexpr std::array<std::string_view, 4> kProtectedPrefixes = {"/var/www/prod", "/opt/prod", "/home/prod",
                                                                "/srv/prod"};

// A trailing blank makes the entry match a whole first word: "ls -la" is Safe, while a bare "ls"
// misses the list and ends up Moderate. The entries without a blank are commands that are complete
// with no argument.
constexpr std::array<std::string_view, 13> kSafeBashPrefixes = {
    "ls ", "pwd", "echo ", "cat ", "head ", "tail ", "wc ", "grep ", "find ", "which ", "whoami", "date", "uname"};

constexpr std::array<std::string_view, 6> kWorkPrefixes = {"npm ", "cargo ", "git ", "mkdir ", "touch ", "cp "};

// substr shortens itself to what is there, so a text shorter than the prefix compares unequal
// instead of failing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) {
    // The size test has to come first: with a suffix longer than the text the subtraction would
    // wrap around and substr would throw.
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
bool contains(std::string_view s, std::string_view p) { return s.find(p) != std::string_view::npos; }

template <std::size_t N>
bool starts_with_any(std::string_view s, const std::array<std::string_view, N>& prefixes) {
    for (auto p : prefixes)
        if (starts_with(s, p)) return true;
    return false;
}

// A danger marker of a Bash command (already lower-cased), tested in this order.
bool has_danger_marker(std::string_view c) {
    // The tests with starts_with look only at the start of the command, those with contains at all
    // of it. The blanks around "-f" keep it from matching inside a longer option or a file name.
    return contains(c, "--force") || contains(c, " -f ") || starts_with(c, "sudo ") || starts_with(c, "su ") ||
           contains(c, "systemctl") || contains(c, "service ") || contains(c, "docker ") || contains(c, "kubectl") ||
           starts_with(c, "rm ") || starts_with(c, "mv ") || contains(c, "chmod ") || contains(c, "chown ");
}

RiskLevel classify_bash(std::string_view c, const std::optional<std::string>& path) {
    // Safe prefixes win before any marker is looked at ("echo hi && sudo reboot" is Safe): the
    // rating only informs the user, it gates nothing.
    if (starts_with_any(c, kSafeBashPrefixes)) return RiskLevel::Safe;
    if (has_danger_marker(c)) {
        // "rm" is the one marker that can still end up Moderate. A protected path or "-r" in the
        // command raises it: "rm notes.txt" is Moderate, "rm -r build" is Critical.
        if (!starts_with(c, "rm ")) return RiskLevel::Critical;
        if (path && is_protected_path(*path)) return RiskLevel::Critical;
        return contains(c, "-r") ? RiskLevel::Critical : RiskLevel::Moderate;
    }
    // A plain "git push origin dev" carries no danger marker and gets its Critical rating here,
    // while "npm install x" stays Moderate.
    if (starts_with_any(c, kWorkPrefixes)) return contains(c, "git push") ? RiskLevel::Critical : RiskLevel::Moderate;
    return RiskLevel::Moderate;
}

}  // namespace

std::string_view risk_wire_name(RiskLevel r) {
    switch (r) {
        case RiskLevel::Safe: return "safe";
        case RiskLevel::Moderate: return "moderate";
        case RiskLevel::Critical: return "critical";
        case RiskLevel::Blocked: return "blocked";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can report an enumerator added later.
    return "moderate";
}

bool is_protected_path(std::string_view path) { return starts_with_any(path, kProtectedPrefixes); }

bool is_blocked_command(std::string_view command, const std::vector<std::string>& blocked_patterns) {
    // The command is lowered once, the patterns on each check because they may be stored in mixed
    // case: "DROP TABLE" finds "drop table users". An empty pattern would match every command, as
    // find locates it at position 0.
    const std::string lowered = unicode::to_lower_full(command);
    for (const auto& pattern : blocked_patterns)
        if (contains(lowered, unicode::to_lower_full(pattern))) return true;
    return false;
}

RiskLevel classify_risk(std::string_view tool, std::string_view command, const std::optional<std::string>& path) {
    if (tool == "Read" || tool == "Glob" || tool == "Grep" || tool == "WebFetch" || tool == "WebSearch")
        return RiskLevel::Safe;
    if (tool == "Edit" || tool == "Write" || tool == "NotebookEdit")
        return path && is_protected_path(*path) ? RiskLevel::Critical : RiskLevel::Moderate;
    // The prefix and marker tables are in lower case, so the command must be lowered before
    // classify_bash sees it. Tool names are compared exactly, and an unlisted tool gets the
    // Moderate rating below.
    if (tool == "Bash") return classify_bash(unicode::to_lower_full(command), path);
    return RiskLevel::Moderate;
}

bool permission_pattern_matches(std::string_view pattern, std::string_view text) {
    if (pattern == "*") return true;
    const auto star = pattern.find('*');
    // Holds for exactly one star. "npm install *" splits into the prefix "npm install " and an
    // empty suffix, so it covers "npm install left-pad". With two or more stars the pattern is
    // compared literally.
    if (star != std::string_view::npos && pattern.find('*', star + 1) == std::string_view::npos)
        return starts_with(text, pattern.substr(0, star)) && ends_with(text, pattern.substr(star + 1));
    return pattern == text;
}

std::string suggest_pattern(std::string_view command) {
    if (starts_with(command, "npm install ")) return "npm install *";
    if (starts_with(command, "git commit ")) return "git commit *";
    if (starts_with(command, "cargo ")) {
        // "cargo build --release" gives "cargo build *", which keeps the subcommand fixed. A
        // command with no second word falls through and is suggested as it stands.
        auto words = unicode::split_white_space(command);
        if (words.size() >= 2) return "cargo " + std::string(words[1]) + " *";
    }
    return std::string(command);
}

const Permission* find_matching_rule(const GuardRailsData& data, std::string_view tool, std::string_view command,
                                     const std::optional<std::string>& path) {
    // A field the rule leaves empty does not restrict it, so a rule without a tool fits every
    // tool. Path patterns are compared only when both the rule and the action have a path.
    auto fits = [&](const Permission& rule) {
        if (rule.tool && *rule.tool != tool) return false;
        if (path && rule.path_pattern && !permission_pattern_matches(*rule.path_pattern, *path)) return false;
        return permission_pattern_matches(rule.pattern, command);
    };
    // The first fit wins whatever its action, so a session rule takes precedence over a permanent
    // one that says the opposite. The returned pointer refers into these lists and is good only
    // while they are unchanged.
    for (const auto& rule : data.session_permissions)
        if (fits(rule)) return &rule;
    for (const auto& rule : data.permanent_permissions)
        if (fits(rule)) return &rule;
    return nullptr;
}

OrderedJson ActionVerdict::reply() const {
    OrderedJson j;
    j["allowed"] = allowed;
    j["risk"] = risk_wire_name(risk);
    // The reply has one of three shapes: a block gives a reason, a decision by rule gives the
    // rule's id, and everything else says whether to ask and which pattern to offer.
    if (risk == RiskLevel::Blocked) {
        j["reason"] = "Diese Aktion ist aus Sicherheitsgründen blockiert.";
    } else if (matched_rule) {
        j["matched_rule"] = *matched_rule;
    } else {
        j["needs_confirmation"] = needs_confirmation;
        j["suggested_pattern"] = suggested_pattern.value_or("");
    }
    return j;
}

ActionVerdict evaluate_action(const GuardRailsData& data, std::string_view tool, std::string_view command,
                              const std::optional<std::string>& path) {
    ActionVerdict v;
    if (is_blocked_command(command, data.blocked_patterns)) {
        // No rule is consulted: an allow rule can never lift a block.
        v.risk = RiskLevel::Blocked;
        return v;
    }
    v.risk = classify_risk(tool, command, path);
    if (const Permission* rule = find_matching_rule(data, tool, command, path)) {
        // A rule outranks the risk rating: an allow rule lets even a Critical action pass, and
        // needs_confirmation stays false for allow and deny alike. The id is copied, so the
        // verdict outlives the rule lists.
        v.allowed = rule->action == PermissionAction::Allow;
        v.matched_rule = rule->id;
        return v;
    }
    // Without a rule only Safe runs unasked; Moderate and Critical both need confirmation and
    // differ only in the risk shown.
    v.allowed = v.risk == RiskLevel::Safe;
    v.needs_confirmation = !v.allowed;
    v.suggested_pattern = suggest_pattern(command);
    return v;
}

OrderedJson guard_check_payload(std::string_view tool, std::string_view command, const ActionVerdict& v,
                                std::int64_t timestamp_ms) {
    OrderedJson j;
    j["tool"] = tool;
    j["command"] = command;
    j["risk"] = risk_wire_name(v.risk);
    j["allowed"] = v.allowed;
    j["needs_confirmation"] = v.needs_confirmation;
    j["timestamp"] = timestamp_ms;
    return j;
}

Result<OrderedJson> check_action(GuardRails& guard, EventSink* events, std::string_view tool, std::string_view command,
                                 const std::optional<std::string>& path) {
    // Held through the emission, so checks and their events come out one at a time.
    auto g = guard.lock();
    if (!g) return Err{g.error()};
    ActionVerdict v = evaluate_action(g.value().get(), tool, command, path);
    if (events) {
        auto now_ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        events->emit("guard-check", guard_check_payload(tool, command, v, static_cast<std::int64_t>(now_ms)));
    }
    return v.reply();
}

}  // namespace velmora

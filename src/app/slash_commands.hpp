// get_slash_commands: the chat input's completion list of slash commands: the built-in agent
// commands, the user's command files (~/.claude/commands/*.md) and skills (~/.claude/skills/*/SKILL.md).
#pragma once

#include "core/command.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora {

struct SlashCommand {
    std::string name;
    std::string description;
    std::string category;  // "builtin", "custom" or "skill"
    std::string source;    // "builtin" or the file's full path
};
void to_json(OrderedJson& j, const SlashCommand& c);

// The first non-blank line without its surrounding white space and leading '#', "Keine
// Beschreibung" when there is none, "Datei nicht lesbar" when the file cannot be read as UTF-8 text.
// Only what opens without blocking as a regular file (links followed) is read.
std::string read_slash_command_description(const std::filesystem::path& file);

// Stable: category (builtin, custom, skill, anything else), then name byte by byte.
void sort_slash_commands(std::vector<SlashCommand>& commands);

// The whole list for the given home directory (nullopt = HOME unset or not UTF-8: the warning on
// `err` and the built-ins unsorted). Never fails.
std::vector<SlashCommand> list_slash_commands(const std::optional<std::string>& home, std::ostream& err);

Reply cmd_get_slash_commands(Call& call);

}  // namespace velmora

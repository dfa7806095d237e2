#pragma once
// What every subcommand file gives main: its CLI11 subcommand and the action that
// runs once the arguments are parsed.
#include <functional>
#include <string>
#include <string_view>

// The subcommand files, which add options, include CLI11 themselves; the rest of the
// command sees the application only by reference, and compiles without it.
namespace CLI {
class App;
}

namespace vantrel::cli {

struct Command {
    CLI::App* app = nullptr;
    std::function<int()> run;  // returns the exit status
};

Command add_index_command(CLI::App& parent);
Command add_extract_command(CLI::App& parent);
Command add_tiles_command(CLI::App& parent);

// Exit statuses shared by the subcommands.
inline constexpr int kExitFailure = 1;

// "vantrel: <message>" on stderr, one line.
void print_error(std::string_view message);
// "vantrel: warning: <message>" on stderr, one line.
void print_warning(std::string_view message);

// True when `path` names an existing file; otherwise prints the error line. The
// index reader would create a missing index, which a typo should not do.
bool index_exists(const std::string& path);

}  // namespace vantrel::cli

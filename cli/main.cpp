// vantrel: build a tile index, extract points through it, or list the tiles an
// extraction would read.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "command.hpp"

namespace vantrel::cli {

void print_error(std::string_view message) {
    std::fprintf(stderr, "vantrel: %.*s\n", static_cast<int>(message.size()), message.data());
}

void print_warning(std::string_view message) {
    std::fprintf(stderr, "vantrel: warning: %.*s\n", static_cast<int>(message.size()), message.data());
}

bool index_exists(const std::string& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error)) return true;
    print_error("no such tile index: " + path);
    return false;
}

}  // namespace vantrel::cli

int main(int argc, char** argv) {
    using namespace vantrel::cli;
    // A reader that closes its end of stdout or stderr (`vantrel extract -v ... | head`)
    // must not kill the process mid-write, which would leave a temporary output file
    // behind: such writes fail quietly instead and the work is finished.
    signal(SIGPIPE, SIG_IGN);
    CLI::App app("vantrel: extract points from LAS/LAZ tiles listed in a GeoPackage tile index.\n\n"
                 "  vantrel index tiles/ -o tiles.gpkg\n"
                 "  vantrel tiles tiles.gpkg --box 515000 516000 4918000 4919000\n"
                 "  vantrel extract tiles.gpkg out.laz --cylinder 515500 4918500 25",
                 "vantrel");
    app.set_version_flag("--version", std::string(VANTREL_VERSION), "Print the version and exit");
    app.require_subcommand(1);
    app.fallthrough(false);

    std::vector<Command> commands = {add_index_command(app), add_extract_command(app), add_tiles_command(app)};

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // One line instead of CLI11's two; --help is named so the way on is clear.
        print_error(std::string(e.what()) + " (see vantrel --help)");
        return kExitFailure;
    }
    for (const Command& command : commands) {
        if (command.app->parsed()) return command.run();
    }
    return kExitFailure;
}

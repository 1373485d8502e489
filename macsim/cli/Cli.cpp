/*
 * Picks the command named by the first argument from one table and runs it with the remaining
 * arguments. The same table feeds the help text, so a new entry is both callable and listed. demo
 * and profiles read their arguments here, while ctl, daemon and tool pass through forward(), which
 * turns the string views into strings and adds a CliContext. A usage error found here goes to the
 * error stream and gives status 2.
 */
#include "macsim/cli/Cli.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>

#include "macsim/cli/Control.hpp"
#include "macsim/cli/Demo.hpp"
#include "macsim/profiles/MacProfile.hpp"

namespace tw::macsim::cli {

namespace {

using Args = std::span<const std::string_view>;

struct Command {
    std::string_view name;
    std::string_view usage;
    std::string_view summary;
    // Receives the arguments after the command's name and returns the process's exit status.
    std::function<int(Args, std::ostream&, std::ostream&)> run;
};

// Reads `--profile NAME` or `--profile=NAME`; anything else is a usage error.
struct ProfileOption {
    // Empty when the option was not given, in which case demoCommand takes the Apple silicon
    // profile.
    std::optional<std::string> name;
    std::optional<std::string> error;
};

// A repeated option overrides the earlier one, and the first error ends the reading. "--profile="
// is accepted with an empty name, which is then looked up as a profile like any other name.
ProfileOption parseProfileOption(Args args) {
    ProfileOption option;
    constexpr std::string_view flag = "--profile";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == flag) {
            if (i + 1 >= args.size()) return {std::nullopt, "--profile needs a profile name"};
            option.name = std::string(args[++i]);
        } else if (arg.starts_with(flag) && arg.size() > flag.size() && arg[flag.size()] == '=') {
            // The test for '=' right after the flag keeps a longer word such as "--profiles" from
            // being read as this option; it falls through to the unknown options.
            option.name = std::string(arg.substr(flag.size() + 1));
        } else {
            return {std::nullopt, "Unknown option: " + std::string(arg)};
        }
    }
    return option;
}

void listProfileNames(std::ostream& out) {
    for (const MacProfile& profile : builtinProfiles()) out << "  " << profile.name << "\n";
}

int demoCommand(Args args, std::ostream& out, std::ostream& err) {
    const ProfileOption option = parseProfileOption(args);
    if (option.error) {
        err << *option.error << "\n";
        return 2;
    }
    const std::string name = option.name.value_or(std::string(profiles::appleSilicon));
    const auto profile = findProfile(name);
    if (!profile) {
        err << "Unknown profile \"" << name << "\". Known profiles:\n";
        listProfileNames(err);
        return 2;
    }
    return runDemo(*profile, out, err);
}

int profilesCommand(Args args, std::ostream& out, std::ostream& err) {
    if (!args.empty()) {
        err << "profiles takes no arguments\n";
        return 2;
    }
    // The first pass finds the longest name so that the summaries line up two columns after it:
    // with a longest name of 12 characters, a name of 5 is followed by 9 spaces.
    std::size_t width = 0;
    for (const MacProfile& profile : builtinProfiles())
        width = std::max(width, profile.name.size());
    for (const MacProfile& profile : builtinProfiles()) {
        out << profile.name << std::string(width + 2 - profile.name.size(), ' ') << profile.summary
            << " (" << profile.model << ")\n";
    }
    return 0;
}

// Declared ahead because of a circle: the table contains helpCommand, which calls usage(), which
// walks the table.
const std::vector<Command>& commands();

// The commands that serve a running Mac take their words as they come.
std::function<int(Args, std::ostream&, std::ostream&)> forward(
    int (*command)(const std::vector<std::string>&, const CliContext&)) {
    // The function pointer is captured by value, so the returned function can stay in the static
    // table. The words are copied into strings because the commands behind it take a vector of
    // strings.
    return [command](Args args, std::ostream& out, std::ostream& err) {
        std::vector<std::string> words(args.begin(), args.end());
        return command(words, CliContext{thisProgram(), out, err});
    };
}

int toolCommand(const std::vector<std::string>& words, const CliContext& context) {
    if (words.empty()) {
        context.err << "tool needs the tool's name\n";
        return 2;
    }
    // The first word names the tool, and the rest are passed on untouched, options included.
    return runTool(words.front(), std::vector<std::string>(words.begin() + 1, words.end()),
                   context);
}

void usage(std::ostream& out) {
    out << "Usage: macsim <command> [options]\n\nCommands:\n";
    for (const Command& command : commands()) {
        out << "  " << command.usage << "\n      " << command.summary << "\n";
    }
}

int helpCommand(Args, std::ostream& out, std::ostream&) {
    usage(out);
    return 0;
}

const std::vector<Command>& commands() {
    // Built on the first call and kept for the life of the process, so the references handed out
    // stay valid.
    static const std::vector<Command> table = {
        {"demo", "demo [--profile NAME]",
         "play a simulated Mac in this process and show our SMC layer at work on it", demoCommand},
        {"profiles", "profiles", "list the Macs the simulator can play", profilesCommand},
        {"ctl", "ctl [--root DIR] COMMAND ...",
         "set up, start, stop, watch and drive a simulated Mac (macsim ctl help for its commands)",
         forward(runCtl)},
        {"daemon", "daemon --root DIR [--speed FACTOR | --manual-time] [--quiet]",
         "run a simulated Mac's daemon in the foreground (what ctl start runs)",
         forward(runDaemonCommand)},
        {"tool", "tool NAME [ARGUMENTS]",
         "a tool of the simulated Mac's disk (pmset, system_profiler)", forward(toolCommand)},
        {"help", "help", "show this text", helpCommand},
    };
    return table;
}

}  // namespace

int run(Args args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        usage(err);
        return 2;
    }
    std::string_view name = args.front();
    // The two option spellings are mapped to the table's help entry, so they print to standard
    // output with status 0; a call without arguments prints the same text as an error.
    if (name == "--help" || name == "-h") name = "help";
    for (const Command& command : commands()) {
        if (command.name == name) return command.run(args.subspan(1), out, err);
    }
    // Names the word as typed, not the mapped name.
    err << "Unknown command \"" << args.front() << "\".\n\n";
    usage(err);
    return 2;
}

}  // namespace tw::macsim::cli

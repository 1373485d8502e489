/*
 * Sets up, starts, stops and drives a simulated Mac from the command line, and runs its daemon.
 * runCtl() separates options from words, settles the root folder and then either works on the disk
 * (init, admin-password), manages the daemon process (start, stop) or sends one JSON request over
 * the control socket and prints the status that comes back. driveRequest() and faultRequest()
 * build requests without sending them, so a mistyped command is refused before the daemon hears of
 * it. init has to come before start, because the daemon reads the machine file that init writes.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <thread>

#include "macsim/MacDisk.hpp"
#include "macsim/Machine.hpp"
#include "macsim/admin/AdminPassword.hpp"
#include "macsim/cli/Control.hpp"
#include "macsim/cli/MachineFile.hpp"
#include "macsim/daemon/Daemon.hpp"
#include "macsim/daemon/Modules.hpp"
#include "platform/Error.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Protocol.hpp"
#include "platform/mac/Wire.hpp"
#include "platform/security/Certificate.hpp"

namespace tw::macsim {

namespace proto = platform::mac::protocol;
namespace ctlField = platform::mac::protocol::ctlField;
namespace faultKind = platform::mac::protocol::faultKind;
namespace fs = std::filesystem;

namespace {

constexpr auto kStartTimeout = std::chrono::seconds(10);
constexpr auto kStopTimeout = std::chrono::seconds(10);

// Marks a mistake in the command line. runCtl() and runDaemonCommand() catch it ahead of its base
// class and return 2 instead of 1; runCtl() also prints the usage text.
class CtlUsageError : public tw::Error {
  public:
    using tw::Error::Error;
};

// Describes the options by hand, beside the table in ctlOptions() that decides what is accepted;
// the two have to be changed together.
const char* kUsage =
    "usage: macsim ctl [--root DIR] COMMAND [ARGUMENTS]\n"
    "\n"
    "  init [--profile NAME] [--root-uid UID] [--force] [--admin-password-file FILE]\n"
    "                                                     lay out a simulated Mac's disk\n"
    "  admin-password [--file FILE]  set the administrator password (else from standard input)\n"
    "  profiles                                           list the Macs it can play\n"
    "  start [--speed FACTOR | --manual-time] [--foreground]\n"
    "  stop\n"
    "  status [--json]\n"
    "  plug [WATTS]                  connect the cable (optionally with another adapter)\n"
    "  unplug                        pull the cable\n"
    "  adapter WATTS [--voltage V] [--name TEXT]\n"
    "  level PERCENT                 set the battery's charge\n"
    "  temperature CELSIUS           set the room's (and the battery's) temperature\n"
    "  lid open|closed\n"
    "  screen locked|unlocked        lock the user's screen, or unlock it\n"
    "  load WATTS                    what the Mac draws\n"
    "  health PERCENT | cycles N | condition TEXT|auto\n"
    "  speed FACTOR | speed manual   how fast simulated time runs\n"
    "  advance SECONDS               move simulated time on\n"
    "  date SECONDS                  move the Mac's date (negative: back), as setting it does\n"
    "  macos-limit off | macos-limit PERCENT\n"
    "  fault clear\n"
    "  fault smc KEY [--call-result N] [--result-byte N] [--command read|write|info]\n"
    "  fault system-profiler [--exit N] [--delay SECONDS] [--output "
    "normal|garbage|wrong-shape|no-health|no-maximum|empty]\n"
    "  fault smart-charge [--client supported|unsupported|missing|misencoded|profile] [--selector "
    "SEL]\n"
    "                     [--read-error on|off] [--refusal none|error|silent]\n"
    "  fault registry [--no-battery on|off] [--no-clamshell on|off]\n"
    "  fault power-sources [--unavailable on|off] [--no-health on|off]\n"
    "  fault preferences --sync-fails on|off | fault notify --status N\n"
    "  fault battlimit --unregistered on|off | fault pmset --delay SECONDS\n"
    "\n"
    "The root is --root (before or after the command), else $TIDEWARDEN_MAC_ROOT, else build/mac\n"
    "next to this program. An option the command does not list is refused.\n";

double parseNumber(const std::string& text, const std::string& what) {
    double value = 0;
    // A move forward is written as a person writes one ("date +86400") beside one back.
    const char* begin = text.data();
    // from_chars takes no leading plus, so it is skipped here. "+-5" keeps its plus and is
    // refused, and so is a plus alone.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') ++begin;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), value);
    // The end check refuses trailing text such as "20W". from_chars also reads "inf" and "nan",
    // which the last test turns away.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        throw CtlUsageError(what + " must be a number, not \"" + text + "\"");
    }
    return value;
}

long long parseInteger(const std::string& text, const std::string& what) {
    long long value = 0;
    int base = 10;
    std::string_view digits = text;
    // from_chars does not know the 0x prefix, even in base 16, so it is taken off first: "0x1F"
    // becomes "1F" and gives 31.
    if (digits.starts_with("0x")) {
        base = 16;
        digits.remove_prefix(2);
    }
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // A number too large for long long is reported through ec and refused, not cut to fit.
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        throw CtlUsageError(what + " must be a whole number, not \"" + text + "\"");
    }
    return negative ? -value : value;
}

// The words are matched exactly, in lower case; "On" is a usage error.
bool parseSwitch(const std::string& text, const std::string& what) {
    if (text == "on" || text == "yes" || text == "true" || text == "1") return true;
    if (text == "off" || text == "no" || text == "false" || text == "0") return false;
    throw CtlUsageError(what + " must be on or off");
}

// What a command accepts after its name: options that take a value and flags that do not.
struct KnownOptions {
    // Names are kept without their leading dashes, the form in which parseArguments() looks them
    // up.
    std::set<std::string> options;
    std::set<std::string> flags;
    // The most words the command takes after its name; a word beyond them is refused rather than
    // dropped, so `stop now` never reads as a command that did something it was not asked.
    std::size_t words = 0;
};

// The words after a command, with "--name value" options taken out.
struct Arguments {
    // For ctl the command itself is the first entry, so its own argument is at index 1 and a
    // fault's key at index 2.
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;
    std::set<std::string> flags;

    bool has(const std::string& flag) const { return flags.count(flag) > 0; }
    // An empty result means the option was not given; an option given with an empty value returns
    // an empty string.
    std::optional<std::string> option(const std::string& name) const {
        auto it = options.find(name);
        if (it == options.end()) return std::nullopt;
        return it->second;
    }
};

// `known` names every option the command knows: anything else is refused by name, since an option
// skipped silently leaves the command doing something the person did not ask for.
Arguments parseArguments(const std::vector<std::string>& words, std::size_t from,
                         const KnownOptions& known, const std::string& command) {
    Arguments a;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A bare "--" is too short to name an option and is treated as an ordinary word.
        if (w.starts_with("--") && w.size() > 2) {
            std::string name = w.substr(2);
            if (known.flags.count(name)) {
                a.flags.insert(name);
            } else if (!known.options.count(name)) {
                throw CtlUsageError(command + " has no option " + w);
            } else if (i + 1 < words.size()) {
                // The next word is the value whatever it looks like, which lets a negative number
                // such as `--status -1` through. If an option is repeated, the later value
                // replaces the earlier one.
                a.options[name] = words[++i];
            } else {
                throw CtlUsageError(w + " needs a value");
            }
        } else if (a.positional.size() > known.words) {
            // The ctl command occupies the first place, so the limit is compared with the words
            // already stored. For `level 80 90` with one word allowed, "level" meets a size of 0
            // and "80" a size of 1, both accepted, while "90" meets 2 and is refused.
            throw CtlUsageError(command + " does not take \"" + w + "\"");
        } else {
            a.positional.push_back(w);
        }
    }
    return a;
}

// Every `ctl` command with its options; --root is every command's. A fault's options are
// checked against its kind once the kind is known (faultRequest).
KnownOptions ctlOptions(const std::string& command) {
    // Each entry lists the options with a value, the flags, and the number of words after the
    // command; a part left out is empty or 0. A command has to be listed here before runCtl() can
    // reach its branch.
    static const std::map<std::string, KnownOptions> table = {
        {"init", {{"profile", "root-uid", "admin-password-file"}, {"force"}}},
        {"admin-password", {{"file"}, {}}},
        {"profiles", {}},
        {"start", {{"speed"}, {"manual-time", "foreground"}}},
        {"stop", {}},
        {"status", {{}, {"json"}}},
        {"plug", {{}, {}, 1}},
        {"unplug", {}},
        {"adapter", {{"voltage", "name"}, {}, 1}},
        {"level", {{}, {}, 1}},
        {"temperature", {{}, {}, 1}},
        {"lid", {{}, {}, 1}},
        {"screen", {{}, {}, 1}},
        {"load", {{}, {}, 1}},
        {"health", {{}, {}, 1}},
        {"cycles", {{}, {}, 1}},
        {"condition", {{}, {}, 1}},
        {"speed", {{}, {}, 1}},
        {"advance", {{}, {}, 1}},
        {"date", {{}, {}, 1}},
        {"macos-limit", {{}, {}, 1}},
        // The fault's kind, and an SMC fault's key.
        {"fault",
         {{"call-result", "result-byte", "command", "exit", "delay", "output", "client", "selector",
           "read-error", "refusal", "no-battery", "no-clamshell", "unavailable", "no-health",
           "sync-fails", "status", "unregistered"},
          {},
          2}},
    };
    auto it = table.find(command);
    if (it == table.end()) throw CtlUsageError("Unknown command " + command);
    // A copy, so that adding root leaves the shared table as it is.
    KnownOptions known = it->second;
    known.options.insert("root");
    return known;
}

fs::path defaultRoot(const CliContext& context) {
    // An environment variable that is set but empty counts as not set.
    if (const char* env = std::getenv(std::string(platform::kMacRootEnvironmentVariable).c_str());
        env && *env) {
        return fs::absolute(env);
    }
    // Two levels up from the program: /work/build/bin/macsim leads to /work/build/mac.
    return fs::absolute(context.executable).parent_path().parent_path() / "mac";
}

// One request on the control socket.
std::optional<OrderedJson> control(const fs::path& root, const OrderedJson& request) {
    // An empty result stands for no usable answer: no connection, a broken or closed exchange, or
    // a reply that is not a JSON object. Callers take it as "not running". A refusal by the daemon
    // is still a reply and is returned for the caller to examine.
    int fd;
    try {
        fd = platform::mac::connectUnixSocket(Daemon::controlSocketPath(root).string(),
                                              std::chrono::seconds(10));
    } catch (const platform::mac::WireError&) {
        return std::nullopt;
    }
    try {
        platform::mac::writeFrame(fd, request.dump());
        auto reply = platform::mac::readFrame(fd);
        ::close(fd);
        if (!reply) return std::nullopt;
        // The last argument turns parse exceptions off. Malformed text then gives a discarded
        // value, which is not an object and is caught by the next test.
        OrderedJson parsed = OrderedJson::parse(*reply, nullptr, false);
        if (!parsed.is_object()) return std::nullopt;
        return parsed;
    } catch (const tw::Error&) {
        ::close(fd);
        return std::nullopt;
    }
}

// Turns both kinds of failure into an exception: no answer at all, and an answer whose ok field is
// false or absent. In the second case the daemon's own error text is used if it sent one.
OrderedJson controlOrThrow(const fs::path& root, const OrderedJson& request) {
    auto reply = control(root, request);
    if (!reply)
        throw tw::Error("The simulated Mac at " + root.string() +
                        " is not running (start it with `macsim ctl start`)");
    if (!reply->value(proto::kOk, false)) {
        throw tw::Error(reply->value(proto::kError, std::string("The simulated Mac refused")));
    }
    return *reply;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

// Hours and two-digit minutes: 125 becomes "2:05".
std::string minutes(int m) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d:%02d", m / 60, m % 60);
    return buffer;
}

std::string summaryLine(const OrderedJson& s) {
    const OrderedJson& b = s["battery"];
    const OrderedJson& p = s["power"];
    // The first match wins, so the adapter is mentioned only for a battery that is neither
    // charging nor full.
    std::string state = b["charging"].get<bool>()        ? "charging"
                        : b["fullyCharged"].get<bool>()  ? "full"
                        : p["externalPower"].get<bool>() ? "on adapter, not charging"
                                                         : "on battery";
    return "battery " + std::to_string(b["percent"].get<int>()) + " %, " + state + ", cable " +
           (p["cableConnected"].get<bool>() ? "in" : "out") + ", adapter " +
           (p["adapterEnabled"].get<bool>() ? "on" : "off") + "\n";
}

// Returns 0 if the Mac is already running, in which case a speed or manual time given on this call
// has no effect. Otherwise it starts this same program with the daemon command and waits until it
// answers, so that a following ctl command finds it ready.
int startDaemon(const fs::path& root, const Arguments& a, const CliContext& context) {
    readMachineFile(root);  // refuses early when there is no Mac here
    if (control(root, {{proto::kOp, proto::ctl::status}})) {
        context.out << "The simulated Mac at " << root.string() << " is already running\n";
        return 0;
    }
    std::vector<std::string> argv = {context.executable.string(), "daemon", "--root",
                                     root.string()};
    if (auto speed = a.option("speed")) {
        // Called for its check alone: a bad number is reported here and not in the log of a
        // process that has already been detached. The daemon receives the text as typed and parses
        // it again.
        parseNumber(*speed, "The speed");
        argv.insert(argv.end(), {"--speed", *speed});
    }
    if (a.has("manual-time")) argv.push_back("--manual-time");
    if (a.has("foreground")) {
        // Drops the program and the word "daemon", since runDaemonCommand() expects the options
        // alone. No second process is made in this case.
        std::vector<std::string> daemonArgs(argv.begin() + 2, argv.end());
        return runDaemonCommand(daemonArgs, context);
    }

    fs::path log = root / std::string(proto::kStateFolder) / std::string(proto::kLogFileName);
    pid_t pid = ::fork();
    if (pid < 0) throw tw::Error("Could not start the daemon");
    // The child leaves the terminal's session, so closing the terminal does not hang it up, and it
    // takes its input from /dev/null and sends both outputs to the log. The log is opened for
    // appending, so messages of earlier runs stay in it.
    if (pid == 0) {
        ::setsid();
        int devnull = ::open("/dev/null", O_RDONLY);
        int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (devnull >= 0) ::dup2(devnull, 0);
        if (logFd >= 0) {
            ::dup2(logFd, 1);
            ::dup2(logFd, 2);
        }
        // execv wants an array of writable pointers with a null at the end. It returns only on
        // failure, and _exit then ends the child without running exit handlers or flushing output
        // buffers copied from the parent.
        std::vector<char*> raw;
        for (auto& s : argv) raw.push_back(s.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    // Each round first looks whether the child has ended and then whether it answers. A daemon
    // that fails at once is therefore reported with its log instead of after the full wait.
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            std::string tail = text.str();
            // The log can hold earlier runs, so only its last 2000 bytes are shown; the reason for
            // the failure is expected at the end.
            if (tail.size() > 2000) tail = tail.substr(tail.size() - 2000);
            context.err << "The simulated Mac did not start:\n" << tail;
            return 1;
        }
        // A connection is not enough: the Mac counts as started once a status request is answered
        // with ok, and the first summary is taken from that same reply.
        if (auto reply = control(root, {{proto::kOp, proto::ctl::status}});
            reply && reply->value(proto::kOk, false)) {
            context.out << "Simulated Mac started (pid " << pid << ") at " << root.string() << "\n"
                        << summaryLine((*reply)[ctlField::status]);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGTERM);
    // The child was sent SIGTERM just before, so a start reported as failed does not leave a slow
    // daemon coming up later.
    context.err << "The simulated Mac did not answer within " << kStartTimeout.count() << " s; see "
                << log.string() << "\n";
    return 1;
}

int stopDaemon(const fs::path& root, const CliContext& context) {
    auto reply = control(root, {{proto::kOp, std::string(proto::ctl::stop)}});
    if (!reply) {
        // Nothing to stop counts as success, so scripts can call stop without asking for the
        // status first.
        context.out << "The simulated Mac at " << root.string() << " is not running\n";
        return 0;
    }
    auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // The reply only confirms the request. The end is recognized by the socket's file
        // disappearing, which also means that a following start will not find the old socket.
        if (!fs::exists(Daemon::controlSocketPath(root))) {
            context.out << "Simulated Mac stopped\n";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    context.err << "The simulated Mac did not stop within " << kStopTimeout.count() << " s\n";
    return 1;
}

// Refuses whatever it can before touching the disk: an unknown profile, an existing Mac without
// --force, a daemon still running. The machine file is written after the disk and the trust
// anchor, so on a new root a failure before that point leaves a folder that other commands do not
// take for a Mac.
int initRoot(const fs::path& root, const Arguments& a, const CliContext& context) {
    std::string name = a.option("profile").value_or(std::string(profiles::appleSilicon));
    auto profile = findProfile(name);
    if (!profile) throw CtlUsageError("Unknown profile " + name + " (see `macsim ctl profiles`)");
    if (fs::exists(machineFilePath(root)) && !a.has("force")) {
        throw tw::Error("There is already a simulated Mac at " + root.string() +
                        " (use --force to replace it)");
    }
    // Applies with --force as well, since a running daemon would keep working on files that are
    // being replaced under it.
    if (control(root, {{proto::kOp, proto::ctl::status}}))
        throw tw::Error("Stop the running simulated Mac first");
    fs::create_directories(root);
    {
        // Before anything is laid out: a disk other users could swap is of no use to anyone.
        platform::setMacRoot(root);
        // Clears the process-wide root when the block is left, also when holdMacRoot() throws.
        struct Unset {
            ~Unset() { platform::setMacRoot(std::nullopt); }
        } unset;
        platform::holdMacRoot();
    }
    MachineConfig config;
    config.profile = *profile;
    if (auto uid = a.option("root-uid")) {
        config.rootUid = uid_t(parseInteger(*uid, "The root uid"));
    } else {
        // macRootUid() is asked while the root is set to the new Mac, and the setting is taken
        // back directly afterwards.
        platform::setMacRoot(root);
        config.rootUid = platform::macRootUid();
        platform::setMacRoot(std::nullopt);
    }
    installMacDisk(root, config.profile, context.executable);
    // The Mac's trust anchor, which certifies developers; kept when the Mac is laid out again.
    platform::setMacRoot(root);
    platform::security::TrustAnchor::ensureOnMac();
    platform::setMacRoot(std::nullopt);
    writeMachineFile(root, config);
    // A file that does not exist is no error for remove, so a first init passes through here
    // unchanged.
    fs::remove(Daemon::stateFilePath(root));  // a new Mac starts with the profile's battery
    context.out << "Simulated Mac \"" << config.profile.name << "\" laid out at " << root.string()
                << " (root uid " << config.rootUid << ")\n";
    // No built-in password: one given in a file, else a random one shown this once.
    if (auto file = a.option("admin-password-file")) {
        admin::setPassword(root, admin::readPasswordFile(*file));
        context.out << "Administrator password set from " << *file << "\n";
    } else {
        // This is the one moment when the generated password can be shown, since setPassword()
        // keeps nothing but its hash.
        std::string password = admin::generatePassword();
        admin::setPassword(root, password);
        context.out << "Administrator password: " << password
                    << "\n(shown only now; set another with `macsim ctl admin-password`)\n";
    }
    return 0;
}

// Works on the disk alone and never talks to the daemon. A running Mac takes the new password at
// its next check, because checkPassword() reads the file each time.
int setAdminPassword(const fs::path& root, const Arguments& a, const CliContext& context) {
    // Without this check a mistyped root would get a new folder with a password in it, as
    // setPassword() creates missing folders.
    if (!fs::exists(machineFilePath(root))) {
        throw tw::Error("There is no simulated Mac at " + root.string());
    }
    std::string password;
    if (auto file = a.option("file")) {
        password = admin::readPasswordFile(*file);
    } else {
        std::getline(std::cin, password);
        // Input piped from a file with Windows line ends is treated the way readPasswordFile()
        // treats a file.
        if (!password.empty() && password.back() == '\r') password.pop_back();
        if (password.empty()) throw tw::Error("No password on standard input.");
    }
    admin::setPassword(root, password);
    context.out << "Administrator password changed\n";
    return 0;
}

// Builds the request from the options that were given; one that is absent leaves its field out of
// the request instead of sending a default. Each kind reads its own options through the helpers
// below, and reading them is also what makes them permitted.
OrderedJson faultRequest(const Arguments& a) {
    if (a.positional.size() < 2) throw CtlUsageError("Which fault? (see `macsim ctl help`)");
    const std::string& kind = a.positional[1];
    OrderedJson r = {{proto::kOp, std::string(proto::ctl::fault)}};
    // The options this kind of fault reads; any other one given is refused below.
    std::set<std::string> known = {"root"};
    auto read = [&](const std::string& option) {
        // The name is recorded whether or not the option was given, so after a branch has run the
        // set holds exactly what that kind accepts.
        known.insert(option);
        return a.option(option);
    };
    auto integerOption = [&](const std::string& option, std::string_view field) {
        if (auto v = read(option)) r[field] = parseInteger(*v, "--" + option);
    };
    auto numberOption = [&](const std::string& option, std::string_view field) {
        if (auto v = read(option)) r[field] = parseNumber(*v, "--" + option);
    };
    auto switchOption = [&](const std::string& option, std::string_view field) {
        if (auto v = read(option)) r[field] = parseSwitch(*v, "--" + option);
    };
    auto textOption = [&](const std::string& option, std::string_view field) {
        if (auto v = read(option)) r[field] = *v;
    };
    if (kind == "clear") {
        r[ctlField::kind] = faultKind::clear;
    } else if (kind == "smc") {
        // The key is the third word, after "fault" and the kind. It is passed on as typed.
        if (a.positional.size() < 3) throw CtlUsageError("Which SMC key?");
        r[ctlField::kind] = faultKind::smc;
        r[ctlField::key] = a.positional[2];
        integerOption("call-result", ctlField::callResult);
        integerOption("result-byte", ctlField::resultByte);
        textOption("command", ctlField::command);
    } else if (kind == "system-profiler") {
        r[ctlField::kind] = faultKind::systemProfiler;
        integerOption("exit", ctlField::exitStatus);
        numberOption("delay", ctlField::delay);
        textOption("output", ctlField::output);
    } else if (kind == "smart-charge") {
        r[ctlField::kind] = faultKind::smartCharge;
        textOption("client", ctlField::client);
        textOption("selector", ctlField::selector);
        switchOption("read-error", ctlField::readError);
        textOption("refusal", ctlField::refusal);
    } else if (kind == "registry") {
        r[ctlField::kind] = faultKind::registry;
        switchOption("no-battery", ctlField::noBattery);
        switchOption("no-clamshell", ctlField::noClamshell);
    } else if (kind == "power-sources") {
        r[ctlField::kind] = faultKind::powerSources;
        switchOption("unavailable", ctlField::unavailable);
        switchOption("no-health", ctlField::noHealth);
    } else if (kind == "preferences") {
        r[ctlField::kind] = faultKind::preferences;
        switchOption("sync-fails", ctlField::syncFails);
    } else if (kind == "notify") {
        r[ctlField::kind] = faultKind::notify;
        integerOption("status", ctlField::status);
    } else if (kind == "battlimit") {
        r[ctlField::kind] = faultKind::battlimit;
        switchOption("unregistered", ctlField::unregistered);
    } else if (kind == "pmset") {
        r[ctlField::kind] = faultKind::pmset;
        numberOption("delay", ctlField::delay);
    } else {
        throw CtlUsageError("Unknown fault " + kind);
    }
    // parseArguments() has checked the options against those of the fault kinds taken together.
    // This narrows them to the chosen kind: `fault pmset --exit 3` passes the first check and is
    // refused here.
    for (const auto& [name, value] : a.options) {
        if (!known.count(name)) throw CtlUsageError("fault " + kind + " has no option --" + name);
    }
    return r;
}

// The request of a command that drives the running Mac; none for other commands.
std::optional<OrderedJson> driveRequest(const std::string& command, const Arguments& a) {
    // For commands that need exactly one argument: the command and its argument make two words.
    // The reference points into the parsed arguments, which outlive the request being built.
    auto one = [&](const std::string& what) -> const std::string& {
        if (a.positional.size() != 2) throw CtlUsageError(command + " takes " + what);
        return a.positional[1];
    };
    if (command == "plug") {
        OrderedJson r = {{proto::kOp, std::string(proto::ctl::plug)}};
        // The watts are optional for plug; without them the request has no such field, and the
        // choice of adapter is left to the daemon.
        if (a.positional.size() > 1)
            r[ctlField::watts] = parseInteger(a.positional[1], "The adapter's watts");
        return r;
    }
    if (command == "unplug") return OrderedJson{{proto::kOp, std::string(proto::ctl::unplug)}};
    if (command == "adapter") {
        OrderedJson r = {
            {proto::kOp, std::string(proto::ctl::adapter)},
            {ctlField::watts, parseInteger(one("the adapter's watts"), "The adapter's watts")}};
        // Voltage and name join the request only if they were given.
        if (auto v = a.option("voltage")) r[ctlField::voltage] = parseNumber(*v, "The voltage");
        if (auto v = a.option("name")) r[ctlField::name] = *v;
        return r;
    }
    if (command == "level")
        return OrderedJson{{proto::kOp, std::string(proto::ctl::level)},
                           {ctlField::percent, parseNumber(one("a percentage"), "The level")}};
    if (command == "temperature") {
        return OrderedJson{
            {proto::kOp, std::string(proto::ctl::temperature)},
            {ctlField::celsius, parseNumber(one("degrees Celsius"), "The temperature")}};
    }
    if (command == "lid") {
        const std::string& state = one("open or closed");
        if (state != "open" && state != "closed") throw CtlUsageError("lid takes open or closed");
        // The text becomes a yes or no, with closed as true; the check above has refused other
        // words, so false can only mean open.
        return OrderedJson{{proto::kOp, std::string(proto::ctl::lid)},
                           {ctlField::closed, state == "closed"}};
    }
    if (command == "screen") {
        const std::string& state = one("locked or unlocked");
        if (state != "locked" && state != "unlocked")
            throw CtlUsageError("screen takes locked or unlocked");
        return OrderedJson{{proto::kOp, std::string(proto::ctl::screen)},
                           {ctlField::locked, state == "locked"}};
    }
    if (command == "load")
        return OrderedJson{{proto::kOp, std::string(proto::ctl::load)},
                           {ctlField::watts, parseNumber(one("watts"), "The load")}};
    if (command == "health")
        return OrderedJson{{proto::kOp, std::string(proto::ctl::health)},
                           {ctlField::percent, parseNumber(one("a percentage"), "The health")}};
    if (command == "cycles")
        return OrderedJson{{proto::kOp, std::string(proto::ctl::cycles)},
                           {ctlField::count, parseInteger(one("a count"), "The cycle count")}};
    if (command == "condition") {
        const std::string& text = one("a text or auto");
        try {
            // A trial run: the JSON library throws on text that is not valid UTF-8. Done here, it
            // becomes a usage error instead of an exception while the request is being sent.
            [[maybe_unused]] auto encoded = OrderedJson(text).dump();
        } catch (const OrderedJson::type_error&) {
            throw CtlUsageError("The condition must be UTF-8 text");
        }
        OrderedJson r = {{proto::kOp, proto::ctl::condition}};
        // "auto" sends the request without a text field, so a condition literally named "auto"
        // cannot be set.
        if (text != "auto") r[ctlField::text] = text;
        return r;
    }
    if (command == "speed") {
        const std::string& value = one("a factor or manual");
        if (value == "manual")
            return OrderedJson{{proto::kOp, std::string(proto::ctl::speed)},
                               {ctlField::manual, true}};
        // The number is checked for form only at this point; whether zero or a negative factor is
        // accepted is for the daemon to decide.
        return OrderedJson{{proto::kOp, std::string(proto::ctl::speed)},
                           {ctlField::factor, parseNumber(value, "The speed")}};
    }
    if (command == "advance") {
        return OrderedJson{{proto::kOp, std::string(proto::ctl::advance)},
                           {ctlField::seconds, parseNumber(one("seconds"), "The time")}};
    }
    if (command == "date") {
        return OrderedJson{{proto::kOp, std::string(proto::ctl::date)},
                           {ctlField::seconds, parseNumber(one("seconds"), "The time")}};
    }
    if (command == "macos-limit") {
        const std::string& value = one("off or a percentage");
        // Switching off sends no limit; switching on always sends one, so `macos-limit 80` sets
        // and enables it in one request.
        if (value == "off")
            return OrderedJson{{proto::kOp, std::string(proto::ctl::macOSLimit)},
                               {ctlField::enabled, false}};
        return OrderedJson{{proto::kOp, std::string(proto::ctl::macOSLimit)},
                           {ctlField::enabled, true},
                           {ctlField::limit, parseInteger(value, "The limit")}};
    }
    if (command == "fault") return faultRequest(a);
    // No request means that the command is not one of these, and runCtl() reports it.
    return std::nullopt;
}

}  // namespace

// Turns the daemon's status into aligned text. Most fields are read with operator[], which on a
// constant object does not check that the key exists, so the status has to carry them. Those that
// may be absent are read through contains() or value(): the date and its shift, the minutes to
// full and to empty, and the screen lock.
std::string describeStatus(const OrderedJson& s) {
    const OrderedJson& profile = s["profile"];
    const OrderedJson& b = s["battery"];
    const OrderedJson& p = s["power"];
    const OrderedJson& sw = s["switches"];
    const OrderedJson& time = s["time"];
    std::ostringstream o;
    o << "Simulated Mac   " << profile["name"].get<std::string>() << " ("
      << profile["model"].get<std::string>() << ", "
      << (profile["chip"].get<std::string>() == "intel" ? "Intel" : "Apple silicon")
      << "), root uid " << s["rootUid"].get<long long>() << "\n";
    o << "                " << profile["summary"].get<std::string>() << "\n";
    o << "Time            "
      << (time["manual"].get<bool>() ? std::string("manual")
                                     : "real time x " + fixed(time["speed"].get<double>(), 1))
      << ", " << fixed(time["seconds"].get<double>(), 0) << " s simulated";
    if (const double shift = time.value("dateShift", 0.0); shift != 0)
        o << ", date moved " << fixed(shift, 0) << " s";
    o << "\n";
    // The date every program on the Mac tells, in this machine's time zone.
    if (time.contains("date")) {
        o << "Date            ";
        // If the text cannot be parsed it is printed as it came, so the line is never left blank.
        if (auto date = parseUtcDateText(time["date"].get<std::string>())) {
            const std::time_t seconds = std::chrono::system_clock::to_time_t(*date);
            std::tm tm{};
            ::localtime_r(&seconds, &tm);
            char text[64];
            std::strftime(text, sizeof text, "%a %Y-%m-%d %H:%M:%S %Z", &tm);
            o << text;
        } else {
            o << time["date"].get<std::string>();
        }
        o << "\n";
    }
    o << "Battery         " << b["percent"].get<int>() << " % ("
      << fixed(b["currentCapacitymAh"].get<double>(), 0) << " of "
      << fixed(b["maxCapacitymAh"].get<double>(), 0) << " mAh; design "
      << fixed(b["designCapacitymAh"].get<double>(), 0) << " mAh, health "
      << fixed(b["healthPercent"].get<double>(), 0) << " %, " << b["cycleCount"].get<int>()
      << " cycles, condition " << b["condition"].get<std::string>() << ")\n";
    // Ordered from the most specific state to the least. A battery held at a limit with the cable
    // in also has external power, so the hold has to be tested first or it would read as simply
    // not charging.
    std::string state = b["charging"].get<bool>()        ? "charging"
                        : b["fullyCharged"].get<bool>()  ? "fully charged"
                        : b["heldAtLimit"].get<bool>()   ? "held at a charge limit"
                        : p["externalPower"].get<bool>() ? "not charging (adapter powers the Mac)"
                                                         : "discharging";
    // A plus is added for currents of zero or above; a negative one brings its own sign.
    o << "                " << state << ", " << (b["currentA"].get<double>() >= 0 ? "+" : "")
      << fixed(b["currentA"].get<double>(), 2) << " A, " << fixed(b["voltageV"].get<double>(), 2)
      << " V, " << fixed(b["temperatureC"].get<double>(), 1) << " °C";
    if (b.contains("minutesToFull")) o << ", full in " << minutes(b["minutesToFull"].get<int>());
    if (b.contains("minutesToEmpty")) o << ", empty in " << minutes(b["minutesToEmpty"].get<int>());
    o << "\n";
    const OrderedJson& adapter = p["adapter"];
    o << "Power           cable " << (p["cableConnected"].get<bool>() ? "in" : "out")
      << ", adapter " << (p["adapterEnabled"].get<bool>() ? "on" : "switched off") << ": "
      << adapter["name"].get<std::string>() << " (" << adapter["watts"].get<int>() << " W); input "
      << fixed(p["inputVoltageV"].get<double>(), 2) << " V x "
      << fixed(p["inputCurrentA"].get<double>(), 2) << " A\n";
    o << "                system load " << fixed(p["systemLoadW"].get<double>(), 1) << " W, lid "
      << (s["lidClosed"].get<bool>() ? "closed" : "open") << ", screen "
      << (s.value("screenLocked", false) ? "locked" : "unlocked") << ", sleep "
      << (s["sleepDisabled"].get<bool>() ? "disabled" : "allowed") << "\n";
    // A null firmware limit or light is a normal value here and is shown as "-" or "none"; reading
    // it as a number would throw.
    o << "SMC switches    charging "
      << (sw["chargingInhibited"].get<bool>() ? "inhibited" : "allowed") << ", adapter "
      << (sw["adapterDisabled"].get<bool>() ? "disabled" : "enabled") << ", firmware limit "
      << (sw["firmwareLimit"].is_null() ? std::string("-")
                                        : std::to_string(sw["firmwareLimit"].get<int>()) + " %")
      << ", MagSafe light "
      << (sw["led"].is_null() ? std::string("none")
                              : "byte " + std::to_string(sw["led"].get<int>()) + " (" +
                                    s["magSafeLight"].get<std::string>() + ")")
      << "\n";
    const OrderedJson& limit = s["macOSLimit"];
    o << "macOS limit     "
      << (limit["enabled"].get<bool>() ? "on at " + std::to_string(limit["limit"].get<int>()) + " %"
                                       : std::string("off"))
      << "\n";
    std::vector<std::string> active;
    const OrderedJson& f = s["faults"];
    for (auto it = f.begin(); it != f.end(); ++it) {
        const OrderedJson& v = it.value();
        // Decides whether a fault is in force by the type of its value: false, 0, "normal" and
        // "none" count as no fault, and other values of those three types are listed as
        // name=value.
        bool on =
            (v.is_boolean() && v.get<bool>()) || (v.is_number() && v.get<double>() != 0) ||
            (v.is_string() && v.get<std::string>() != "normal" && v.get<std::string>() != "none");
        if (on)
            active.push_back(it.key() + "=" + (v.is_string() ? v.get<std::string>() : v.dump()));
    }
    o << "Faults          ";
    if (active.empty()) o << "none";
    for (std::size_t i = 0; i < active.size(); ++i) o << (i ? ", " : "") << active[i];
    o << "\n";
    return o.str();
}

std::filesystem::path thisProgram() {
    // The link leads to the running binary itself, so the daemon and the disk's tools use the same
    // program even if it was started through a relative path. If the link cannot be read, the bare
    // name is used.
    std::error_code ec;
    auto self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("macsim") : self;
}

int runCtl(const std::vector<std::string>& args, const CliContext& context) {
    try {
        std::vector<std::string> words = args;
        std::optional<std::string> rootBefore;
        // A root in front is taken out of the words, so that the command is the first one for the
        // code below.
        if (!words.empty() && words[0] == "--root") {
            if (words.size() < 2) throw CtlUsageError("--root needs a value");
            rootBefore = words[1];
            words.erase(words.begin(), words.begin() + 2);
        }
        // Handled before ctlOptions(), whose table has no help entry. A call without words prints
        // the same text as an error, with status 2.
        if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
            (words.empty() ? context.err : context.out) << kUsage;
            return words.empty() ? 2 : 0;
        }
        const std::string command = words[0];
        if (command.starts_with("--"))
            throw CtlUsageError("Unknown option " + command + " (options follow the command)");
        // Reading starts at the command, which therefore becomes the first positional word;
        // driveRequest() and faultRequest() count on that.
        Arguments a = parseArguments(words, 0, ctlOptions(command), command);
        // Giving the same root before and after the command is accepted. The texts are compared as
        // typed, so "mac" and "./mac" count as different.
        if (rootBefore && a.option("root") && *a.option("root") != *rootBefore)
            throw CtlUsageError("--root is given twice, as " + *rootBefore + " and " +
                                *a.option("root"));
        // Made absolute because the path is handed to another process and written into messages,
        // where the current folder may be a different one.
        const fs::path root = rootBefore         ? fs::absolute(*rootBefore)
                              : a.option("root") ? fs::absolute(*a.option("root"))
                                                 : defaultRoot(context);

        if (command == "profiles") {
            for (const auto& p : builtinProfiles())
                context.out << p.name << "\n    " << p.summary << "\n";
            return 0;
        }
        if (command == "init") return initRoot(root, a, context);
        if (command == "admin-password") return setAdminPassword(root, a, context);
        if (command == "start") return startDaemon(root, a, context);
        if (command == "stop") return stopDaemon(root, context);
        if (command == "status") {
            OrderedJson reply =
                controlOrThrow(root, {{proto::kOp, std::string(proto::ctl::status)}});
            if (a.has("json")) {
                context.out << reply[ctlField::status].dump(2) << "\n";
            } else {
                context.out << describeStatus(reply[ctlField::status]);
            }
            return 0;
        }
        // The remaining commands share one path: build the request, send it, and print the
        // one-line summary from the status in the reply, so the effect of a change is visible at
        // once.
        if (auto request = driveRequest(command, a)) {
            OrderedJson reply = controlOrThrow(root, *request);
            context.out << summaryLine(reply[ctlField::status]);
            return 0;
        }
        // Reached by a command that ctlOptions() lists but that has no branch above and no
        // request.
        throw CtlUsageError("Unknown command " + command);
    } catch (const CtlUsageError& e) {
        context.err << "macsim ctl: " << e.what() << "\n\n" << kUsage;
        return 2;
    } catch (const tw::Error& e) {
        context.err << "macsim ctl: " << e.what() << "\n";
        return 1;
    } catch (const std::exception& e) {
        context.err << "macsim ctl: " << e.what() << "\n";
        return 1;
    }
}

int runDaemonCommand(const std::vector<std::string>& args, const CliContext& context) {
    // The daemon hears the signals that stop it on one descriptor (Daemon::open). A thread
    // started before then (the Mac's own) would take them by default and end the process
    // without the clean stop, so every thread holds them from the start.
    sigset_t held;
    sigemptyset(&held);
    // New threads inherit the mask of the thread that starts them, so this has to stay ahead of
    // whatever may start one. SIGCHLD is held with the stop signals.
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&held, signalNumber);
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
    try {
        Arguments a =
            parseArguments(args, 0, {{"root", "speed"}, {"manual-time", "quiet"}}, "macsim daemon");
        auto rootText = a.option("root");
        if (!rootText) throw CtlUsageError("macsim daemon needs --root DIR");
        fs::path root = fs::absolute(*rootText);
        MachineConfig config = readMachineFile(root);
        if (auto speed = a.option("speed")) {
            config.speed = parseNumber(*speed, "The speed");
            // The test is written as "not above 0", which refuses zero and negative factors alike.
            if (!(config.speed > 0)) throw CtlUsageError("The speed must be above 0");
            // A speed on the command line overrides manual time from the machine file. The flag is
            // looked at afterwards, so with both options given the time is manual.
            config.manualTime = false;
        }
        if (a.has("manual-time")) config.manualTime = true;
        // Unlike in initRoot(), the root is not cleared again: it stays set while the daemon
        // serves this Mac.
        platform::setMacRoot(root);
        // The Mac's root runs the jobs and scripts its disk names: only of a disk it holds, which
        // no other user can swap.
        platform::holdMacRoot();
        // The tools on the disk run this very program, wherever it was built.
        installMacDisk(root, config.profile, context.executable);
        DaemonOptions options;
        options.root = root;
        options.activityLog = a.has("quiet") ? nullptr : stdout;
        // Copied now because config is moved into the daemon on the next line and its name is
        // still needed for the greeting.
        std::string profile = config.profile.name;
        Daemon daemon(std::move(config), options);
        // The modules are handed over before open(), so they are in place when the daemon begins
        // to serve.
        for (auto& module : makeDaemonModules()) daemon.addModule(std::move(module));
        daemon.open();
        // Under `ctl start` the output goes to the log file, where it is buffered in large blocks;
        // the flush puts the greeting there before run() takes over.
        context.out << "Simulated Mac \"" << profile << "\" running at " << root.string()
                    << " (pid " << ::getpid() << ")\n"
                    << "Watch and drive it from another terminal:\n"
                    << "  " << context.executable.string() << " ctl --root " << root.string()
                    << " status\n"
                    << "  " << context.executable.string() << " ctl --root " << root.string()
                    << " help\n"
                    << std::flush;
        return daemon.run();
    } catch (const CtlUsageError& e) {
        context.err << "macsim daemon: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        context.err << "macsim daemon: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace tw::macsim

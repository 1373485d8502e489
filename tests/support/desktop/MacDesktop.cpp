/*
 * Sets up a simulated Mac in a temporary folder and drives it through child processes. The
 * constructor works in a fixed order: folders, Mac, session bus, then a bundle with a signed
 * helper. A test then calls placeApplication and installHelper as it needs them. Questions about
 * the Mac's state go through ctl, on which macsim and status are built. The root given to
 * platform::setMacRoot belongs to no one desktop, so two desktops alive at once would share it.
 * With Options::user set, files and programs are split between root and that user.
 */
#include "MacDesktop.hpp"

#include <sodium.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/helper/HelperInstaller.hpp"
#include "platform/applescript/AdministratorScripts.hpp"
#include "platform/async/Task.hpp"
#include "platform/bundle/Bundle.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/testing/ManualExecutor.hpp"
#include "platform/testing/ScriptedPasswordPrompt.hpp"
#include "support/OtherUsers.hpp"

namespace tw::testing {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace security = platform::security;

namespace {

// The helper's signature in the constructor and the application's in placeApplication both use
// this team, so the two programs count as the work of one developer.
const std::string kTeam = "TWDEV00001";
// The group a sealed executable is set to: one that owns nothing, so that it grants nothing.
constexpr gid_t kNoGroup = 65534;

// Contents must exist already, since an ofstream creates a file but no folders. The identifier and
// executable name here have to agree with what placeApplication signs and with executable().
void writeInfoPlist(const fs::path& bundle) {
    std::ofstream(bundle / "Contents" / "Info.plist")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "    <key>CFBundleIdentifier</key>\n    <string>app.tidewarden.macos</string>\n"
           "    <key>CFBundleExecutable</key>\n    <string>Tidewarden</string>\n"
           "    <key>CFBundleShortVersionString</key>\n    <string>2.4.0</string>\n"
           "</dict>\n</plist>\n";
}

// Holds only references, so the installer, the failure and the flag must live as long as the
// coroutine runs. An exception is carried out through `failure` because installHelper waits in a
// plain loop and can't co_await the task.
platform::async::Task<void> install(model::HelperInstaller& installer, std::exception_ptr& failure,
                                    bool& done) {
    try {
        co_await installer.install();
    } catch (...) {
        failure = std::current_exception();
    }
    // Set last and on both paths, so whoever sees `done` also sees the final value of `failure`.
    done = true;
}

}  // namespace

// The environment variable wins over the directory compiled in, and an empty one counts as unset.
// With TW_BINARY_DIR=/b, "macsim/macsim" becomes /b/macsim/macsim.
fs::path buildProgram(const std::string& relative) {
    const char* dir = std::getenv("TW_BINARY_DIR");
    return fs::path(dir != nullptr && *dir != '\0' ? dir : TW_BINARY_DIR) / relative;
}

// A file that can't be opened reads as empty text, which logs and storedJson rely on instead of
// checking first.
std::string readFile(const fs::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Normal exit codes are 0 to 255, so -1 can't be mistaken for one.
int exitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// The deadline is set once for the whole call, so lines without the fragment use up the time too:
// with a timeout of 10 s and such a line after 4 s, the next read waits at most 6 s.
std::optional<std::string> Transcript::await(const std::string& fragment,
                                             std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The cast cuts 0.4 ms down to 0, and the deadline may pass after the loop's test; the
        // read still gets at least 1 ms.
        auto line = process.readLine(std::max(left, std::chrono::milliseconds(1)));
        if (!line) return std::nullopt;
        // Kept before the search, so text() also shows the line that matched.
        seen.push_back(*line);
        if (auto at = line->find(fragment); at != std::string::npos) {
            // For the fragment "port " the line "port 42" gives "42". A fragment that ends its
            // line gives an empty string, which is still a find.
            return line->substr(at + fragment.size());
        }
    }
    return std::nullopt;
}

std::string Transcript::text() const {
    std::string all;
    for (const auto& line : seen) all += "  " + line + "\n";
    return all;
}

// The same text goes into the file for `init` and into the scripted prompt of installHelper; if
// they differed, the installation would be refused.
const std::string& MacDesktop::password() {
    static const std::string password = "tide and warden";
    return password;
}

MacDesktop::MacDesktop() : MacDesktop(Options{}) {}

MacDesktop::MacDesktop(Options options) : user_(options.user) {
    if (user_) {
        // Asked before anything is created, so a machine that can't do it fails with nothing laid
        // out.
        if (auto why = whyNoOtherUsers())
            throw std::runtime_error("The user's programs cannot run as another user: " + *why);
    }
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tw-desktop-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("No temporary folder.");
    base_ = pattern;
    // The Mac's root user and its jobs look into the Mac's disk below this folder.
    ::chmod(base_.c_str(), 0755);
    root_ = base_ / "mac";
    home_ = base_ / "home";
    fs::create_directories(home_ / ".config");
    fs::create_directories(home_ / ".local" / "share");
    // The XDG rules want the runtime folder open to its owner alone, hence the 0700 below.
    fs::create_directories(home_ / "runtime");
    ::chmod((home_ / "runtime").c_str(), 0700);

    // The temporary stream closes at the end of this statement, so the password is on disk before
    // `init` reads the file.
    std::ofstream(base_ / "password") << password() << "\n";
    std::vector<std::string> init{"init", "--admin-password-file", (base_ / "password").string()};
    if (user_) {
        init.insert(init.end(), {"--root-uid", "0"});
        // Comes after the folders above are made, because giveToUser reaches only what exists when
        // it is called.
        giveToUser(home_);
    }
    // The order is fixed: `init` lays out the disk that `start` runs from, and the battery is set
    // on a running Mac.
    if (macsim(init) != 0)
        throw std::runtime_error("The simulated Mac could not be laid out:\n" + logs());
    if (macsim({"start", "--speed", options.speed}) != 0)
        throw std::runtime_error("The simulated Mac did not start:\n" + logs());
    started_ = true;
    if (macsim({"level", std::to_string(options.level)}) != 0 ||
        macsim({options.plugged ? "plug" : "unplug"}) != 0)
        throw std::runtime_error("The simulated Mac's battery could not be set up:\n" + logs());
    // Has to come before the signing below, which loads its trust anchor from the Mac.
    platform::setMacRoot(root_);

    // The bus daemon wants its user in the password database; a session of a bare uid has no
    // bus, and the desktop services it would carry answer that they are unavailable.
    if (!user_) {
        // With --nofork the daemon stays this child, so bus_ can end it. Its first line of output
        // is the address, printed to descriptor 1.
        bus_ = std::make_unique<Subprocess>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"});
        auto address = bus_->readLine(30s);
        if (!address)
            throw std::runtime_error("dbus-daemon did not start (scripts/setup installs it).");
        busAddress_ = *address;
    } else {
        // Names a socket that nothing here creates, so connecting fails. With the variable unset,
        // a program might look for a bus elsewhere.
        busAddress_ = "unix:path=" + (base_ / "no-bus").string();
    }

    const fs::path services = bundle() / "Contents" / "Library" / "LaunchServices";
    fs::create_directories(bundle() / "Contents" / "MacOS");
    fs::create_directories(services);
    writeInfoPlist(bundle());
    const fs::path helper = services / "app.tidewarden.helper";
    // The copy is what gets signed; the helper in the build directory stays as it was built.
    fs::copy_file(buildProgram("helper/app.tidewarden.helper"), helper);
    auto identity =
        security::SigningIdentity::create(security::TrustAnchor::loadFromMac(), kTeam, "Developer");
    security::signFile(helper, "app.tidewarden.helper", &identity);
}

// The Mac is stopped while its folder still exists, since ctl finds it by that path. The folder
// goes last, and errors in removing it are dropped so that none leaves the destructor.
MacDesktop::~MacDesktop() {
    if (started_) macsim({"stop"});
    bus_.reset();
    platform::setMacRoot(std::nullopt);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
}

// ctl and helperLoaded use this environment too, so they see the same Mac as the user's programs.
// The fixed time zone keeps local times independent of the machine.
std::map<std::string, std::string> MacDesktop::environment() const {
    return {{"TIDEWARDEN_LAUNCHD_THROTTLE", "0.2"},
            {"TIDEWARDEN_MAC_ROOT", root_.string()},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_DATA_HOME", (home_ / ".local" / "share").string()},
            {"XDG_RUNTIME_DIR", (home_ / "runtime").string()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"TZ", "UTC"}};
}

std::vector<std::string> MacDesktop::asUser(std::vector<std::string> argv) const {
    if (!user_) return argv;
    return asOtherUser(*user_, argv);
}

// lchown and symlink_status both look at a link itself: the link changes owner, while its target
// is neither changed nor entered. The uid also serves as the group id.
void MacDesktop::giveToUser(const fs::path& path) const {
    if (!user_) return;
    auto give = [&](const fs::path& p) {
        if (::lchown(p.c_str(), *user_, *user_) != 0)
            throw std::runtime_error("Couldn't give " + p.string() + " to the session's user.");
    };
    give(path);
    if (!fs::is_directory(fs::symlink_status(path))) return;
    for (const auto& entry : fs::recursive_directory_iterator(path)) give(entry.path());
}

// macsim({"level", "60"}) ends up here as `macsim ctl --root <root> level 60`. Output is read to
// its end before the wait, and the 60 s apply to each line, not to the whole run.
std::string MacDesktop::ctl(std::vector<std::string> args, int* status) const {
    args.insert(args.begin(),
                {buildProgram("macsim/macsim").string(), "ctl", "--root", root_.string()});
    Subprocess p(args, environment());
    std::string text;
    while (auto line = p.readLine(60s)) text += *line + "\n";
    const int code = exitCode(p.wait(60s));
    if (status) *status = code;
    return text;
}

int MacDesktop::macsim(std::vector<std::string> args) const {
    int status = -1;
    ctl(std::move(args), &status);
    return status;
}

// Output that isn't JSON makes parse throw, and that exception also leaves waitForMac.
nlohmann::json MacDesktop::status() const {
    return nlohmann::json::parse(ctl({"status", "--json"}));
}

void MacDesktop::placeApplication(const fs::path& program) {
    const fs::path target = executable();
    // Removing the old file first gives the new one its own inode; a copy still running keeps the
    // old one, and writing into it would fail as busy.
    fs::remove(target);
    int stripped = -1;
    if (fs::exists("/usr/bin/strip")) {
        Subprocess strip(
            {"/usr/bin/strip", "--strip-debug", "-o", target.string(), program.string()});
        while (strip.readLine(60s)) {
        }
        stripped = exitCode(strip.wait(60s));
    }
    // Still -1 when strip isn't installed. In that case, or when strip failed, the program is
    // copied whole, over anything strip left behind.
    if (stripped != 0) fs::copy_file(program, target, fs::copy_options::overwrite_existing);
    auto identity =
        security::SigningIdentity::create(security::TrustAnchor::loadFromMac(), kTeam, "Developer");
    // Signed after stripping, because the signature has to match the final bytes.
    security::signFile(target, "app.tidewarden.macos", &identity);
    // Where the Mac's root is root, the installation seals the application for the ordinary user
    // who starts it: root's, set-group-ID to a group that owns nothing.
    if (user_) {
        // The owner is changed first, as chown clears the set-group-ID bit of an executable. 02755
        // is that bit plus rwxr-xr-x.
        if (::chown(target.c_str(), 0, kNoGroup) != 0 || ::chmod(target.c_str(), 02755) != 0)
            throw std::runtime_error("Couldn't seal " + target.string() + ".");
    }
}

// Runs the coroutine on the calling thread: runReady carries out what is due, then waitForPosted
// sleeps until more is posted or 100 ms pass, so the deadline is looked at regularly.
void MacDesktop::installHelper() {
    platform::applescript::ScriptedPasswordPrompt prompt({password()});
    platform::applescript::AdministratorScriptRunner scripts(prompt);
    model::HelperClient client;
    model::HelperInstaller installer(client, scripts, platform::Bundle(bundle()));
    platform::async::ManualExecutor executor;
    std::exception_ptr failure;
    bool done = false;
    platform::async::spawn(executor, install(installer, failure, done));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        executor.runReady();
        if (!done) executor.waitForPosted(100ms);
    }
    if (failure) std::rethrow_exception(failure);
    if (!done) throw std::runtime_error("Installing the helper did not finish within a minute.");
}

// Runs the launchctl inside the simulated Mac's disk, not one of the machine; exit code 0 means
// the system domain knows the helper.
bool MacDesktop::helperLoaded() const {
    Subprocess print(
        {(root_ / "bin" / "launchctl").string(), "print", "system/app.tidewarden.helper"},
        environment());
    while (print.readLine(30s)) {
    }
    return exitCode(print.wait(30s)) == 0;
}

namespace {

// A key of the object itself wins over nested ones, which are searched depth first: in
// {"a":{"k":1},"k":2}, "k" gives 2. Arrays are not entered. The pointer leads into `document`,
// which must outlive it.
const nlohmann::json* findKey(const nlohmann::json& document, const std::string& key) {
    if (!document.is_object()) return nullptr;
    if (auto it = document.find(key); it != document.end()) return &*it;
    for (const auto& item : document) {
        if (const auto* found = findKey(item, key)) return found;
    }
    return nullptr;
}

}  // namespace

std::optional<nlohmann::json> MacDesktop::storedJson(const std::string& key) const {
    // With exceptions off, a missing or broken file parses to a discarded value; that is no
    // object, so findKey returns null.
    const auto document = nlohmann::json::parse(
        readFile(home_ / ".config" / "app.tidewarden.macos.json"), nullptr, false);
    const auto* entry = findKey(document, key);
    if (!entry || !entry->is_object() || !entry->contains("data") || !(*entry)["data"].is_string())
        return std::nullopt;
    const std::string text = (*entry)["data"].get<std::string>();
    // Base64 turns 4 characters into at most 3 bytes, so a buffer as long as the text is always
    // enough; `length` then gives the real size.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    auto value = nlohmann::json::parse(bytes, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

// Works before the Mac has started as well: a log that doesn't exist yet shows as empty, so the
// constructor can use this in its errors.
std::string MacDesktop::logs() const {
    std::string text;
    for (const fs::path& log :
         {root_ / "Library" / "Logs" / "TidewardenHelper.log", root_ / ".macsim" / "daemon.log"}) {
        text += "--- " + log.string() + "\n" + readFile(log) + "\n";
    }
    return text;
}

// Here and in the two functions below the keys must exist, because operator[] on a const document
// doesn't check; a value of another type makes get throw.
int percentOf(const nlohmann::json& status) {
    return status["battery"]["percent"].get<int>();
}

double macSeconds(const nlohmann::json& status) {
    return status["time"]["seconds"].get<double>();
}

bool chargingInhibited(const nlohmann::json& status) {
    return status["switches"]["chargingInhibited"].get<bool>();
}

}  // namespace tw::testing

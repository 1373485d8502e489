/*
 * Builds the shell scripts and launchd property list that put a privileged helper on the Mac or
 * take it off, runs scripts as root through AppleScript, and works out whether the helper is
 * present, answering and current. An install checks the bundle and its signature before the
 * password prompt, then sends its script through runPrivileged(). An update runs no script: it
 * hands the running helper a path through the client and polls until the expected version answers.
 * Script text is quoted twice, for the shell first and then as an AppleScript literal.
 */
#include "Tidewarden/model/helper/HelperInstaller.hpp"

#include <filesystem>
#include <sstream>

#include "platform/fs/MacPaths.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/security/StaticCode.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperFiles.hpp"

namespace tw::model {

namespace fs = std::filesystem;
namespace async = platform::async;
namespace applescript = platform::applescript;
using namespace shared;

namespace {

// Serves as the launchd label, the Mach service name and the helper's file name inside the bundle,
// so the three must stay equal.
const std::string kLabel(HelperConstants::machServiceName);
const std::string kHelper(HelperConstants::helperPath);
const std::string kSupport(HelperFiles::supportDirectory);
// Has a slash at both ends because it is joined directly between the bundle's location and the
// file name.
constexpr std::string_view kLaunchServices = "/Contents/Library/LaunchServices/";

// Writes the scripts' path words: the Mac path itself, or the host path it resolves to.
class Words {
  public:
    explicit Words(ScriptPaths paths) : paths_(paths) {}

    // A path written bare in the text.
    std::string bare(std::string_view macPath) const {
        // Mac paths go in unchanged here, so callers may pass only paths without spaces or shell
        // characters.
        if (paths_ == ScriptPaths::mac) return std::string(macPath);
        return HelperInstaller::shellWord(platform::macPath(macPath).string());
    }
    // A path written in single quotes in the text.
    std::string quoted(std::string_view macPath) const {
        if (paths_ == ScriptPaths::mac) return HelperInstaller::shellQuoted(macPath);
        return HelperInstaller::shellQuoted(platform::macPath(macPath).string());
    }

  private:
    ScriptPaths paths_;
};

// The error_code overload makes a missing or unreadable path count as false instead of throwing.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

}  // namespace

// The client and the script runner are held by reference and must outlive this object and its
// suspended tasks.
HelperInstaller::HelperInstaller(HelperClient& client, applescript::ScriptRunner& scripts,
                                 platform::Bundle bundle)
    : client_(client), scripts_(scripts), bundle_(std::move(bundle)) {}

std::string HelperInstaller::shellQuoted(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        // Nothing can be escaped inside single quotes, so the quoting is closed, an escaped quote
        // added and the quoting reopened: it's becomes 'it'\''s'.
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

// For example, /bin/cp stays bare, while /my mac/bin/cp comes back in single quotes because of its
// space.
std::string HelperInstaller::shellWord(std::string_view text) {
    bool plain = text.find_first_not_of(
                     "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+") ==
                 std::string::npos;
    return plain ? std::string(text) : shellQuoted(text);
}

// The script must already be valid shell text: the escaping here is undone by AppleScript before
// the shell reads it.
std::string HelperInstaller::appleScriptSource(std::string_view script, std::string_view prompt) {
    return "do shell script \"" + applescript::escapeStringLiteral(script) + "\" with prompt \"" +
           applescript::escapeStringLiteral(prompt) + "\" with administrator privileges";
}

// The paths inside are Mac paths even in a script written with host paths, since this text does
// not pass through Words. RunAtLoad starts the helper as soon as the job is loaded, and KeepAlive
// has launchd start it again when it exits.
const std::string& HelperInstaller::launchDaemonPlist() {
    // Built once, on the first call, so the returned reference stays valid. It reads kLabel and
    // kHelper, so it must not be called while another source file's globals are still being
    // initialised.
    static const std::string text = [] {
        std::ostringstream p;
        p << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          << "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
          << "<plist version=\"1.0\">\n"
          << "<dict>\n"
          << "    <key>Label</key>\n"
          << "    <string>" << kLabel << "</string>\n"
          << "    <key>Program</key>\n"
          << "    <string>" << kHelper << "</string>\n"
          << "    <key>MachServices</key>\n"
          << "    <dict>\n"
          << "        <key>" << kLabel << "</key>\n"
          << "        <true/>\n"
          << "    </dict>\n"
          << "    <key>RunAtLoad</key>\n"
          << "    <true/>\n"
          << "    <key>KeepAlive</key>\n"
          << "    <true/>\n"
          << "    <key>StandardErrorPath</key>\n"
          << "    <string>/Library/Logs/TidewardenHelper.log</string>\n"
          << "    <key>AssociatedBundleIdentifiers</key>\n"
          << "    <array>\n"
          << "        <string>" << HelperConstants::appBundleIdentifier << "</string>\n"
          << "    </array>\n"
          << "</dict>\n"
          << "</plist>\n";
        return p.str();
    }();
    return text;
}

std::string HelperInstaller::installScript(std::string_view appHelperPath,
                                           std::string_view appBundlePath, ScriptPaths paths) {
    const Words w(paths);
    const std::string plist(launchDaemonPlistPath);
    const std::string helper = w.bare(kHelper);
    // The plist is written from a here-document whose quoted 'PLIST' marker stops the shell from
    // expanding anything in it. The plist text must end in a newline, or the closing marker would
    // not stand on its own line.
    const std::string list = w.bare(plist);
    const std::string app = w.quoted(appBundlePath);
    // Written with printf '%s', so without a trailing newline, and before the job is loaded, so
    // the file is in place when the helper starts.
    const std::string requirementFile =
        w.quoted(kSupport + "/" + std::string(HelperFiles::clientRequirement));
    const std::string support = w.quoted(kSupport);
    // codesign prints its details on stderr, hence the 2>&1 before awk. A pipeline has the status
    // of its last command, so a failing codesign leaves the value empty instead of stopping the
    // script under set -e. With team ABC the requirement gains certificate leaf[subject.OU] =
    // "ABC". Otherwise each architecture's hash is joined as (cdhash H"12" or cdhash H"34");
    // without the parentheses the second hash alone would satisfy the requirement, because "and"
    // binds tighter than "or".
    const std::string codesign = w.bare("/usr/bin/codesign");
    const std::string awk = w.bare("/usr/bin/awk");
    std::ostringstream s;
    // set -e ends the script at the first failing step. The old job is unloaded before its binary
    // is replaced, and || true covers a first install with nothing to unload. Loading is tried up
    // to five times, a second apart; a failure on the left of && does not trip set -e, so the
    // closing launchctl print is what makes the script fail when the job never loaded.
    s << "set -e\n"
      << w.bare("/bin/launchctl") << " bootout system/" << kLabel << " 2>/dev/null || true\n"
      << w.bare("/bin/mkdir") << " -p " << w.bare("/Library/PrivilegedHelperTools") << " "
      << support << "\n"
      << w.bare("/bin/rm") << " -f " << helper << "\n"
      << w.bare("/bin/cp") << " " << w.quoted(appHelperPath) << " " << helper << "\n"
      << w.bare("/usr/bin/xattr") << " -c " << helper << "\n"
      << w.bare("/usr/sbin/chown") << " root:wheel " << helper << "\n"
      << w.bare("/bin/chmod") << " 544 " << helper
      << "\n"
      // The requirement the helper admits its clients by: this application's team, or exactly
      // this build's code. A copy without any signature cannot be told from other programs, so
      // nothing is installed for it.
      << "REQ=" << shellQuoted(HelperConstants::appRequirement) << "\n"
      << "TEAM=$(" << codesign << " -dvvv " << app << " 2>&1 | " << awk
      << " '/^TeamIdentifier=/ { sub(/^[^=]*=/, \"\"); print; exit }')\n"
      << "if [ -n \"$TEAM\" ] && [ \"$TEAM\" != \"not set\" ]; then\n"
      << "  REQ=\"$REQ and anchor apple generic and certificate leaf[subject.OU] = "
         "\\\"$TEAM\\\"\"\n"
      << "else\n"
      << "  HASHES=\"\"\n"
      << "  for ARCH in arm64 x86_64; do\n"
      << "    H=$(" << codesign << " -dvvv --arch $ARCH " << app << " 2>&1 | " << awk
      << " '/^CDHash=/ { sub(/^[^=]*=/, \"\"); print; exit }')\n"
      << "    if [ -n \"$H\" ]; then\n"
      << "      if [ -n \"$HASHES\" ]; then HASHES=\"$HASHES or \"; fi\n"
      << "      HASHES=\"${HASHES}cdhash H\\\"$H\\\"\"\n"
      << "    fi\n"
      << "  done\n"
      << "  if [ -z \"$HASHES\" ]; then\n"
      << "    echo " << shellQuoted(unsignedSentence) << " >&2\n"
      << "    exit 1\n"
      << "  fi\n"
      << "  REQ=\"$REQ and ($HASHES)\"\n"
      << "fi\n"
      << w.bare("/usr/bin/printf") << " '%s' \"$REQ\" > " << requirementFile << "\n"
      << w.bare("/usr/sbin/chown") << " root:wheel " << support << " " << requirementFile << "\n"
      << w.bare("/bin/chmod") << " 755 " << support << "\n"
      << w.bare("/bin/chmod") << " 644 " << requirementFile << "\n"
      << w.bare("/bin/cat") << " > " << list << " <<'PLIST'\n"
      << launchDaemonPlist() << "PLIST\n"
      << w.bare("/usr/sbin/chown") << " root:wheel " << list << "\n"
      << w.bare("/bin/chmod") << " 644 " << list << "\n"
      << "for attempt in 1 2 3 4 5; do\n"
      << "  " << w.bare("/bin/launchctl") << " bootstrap system " << list << " && break\n"
      << "  " << w.bare("/bin/sleep") << " 1\n"
      << "done\n"
      << w.bare("/bin/launchctl") << " print system/" << kLabel << " >/dev/null\n";
    return s.str();
}

// Without set -e each step runs even if an earlier one failed, and the script's result is that of
// the last rm. The keepLimitOnDisconnect file would go with the support folder anyway; deleting it
// first means it is already gone when bootout stops the helper.
std::string HelperInstaller::uninstallScript(ScriptPaths paths) {
    const Words w(paths);
    std::ostringstream s;
    s << w.bare("/bin/rm") << " -f "
      << w.quoted(kSupport + "/" + std::string(HelperFiles::keepLimitOnDisconnect)) << "\n"
      << w.bare("/bin/launchctl") << " bootout system/" << kLabel << " 2>/dev/null || true\n"
      << w.bare("/bin/rm") << " -f " << w.bare(launchDaemonPlistPath) << " " << w.bare(kHelper)
      << "\n"
      << w.bare("/bin/rm") << " -rf " << w.quoted(kSupport) << "\n";
    return s.str();
}

// Only composes the path and does not look for the file; install() checks that through the host
// path.
std::optional<std::string> HelperInstaller::appHelperPath() const {
    auto location = bundle_.macLocation();
    if (!location) return std::nullopt;
    return *location + std::string(kLaunchServices) + kLabel;
}

async::Task<HelperStatus> HelperInstaller::checkStatus() {
    const auto root = platform::macRoot();
    if (!root) co_return HelperStatus::notInstalled();
    // With the Mac stopped nothing on it runs, the helper included: that is what to tell, not a
    // helper to reinstall (which needs the Mac too), and the helper is not asked meanwhile.
    if (!platform::mac::macIsRunning()) co_return HelperStatus::macNotRunning(root->string());
    // A missing file means not installed; a file that is there but whose helper gives no version
    // means not responding, below.
    if (!fileExists(platform::macPath(kHelper))) co_return HelperStatus::notInstalled();
    std::optional<std::string> version;
    try {
        version = co_await client_.version();
    } catch (const std::exception&) {
        co_return HelperStatus::notResponding();
    }
    // The comparison is for exact equality, so a helper newer than this application also counts as
    // outdated.
    if (*version == HelperConstants::helperVersion) co_return HelperStatus::running(*version);
    co_return HelperStatus::outdated(*version);
}

async::Task<void> HelperInstaller::install() {
    // The host path, for checking the file from this process; the script is given the Mac path
    // from appHelperPath() instead.
    const fs::path bundledHelper =
        bundle_.location() / "Contents" / "Library" / "LaunchServices" / kLabel;
    if (!fileExists(bundledHelper))
        throw HelperInstallError::failed("The helper is missing from the app bundle.");
    auto helperPath = appHelperPath();
    auto bundlePath = bundle_.macLocation();
    if (!helperPath || !bundlePath) {
        throw HelperInstallError::failed(
            "Tidewarden must be on the Mac's disk to install its helper.");
    }
    // Without a team or a code hash the helper could only admit clients by their identifier, which
    // any program can claim: refuse before asking for the password.
    bool identifiable = false;
    // With no executable path, or when reading the signature throws, the flag stays false and the
    // copy is refused like an unsigned one.
    if (auto executable = bundle_.executablePath()) {
        try {
            auto code = platform::security::StaticCode::createWithPath(*executable);
            auto info = code.signingInformation(platform::security::flags::signingInformation);
            // Mirrors the script's own choice, which uses the team when there is one and the code
            // hashes otherwise.
            identifiable = info.isSigned && (info.teamIdentifier || info.cdhash);
        } catch (const std::exception&) {
            identifiable = false;
        }
    }
    if (!identifiable) throw HelperInstallError::failed(std::string(unsignedSentence));
    // The paths passed are still Mac paths; ScriptPaths::host makes the script builder convert
    // them.
    co_await runPrivileged(installScript(*helperPath, *bundlePath, ScriptPaths::host),
                           std::string(installPrompt));
    // Reached only after the script succeeded, because runPrivileged() throws on a cancel or a
    // failure.
    client_.invalidate();
}

// Needs a helper that still answers, since the request goes to the helper itself; an exception
// from that request reaches the caller.
async::Task<void> HelperInstaller::update() {
    auto helperPath = appHelperPath();
    if (!helperPath)
        throw HelperInstallError::failed(
            "Tidewarden must be on the Mac's disk to update its helper.");
    co_await client_.updateHelper(*helperPath);
    client_.invalidate();
    // Twelve polls of 0.5 s give about 6 s of waiting, plus the time the version calls take.
    for (int poll = 0; poll < updatePolls; ++poll) {
        co_await async::sleepFor(updatePollSeconds);
        // A cancelled task's sleeps end at once, so without this check the remaining polls would
        // run through with no pause.
        if (co_await async::isCancelled()) throw HelperInstallError::cancelled();
        // The file may be absent while it is being replaced; that uses up one poll and is not an
        // error.
        if (!fileExists(platform::macPath(kHelper))) continue;
        try {
            // An answer from the old version does not end the wait, only the version this
            // application expects.
            if (co_await client_.version() == HelperConstants::helperVersion) co_return;
        } catch (const std::exception&) {
            // Not back yet.
        }
    }
    throw HelperInstallError::failed("The helper didn't come back after updating.");
}

// Both strings are taken by value so the suspended task owns them; callers pass temporaries.
async::Task<void> HelperInstaller::runPrivileged(std::string script, std::string prompt) {
    auto error = co_await scripts_.run(appleScriptSource(script, prompt));
    if (!error) co_return;
    // A cancel keeps its own kind so that HelperSetup can word it differently from a failure.
    if (error->number == applescript::kUserCancelled) throw HelperInstallError::cancelled();
    throw HelperInstallError::failed(error->message.empty() ? "Unknown error" : error->message);
}

}  // namespace tw::model

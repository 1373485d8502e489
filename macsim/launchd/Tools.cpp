/*
 * Answers launchctl and codesign command lines inside the daemon, returning exit status and text
 * instead of printing. launchctl checks the form, then for changes the caller's rights, then calls
 * Launchd and turns a LaunchdError into a status and message. A bootout spans several calls: the
 * first starts it, and each answer asks the client to call again until the job is gone, with the
 * state in between kept by Launchd. codesign maps its target to a file on the Mac's disk, then
 * either describes the signature or checks it.
 */
#include "macsim/launchd/Tools.hpp"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/fs/MacPaths.hpp"
#include "platform/plist/PropertyList.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"

namespace tw::macsim {

namespace plist = platform::plist;

namespace security = platform::security;
namespace fs = std::filesystem;

namespace {

constexpr int kUsage = 64;
constexpr int kNotPermitted = 1;
constexpr const char* kSystemDomain = "system";
// The private form launchctl asks again with while a booted-out job stops.
constexpr const char* kWaitForBootout = "--wait-for-bootout";
// The wait between two asks while a job stops. With the default exit timeout of 20 s, a job that
// ignores SIGTERM takes up to about 800 asks.
constexpr double kPollSeconds = 0.025;

const char* const kLaunchctlUsage =
    "usage: launchctl bootstrap system PLIST\n"
    "       launchctl bootout system/LABEL\n"
    "       launchctl print system/LABEL\n";

ToolOutput result(int status, std::string out = {}, std::string err = {}) {
    ToolOutput o;
    o.exitStatus = status;
    o.standardOutput = std::move(out);
    o.standardError = std::move(err);
    return o;
}

// The label of "system/LABEL"; none for another domain or form.
std::optional<std::string> systemLabel(const std::string& target) {
    const std::string prefix = std::string(kSystemDomain) + "/";
    // The prefix has to stand at the start with a label behind it: "system/a.b" gives "a.b", while
    // "gui/501/a.b" and a bare "system/" give none.
    if (target.rfind(prefix, 0) != 0 || target.size() == prefix.size()) return std::nullopt;
    return target.substr(prefix.size());
}

// Asks the client to pause, then call launchctl with the two arguments its first branch looks for.
// The label travels in them, so nothing about the caller has to be remembered.
ToolAnswer waitFor(const std::string& label) {
    ToolAnswer a;
    a.output.delaySeconds = kPollSeconds;
    a.again = std::vector<std::string>{kWaitForBootout, label};
    return a;
}

}  // namespace

ToolAnswer launchctl(Launchd& launchd, const std::vector<std::string>& args, bool callerIsRoot) {
    // Comes before the system/LABEL forms, because the bare label would fail their test and get
    // the usage text. It only reads the status, so root is not required; a label that is no longer
    // loaded counts as stopped.
    if (args.size() == 2 && args[0] == kWaitForBootout) {
        if (launchd.status(args[1])) return waitFor(args[1]);
        return {result(0), std::nullopt};
    }
    if (args.size() == 3 && args[0] == "bootstrap") {
        if (args[1] != kSystemDomain) {
            return {
                result(kUsage, "", "Bootstrap failed: only the system domain exists on this Mac\n"),
                std::nullopt};
        }
        if (!callerIsRoot) {
            return {result(kNotPermitted, "", "Bootstrap failed: 1: Operation not permitted\n"),
                    std::nullopt};
        }
        try {
            // The administrator scripts name the list by its host path below the Mac's root.
            std::string list = args[2];
            // The added slash keeps a sibling folder out: with the root at "/tmp/mac",
            // "/tmp/mac/a.plist" is translated, but "/tmp/mac2/a.plist" is passed on as given.
            if (auto root = platform::macRoot(); root && list.starts_with(root->string() + "/")) {
                if (auto macPath = platform::toMacPath(list)) list = *macPath;
            }
            launchd.bootstrap(list);
            return {result(0), std::nullopt};
        } catch (const LaunchdError& e) {
            return {
                result(e.status(), "",
                       "Bootstrap failed: " + std::to_string(e.status()) + ": " + e.what() + "\n"),
                std::nullopt};
        }
    }
    auto label = args.size() == 2 ? systemLabel(args[1]) : std::nullopt;
    // The label is tested first: it is missing for any count other than two, so args[0] is not
    // read from an empty list.
    if (!label || (args[0] != "bootout" && args[0] != "print")) {
        return {result(kUsage, "", kLaunchctlUsage), std::nullopt};
    }
    if (args[0] == "print") {
        try {
            return {result(0, launchd.describe(*label)), std::nullopt};
        } catch (const LaunchdError& e) {
            return {result(e.status(), "",
                           "Could not find service \"" + *label + "\" in domain for system\n"),
                    std::nullopt};
        }
    }
    if (!callerIsRoot)
        return {result(kNotPermitted, "", "Boot-out failed: 1: Operation not permitted\n"),
                std::nullopt};
    try {
        // bootout() would hold this request until the process ended, possibly for the whole exit
        // timeout.
        launchd.beginBootout(*label);
    } catch (const LaunchdError& e) {
        return {result(e.status(), "",
                       "Boot-out failed: " + std::to_string(e.status()) + ": " + e.what() + "\n"),
                std::nullopt};
    }
    // Like launchctl, answer once the job has stopped (launchd kills it after its exit timeout).
    return waitFor(*label);
}

namespace {

// The executable a Mac path stands for: the file itself, or a bundle's main executable; answered
// as a Mac path. Everything is looked up on the Mac's disk (links resolved inside it), never on
// the machine the daemon runs on.
std::string codeFile(const std::string& given) {
    if (!fs::is_directory(platform::macPath(given))) return given;
    // For "/" the base is empty, so the paths below begin with "/Contents" and not "//Contents".
    const std::string base = given == "/" ? std::string() : given;
    const std::string macos = base + "/Contents/MacOS";
    if (fs::path info = platform::macPath(base + "/Contents/Info.plist"); fs::exists(info)) {
        std::ifstream in(info);
        std::stringstream text;
        text << in.rdbuf();
        try {
            // A list that does not parse, or has no string under CFBundleExecutable, is no error:
            // the search of the MacOS folder below decides instead.
            auto root = plist::parseXml(text.str());
            if (const auto* dict = root.dict()) {
                if (const auto* exe = plist::find(*dict, "CFBundleExecutable");
                    exe && exe->string()) {
                    return macos + "/" + *exe->string();
                }
            }
        } catch (const std::exception&) {
        }
    }
    std::optional<std::string> only;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(platform::macPath(macos), ec)) {
        if (!entry.is_regular_file()) continue;
        if (only) return given;  // more than one: not a bundle we can read
        only = macos + "/" + entry.path().filename().string();
    }
    // With no regular file in the folder, or no folder at all, the given path comes back
    // unchanged.
    return only.value_or(given);
}

// A sentence about a file with the Mac's paths in place of this machine's.
std::string onTheMac(std::string text) {
    auto root = platform::macRoot();
    if (!root) return text;
    std::string prefix = root->string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // With the root at "/tmp/mac", "/tmp/mac/bin/a" becomes "/bin/a", and "/tmp/mac: denied"
    // becomes "/: denied".
    for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at)) {
        const std::size_t end = at + prefix.size();
        // "/tmp/mac2" is not below "/tmp/mac".
        const unsigned char next = end < text.size() ? static_cast<unsigned char>(text[end]) : '/';
        // isalnum must not get a negative value, hence the unsigned char. A text that ends right
        // after the root was given '/' above and so counts as a match.
        if (std::isalnum(next) != 0 || next == '-' || next == '_' || next == '.') {
            at = end;
            continue;
        }
        const bool bare = end == text.size() || text[end] != '/';
        text.replace(at, prefix.size(), bare ? "/" : "");
        // Steps over the slash just written; with a root of "/" the search would otherwise find it
        // again without end.
        at += bare ? 1 : 0;
    }
    return text;
}

}  // namespace

ToolOutput codesign(const std::vector<std::string>& args) {
    bool display = false;
    bool verify = false;
    std::optional<std::string> arch;
    std::optional<std::string> requirement;
    std::optional<std::string> target;
    const std::string usage =
        "usage: codesign -d[v...] [--arch ARCH] PATH\n       codesign --verify [-R REQUIREMENT] "
        "PATH\n";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--arch" && i + 1 < args.size()) {
            arch = args[++i];
        } else if (a == "--verify") {
            verify = true;
        } else if (a == "--strict" || a == "--deep") {
            // Our signatures are always checked strictly and cover one file.
        } else if (a == "-R" && i + 1 < args.size()) {
            requirement = args[++i];
        } else if (a.size() > 1 && a[0] == '-' && a[1] != '-') {
            // Short options can be joined, and v depends on what came before: in "-dvv" it adds
            // nothing, while "-v" alone asks for a check. "-vd" sets both, and display then wins
            // below.
            for (char c : a.substr(1)) {
                if (c == 'd') {
                    display = true;
                } else if (c == 'v') {
                    if (!display) verify = true;
                } else {
                    return result(kUsage, "",
                                  "codesign: unknown option -" + std::string(1, c) + "\n" + usage);
                }
            }
        } else if (!a.empty() && a[0] != '-' && !target) {
            target = a;
        } else {
            return result(kUsage, "", "codesign: unexpected argument " + a + "\n" + usage);
        }
    }
    if (!target || (!display && !verify)) return result(kUsage, "", usage);
    // A leading "=" marks requirement text given inline, so "=identifier a" is parsed as
    // "identifier a".
    if (requirement && requirement->rfind("=", 0) == 0) requirement->erase(0, 1);
    if (arch && *arch != "arm64" && *arch != "x86_64") {
        return result(1, "", *target + ": no architecture " + *arch + "\n");
    }
    // A relative path would depend on the caller's working directory, which is not among the
    // arguments. front() has a character to read, since the loop takes no empty target.
    if (target->front() != '/') {
        return result(1, "", *target + ": give the code's absolute path on the Mac\n");
    }
    // The administrator scripts name the code by its host path below the Mac's root; it is shown
    // and checked as the Mac's path all the same.
    if (auto root = platform::macRoot(); root && target->starts_with(root->string() + "/")) {
        if (auto macPath = platform::toMacPath(*target)) target = *macPath;
    }
    try {
        const std::string file = codeFile(*target);
        auto code = security::StaticCode::createWithPath(platform::macPath(file));
        // Display returns without calling checkValidity, so status 0 here means that the code is
        // signed, not that its signature was verified.
        if (display) {
            auto info = code.signingInformation(security::flags::signingInformation);
            if (!info.isSigned)
                return result(1, "", *target + ": code object is not signed at all\n");
            // Our executables carry one signature for every architecture they run on.
            std::ostringstream err;
            // codesign writes these details to standard error, so standard output stays empty.
            err << "Executable=" << file << "\n";
            err << "Identifier=" << *info.identifier << "\n";
            err << "Format=executable\n";
            err << "CodeDirectory v=1 location=embedded\n";
            err << "CDHash=" << *info.cdhash << "\n";
            if (info.isAdhoc) {
                err << "Signature=adhoc\n";
            } else {
                err << "Authority=" << info.leafCertificate->commonName << "\n";
            }
            err << "TeamIdentifier=" << info.teamIdentifier.value_or("not set") << "\n";
            return result(0, "", err.str());
        }
        if (requirement) {
            code.checkValidity(security::flags::strictValidate,
                               security::Requirement::parse(*requirement));
        } else {
            code.checkValidity(security::flags::strictValidate);
        }
        // checkValidity reports a failure by throwing, so reaching this line is the success.
        return result(0);
    } catch (const security::SecurityError& e) {
        // The code was opened by its host path, which the message may quote, so it is turned back
        // into the Mac's path before the client sees it.
        return result(1, "", *target + ": " + onTheMac(e.what()) + "\n");
    } catch (const std::exception& e) {
        return result(1, "", "codesign: " + onTheMac(e.what()) + "\n");
    }
}

}  // namespace tw::macsim

// twsign: code signatures on the simulated Mac.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/MacPaths.hpp"
#include "platform/security/Certificate.hpp"
#include "platform/security/CodeSignature.hpp"
#include "platform/security/Requirement.hpp"
#include "platform/security/SecurityError.hpp"
#include "platform/security/StaticCode.hpp"

namespace security = tw::platform::security;

namespace {

// Status for a command line that can't be understood, apart from the 1 that `main`, `verify` and
// `show` return when the work itself fails.
constexpr int kUsageError = 64;

const char* const kUsage =
    "usage: twsign [--mac-root DIR] COMMAND ...\n"
    "  anchor create [--replace]\n"
    "      create the simulated Mac's trust anchor (kept if it exists, unless --replace)\n"
    "  identity create --team TEAM --out DIR [--name NAME]\n"
    "      create a developer identity certified by the Mac's trust anchor\n"
    "  sign (--identity DIR | --adhoc) --identifier ID FILE...\n"
    "      sign files in place, replacing any signature they have\n"
    "  verify [--requirement TEXT] FILE...\n"
    "      check signatures (and the requirement); exit status 1 when one fails\n"
    "  show FILE\n"
    "      print what a file's signature says\n";

// `positional` keeps the command word at index 0: `sign --adhoc --identifier x a b` gives {"sign",
// "a", "b"}. That is why the commands loop over files from index 1 and ask for a size of at least
// 2.
struct Args {
    std::vector<std::string> positional;
    std::vector<std::pair<std::string, std::optional<std::string>>> options;

    // The first occurrence wins: `--team A --team B` yields A. A flag that was given yields
    // nullopt, just as an absent option does, so flags must be asked for with `has`.
    std::optional<std::string> value(const std::string& name) const {
        for (auto& [k, v] : options) {
            if (k == name) return v;
        }
        return std::nullopt;
    }
    bool has(const std::string& name) const {
        for (auto& [k, v] : options) {
            if (k == name) return true;
        }
        return false;
    }
};

// A type of its own lets `main` answer a bad command line with the usage text and `kUsageError`,
// while other exceptions print only their message.
class SignToolUsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Options that take a value; the others are flags.
bool takesValue(const std::string& option) {
    // A new option that takes a value must be added here; otherwise `parse` treats it as a flag
    // and rejects it as unknown.
    return option == "--mac-root" || option == "--team" || option == "--out" ||
           option == "--name" || option == "--identity" || option == "--identifier" ||
           option == "--requirement";
}

Args parse(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Matches only at position 0, so `a--b` and `-x` count as positional words.
        if (a.rfind("--", 0) == 0) {
            if (takesValue(a)) {
                if (i + 1 >= argc) throw SignToolUsageError(a + " needs a value");
                // The next word is taken whatever it looks like, so `--name --adhoc` stores
                // "--adhoc" as the name. The increment keeps the loop from reading the value again
                // as a word of its own.
                args.options.emplace_back(a, argv[++i]);
            } else if (a == "--replace" || a == "--adhoc") {
                args.options.emplace_back(a, std::nullopt);
            } else {
                throw SignToolUsageError("unknown option " + a);
            }
        } else {
            args.positional.push_back(a);
        }
    }
    return args;
}

// Only absence throws; an option given with an empty value passes.
std::string require(const Args& args, const std::string& option) {
    auto v = args.value(option);
    if (!v) throw SignToolUsageError("missing " + option);
    return *v;
}

int anchorCreate(const Args& args) {
    if (args.has("--replace")) {
        security::TrustAnchor::generate("Simulated Mac Root Certificate Authority").installOnMac();
    } else {
        security::TrustAnchor::ensureOnMac();
    }
    std::cout << "trust anchor ready at "
              << tw::platform::macPath(security::kTrustAnchorCertificatePath).string() << "\n";
    return 0;
}

int identityCreate(const Args& args) {
    std::string team = require(args, "--team");
    std::string out = require(args, "--out");
    // Without `--name`, team ABC gets "Tidewarden Developer (ABC)".
    std::string name = args.value("--name").value_or("Tidewarden Developer (" + team + ")");
    auto anchor = security::TrustAnchor::loadFromMac();
    security::SigningIdentity::create(anchor, team, name).save(out);
    std::cout << "identity for team " << team << " saved in " << out << "\n";
    return 0;
}

int sign(const Args& args) {
    // The whole command line is checked before the loop, so a usage error leaves every file as it
    // was.
    std::string identifier = require(args, "--identifier");
    if (args.positional.size() < 2) throw SignToolUsageError("sign needs at least one file");
    std::optional<security::SigningIdentity> identity;
    // Exactly one of `--identity` and `--adhoc` must be given: both together throw, and so does
    // neither.
    if (auto dir = args.value("--identity")) {
        if (args.has("--adhoc"))
            throw SignToolUsageError("--identity and --adhoc exclude each other");
        identity = security::SigningIdentity::load(*dir);
    } else if (!args.has("--adhoc")) {
        throw SignToolUsageError("sign needs --identity DIR or --adhoc");
    }
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        // A null identity stands for ad-hoc signing. Files are signed in turn, and an exception
        // ends the run there: files before the failing one stay signed, later ones aren't reached.
        security::signFile(args.positional[i], identifier, identity ? &*identity : nullptr);
    }
    return 0;
}

int verify(const Args& args) {
    if (args.positional.size() < 2) throw SignToolUsageError("verify needs at least one file");
    std::optional<security::Requirement> requirement;
    // Parsed once and outside the loop's try, so text that can't be parsed ends the command before
    // any file is checked.
    if (auto text = args.value("--requirement")) requirement = security::Requirement::parse(*text);
    int status = 0;
    for (std::size_t i = 1; i < args.positional.size(); ++i) {
        // The try sits inside the loop so that one bad file doesn't hide the others: with a good,
        // b failing and c good, a and c are reported valid, b's error goes to stderr and the
        // status is 1. Exceptions other than SecurityError leave the loop and end in `main`.
        try {
            auto code = security::StaticCode::createWithPath(args.positional[i]);
            std::uint32_t f =
                security::flags::checkAllArchitectures | security::flags::strictValidate;
            if (requirement) {
                code.checkValidity(f, *requirement);
            } else {
                code.checkValidity(f);
            }
            std::cout << args.positional[i] << ": valid\n";
        } catch (const security::SecurityError& e) {
            std::cerr << e.what() << "\n";
            status = 1;
        }
    }
    return status;
}

int show(const Args& args) {
    if (args.positional.size() != 2) throw SignToolUsageError("show needs exactly one file");
    auto code = security::StaticCode::createWithPath(args.positional[1]);
    auto info = code.signingInformation(security::flags::signingInformation);
    // Unsigned files return here, before the identifier and the hash are dereferenced below; those
    // two are expected only in a signed file.
    if (!info.isSigned) {
        std::cout << "Signature=none\n";
        return 1;
    }
    std::cout << "Identifier=" << *info.identifier << "\n";
    std::cout << "Signature=" << (info.isAdhoc ? "adhoc" : "developer") << "\n";
    std::cout << "TeamIdentifier=" << info.teamIdentifier.value_or("not set") << "\n";
    // Without a leaf certificate the Authority line is left out, whereas a missing team still
    // prints as "not set".
    if (info.leafCertificate) std::cout << "Authority=" << info.leafCertificate->commonName << "\n";
    std::cout << "CDHash=" << *info.cdhash << "\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Args args = parse(argc, argv);
        // Has to come before the dispatch, because the commands go on to use the simulated Mac's
        // paths and trust anchor.
        if (auto root = args.value("--mac-root")) tw::platform::setMacRoot(*root);
        const auto& p = args.positional;
        if (p.empty()) throw SignToolUsageError("no command given");
        // The two-word commands match only at their exact length, so `anchor create extra` ends as
        // an unknown command. `sign`, `verify` and `show` count their own files.
        if (p[0] == "anchor" && p.size() == 2 && p[1] == "create") return anchorCreate(args);
        if (p[0] == "identity" && p.size() == 2 && p[1] == "create") return identityCreate(args);
        if (p[0] == "sign") return sign(args);
        if (p[0] == "verify") return verify(args);
        if (p[0] == "show") return show(args);
        throw SignToolUsageError("unknown command " + p[0]);
    } catch (const SignToolUsageError& e) {
        std::cerr << "twsign: " << e.what() << "\n" << kUsage;
        return kUsageError;
    } catch (const std::exception& e) {
        std::cerr << "twsign: " << e.what() << "\n";
        return 1;
    }
}

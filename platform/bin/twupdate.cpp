// twupdate: the publishing side of application updates.
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/security/Crypto.hpp"
#include "platform/update/UpdateFeed.hpp"
#include "platform/update/Version.hpp"

namespace crypto = tw::platform::security::crypto;
namespace update = tw::platform::update;
namespace fs = std::filesystem;

namespace {

// Returned only when the words name no command. A missing option or value is a Failure and gives
// 1.
constexpr int kUsageError = 64;

const char* const kUsage =
    "usage: twupdate COMMAND ...\n"
    "  key create --out FILE\n"
    "      make a release signing key: FILE (new, readable by you only) keeps its secret half;\n"
    "      the public half is printed, for the TW_UPDATE_PUBLIC_KEY build setting\n"
    "  publish --key FILE --version VERSION --url URL --archive TAR [--notes TEXT] --out FEED\n"
    "      write FEED, offering TAR at URL, and FEED.sig, the feed's signature\n";

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Every option here carries a value, so a plain map is enough, and a repeated option keeps its
// last value: `--out a --out b` leaves b.
struct Args {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;

    std::string need(const std::string& name) const {
        auto found = options.find(name);
        if (found == options.end()) throw Failure(name + " is missing");
        return found->second;
    }
};

// Option names aren't checked here; each command looks up the ones it uses, through `need` or
// directly in the map.
Args parse(int argc, char** argv) {
    Args args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            args.words.push_back(a);
            continue;
        }
        if (i + 1 >= argc) throw Failure(a + " needs a value");
        args.options[a] = argv[++i];
    }
    return args;
}

// O_EXCL makes an existing path an error, so an earlier key is never overwritten. The mode applies
// from the moment of creation, which leaves no time when a secret is readable more widely.
void writeNew(const fs::path& path, const std::string& text, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) throw Failure(path.string() + " could not be created: " + std::strerror(errno));
    // A partial write counts as a failure too.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // `close` stands first so that it runs even after a failed write; its own error also fails the
    // call.
    ok = ::close(fd) == 0 && ok;
    if (!ok) throw Failure(path.string() + " could not be written");
}

crypto::SecretKey readSecretKey(const fs::path& path) {
    auto bytes = crypto::readFile(path);
    // `keyCreate` ends the file with a newline. It is trimmed below because the decoder is given
    // no characters to ignore and would reject it.
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    crypto::SecretKey key{};
    std::size_t length = 0;
    // `sodium_init` is negative only on failure; a repeated call returns 1. With no end pointer
    // passed, the decoder demands that the whole text be base64, and it refuses more bytes than
    // the key holds. The length comparison catches keys that are too short.
    if (sodium_init() < 0 ||
        sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        length != key.size()) {
        throw Failure(path.string() + " is not a signing key made by `twupdate key create`");
    }
    return key;
}

// Makes the folders missing above `file`, each readable by its owner alone: they are made to
// hold a secret. Folders that exist are left as they are.
void makePrivateFolders(const fs::path& file) {
    // Collected from the innermost folder upwards and created in reverse. For /a/b/c/key with only
    // /a present, the list is /a/b/c, /a/b, and /a/b is made first.
    std::vector<fs::path> missing;
    for (fs::path folder = fs::absolute(file).lexically_normal().parent_path();
         !folder.empty() && !fs::exists(folder); folder = folder.parent_path()) {
        missing.push_back(folder);
        // The root is its own parent, so the walk would not end without this.
        if (folder == folder.root_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // EEXIST is accepted because the folder may have appeared since the check above.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            throw Failure(it->string() + " could not be created: " + std::strerror(errno));
        }
    }
}

int keyCreate(const Args& args) {
    const fs::path out = args.need("--out");
    makePrivateFolders(out);
    auto keys = crypto::generateKeyPair();
    // Written before the public half is printed, so a printed key always has its secret half on
    // disk.
    writeNew(out, update::encodeBase64(keys.secretKey) + "\n", 0600);
    std::cout << update::encodeBase64(keys.publicKey) << "\n";
    return 0;
}

int publish(const Args& args) {
    auto key = readSecretKey(args.need("--key"));
    std::string version = args.need("--version");
    if (!update::parseVersion(version)) {
        throw Failure("the version must be dot-separated numbers, not \"" + version + "\"");
    }
    auto archive = crypto::readFile(args.need("--archive"));
    if (archive.empty() || archive.size() > update::kMaxArchiveBytes) {
        throw Failure("the archive must hold between 1 and " +
                      std::to_string(update::kMaxArchiveBytes) + " bytes");
    }
    // The ordered type keeps the fields in this order. A missing `--url` throws here, before
    // anything is written. `length` and `edSignature` both describe the same archive bytes read
    // above.
    nlohmann::ordered_json item = {
        {"version", version},
        {"displayVersion", version},
        {"url", args.need("--url")},
        {"length", archive.size()},
        {"edSignature", update::encodeBase64(crypto::sign(archive, key))},
    };
    // Without `--notes` the field is absent, not empty.
    if (auto notes = args.options.find("--notes"); notes != args.options.end()) {
        item["notes"] = notes->second;
    }
    nlohmann::ordered_json feed = {{"items", nlohmann::ordered_json::array({item})}};
    std::string text = feed.dump(2) + "\n";
    crypto::Bytes bytes(text.begin(), text.end());
    fs::path out = args.need("--out");
    crypto::writeFileAtomically(out, bytes,
                                fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    // Covers the feed's exact bytes, final newline included, so reformatting the feed invalidates
    // it. The version and URL are covered by this signature alone; the one inside the item covers
    // just the archive.
    std::string signature = update::encodeBase64(crypto::sign(bytes, key)) + "\n";
    crypto::writeFileAtomically(out.string() + ".sig",
                                crypto::Bytes(signature.begin(), signature.end()),
                                fs::perms::owner_read | fs::perms::owner_write |
                                    fs::perms::group_read | fs::perms::others_read);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        Args args = parse(argc, argv);
        // The words are compared as a whole, so an extra word leads to the usage text.
        if (args.words == std::vector<std::string>{"key", "create"}) return keyCreate(args);
        if (args.words == std::vector<std::string>{"publish"}) return publish(args);
        std::cerr << kUsage;
        return kUsageError;
    } catch (const Failure& failure) {
        std::cerr << "twupdate: " << failure.what() << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "twupdate: " << error.what() << "\n";
        return 1;
    }
}

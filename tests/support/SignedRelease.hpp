#pragma once

// Signed releases for the updater's tests: an application bundle on a disk, a tar archive of a
// newer one signed with a key made for the test, and the feed that offers it with its detached
// signature. No key outlives the test that made it.

#include <filesystem>
#include <string>
#include <vector>

#include "platform/security/Crypto.hpp"
#include "platform/update/UpdateFeed.hpp"
#include "support/TarWriter.hpp"
#include "support/TempDir.hpp"

namespace tw::testing {

namespace crypto = platform::security::crypto;

inline std::string bundleInfo(const std::string& identifier, const std::string& version,
                              const std::string& extraKeys = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "  <key>CFBundleIdentifier</key><string>" +
           identifier +
           "</string>\n"
           "  <key>CFBundleExecutable</key><string>Tidewarden</string>\n"
           "  <key>CFBundleShortVersionString</key><string>" +
           version + "</string>\n" + extraKeys + "</dict>\n</plist>\n";
}

// "<applications>/Tidewarden.app" with an information list and an executable whose text names
// the version.
inline std::filesystem::path makeInstalledBundle(const std::filesystem::path& applications,
                                                 const std::string& version,
                                                 const std::string& extraKeys = "") {
    auto bundle = applications / "Tidewarden.app";
    writeFile(bundle / "Contents/Info.plist",
              bundleInfo("app.tidewarden.macos", version, extraKeys));
    writeFile(bundle / "Contents/MacOS/Tidewarden", "executable " + version);
    return bundle;
}

struct SignedRelease {
    crypto::KeyPair keys = crypto::generateKeyPair();

    std::string publicKeyText() const { return platform::update::encodeBase64(keys.publicKey); }

    // An archive of "Tidewarden.app" at `version`.
    std::vector<std::uint8_t> archive(const std::string& version,
                                      const std::string& identifier = "app.tidewarden.macos") {
        TarWriter tar;
        tar.folder("Tidewarden.app/");
        tar.folder("Tidewarden.app/Contents/");
        tar.file("Tidewarden.app/Contents/Info.plist", bundleInfo(identifier, version));
        tar.folder("Tidewarden.app/Contents/MacOS/");
        tar.file("Tidewarden.app/Contents/MacOS/Tidewarden", "executable " + version, 0755);
        return tar.finish();
    }

    std::string sign(const std::vector<std::uint8_t>& bytes) const {
        return platform::update::encodeBase64(crypto::sign(bytes, keys.secretKey));
    }

    // A feed of one item offering `archiveBytes` (signed by this release's key) at `url`.
    std::string feed(const std::string& version, const std::string& url,
                     const std::vector<std::uint8_t>& archiveBytes,
                     const std::string& notes = "Fixes and improvements.") const {
        return "{\"items\": [{\"version\": \"" + version + "\", \"displayVersion\": \"" + version +
               "\", \"url\": \"" + url + "\", \"length\": " + std::to_string(archiveBytes.size()) +
               ", \"edSignature\": \"" + sign(archiveBytes) + "\", \"notes\": \"" + notes + "\"}]}";
    }

    std::string sign(const std::string& text) const {
        return sign(std::vector<std::uint8_t>(text.begin(), text.end()));
    }
};

inline std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

inline std::string readText(const std::filesystem::path& file) {
    auto bytes = crypto::readFile(file);
    return {bytes.begin(), bytes.end()};
}

}  // namespace tw::testing

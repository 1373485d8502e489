/*
 * Signs executables by appending a trailer, and reads trailers back together with a fresh hash of
 * the code. When signing, readCode strips an old trailer, then the code is hashed, the record
 * built, and code, record, length and magic are written back as a whole. When reading, locateCode
 * finds where the code ends, fromJson decodes the record, and the bytes before it are hashed in
 * chunks. Reading reports but does not judge: comparing the recorded hash with the actual one and
 * verifying the signature are left to the caller. Both directions depend on the same trailer
 * layout.
 */
#include "platform/security/CodeSignature.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/fs/UniqueFd.hpp"
#include "platform/security/SecurityError.hpp"

namespace tw::platform::security {

using nlohmann::json;

namespace {

constexpr std::array<std::uint8_t, 8> kMagic = {'T', 'W', 'C', 'S', 'I', 'G', 0, 1};
// The fixed end of a trailer: 4 bytes of length and 8 of magic, 12 in all.
constexpr std::size_t kTrailerTail = 4 + kMagic.size();
// 1 MiB. Bounds what locateCode allocates on the word of a length field taken from the file.
constexpr std::uint32_t kMaxRecordSize = 1u << 20;
constexpr std::string_view kCodeDirectoryDomain = "tidewarden-code-directory-1";

// Takes the error number as an argument because a close between the failure and this call may
// overwrite errno.
[[noreturn]] void unreadable(const std::filesystem::path& path, int err) {
    throw SecurityError(SecurityError::Kind::unreadable,
                        "Couldn't read the code at " + path.string() + ": " + std::strerror(err));
}

// Loops because pread may return fewer bytes than asked for. Reaching the end of the file early
// counts as failure. The descriptor's own offset does not move.
bool preadAll(int fd, std::uint8_t* out, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Where the code ends: before a trailer, or the whole file when there is none. `record` gets the
// trailer's record text when there is one.
std::uint64_t locateCode(int fd, std::uint64_t size, std::optional<std::string>& record,
                         std::optional<std::string>& damage) {
    if (size < kTrailerTail) return size;
    std::array<std::uint8_t, kTrailerTail> tail{};
    if (!preadAll(fd, tail.data(), tail.size(), static_cast<off_t>(size - kTrailerTail)))
        return size;
    // The magic starts at offset 4 of the tail, after the length. Without it the whole file is
    // code, which is the normal unsigned case and not damage.
    if (!std::equal(kMagic.begin(), kMagic.end(), tail.begin() + 4)) return size;
    std::uint32_t length = 0;
    // Lowest byte first: 2C 01 00 00 gives 0x12C, or 300.
    for (int i = 0; i < 4; ++i)
        length |= static_cast<std::uint32_t>(tail[static_cast<std::size_t>(i)]) << (8 * i);
    // The subtraction cannot wrap, as size is at least 12 here. On damage `record` stays unset and
    // only the 12 known bytes are kept out of the code.
    if (length == 0 || length > kMaxRecordSize || length > size - kTrailerTail) {
        damage = "its signature record has an impossible length";
        return size - kTrailerTail;
    }
    // With a size of 1000 and a length of 300 the code is bytes 0 to 687, the record 688 to 987
    // and the tail the last 12.
    std::uint64_t codeSize = size - kTrailerTail - length;
    std::string text(length, '\0');
    if (!preadAll(fd, reinterpret_cast<std::uint8_t*>(text.data()), length,
                  static_cast<off_t>(codeSize))) {
        damage = "its signature record cannot be read";
        return codeSize;
    }
    record = std::move(text);
    return codeSize;
}

std::string stringField(const json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) {
        throw Error(std::string("the field \"") + key + "\" is missing or not a string");
    }
    return it->get<std::string>();
}

}  // namespace

crypto::Bytes CodeSignature::codeDirectory() const {
    crypto::Bytes out;
    crypto::appendField(out, kCodeDirectoryDomain);
    crypto::appendField(out, identifier);
    // The "team:" prefix keeps a team that is itself called "adhoc" from producing the same bytes
    // as a signature without a team.
    std::string team = teamIdentifier ? "team:" + *teamIdentifier : std::string("adhoc");
    crypto::appendField(out, team);
    crypto::appendField(out, codeHash);
    return out;
}

// Keeps the first 20 of the digest's 32 bytes. As the identifier and team are hashed too, the same
// code signed under another identifier has another cdhash.
std::string CodeSignature::cdhash() const {
    auto digest = crypto::sha256(codeDirectory());
    return crypto::toHex(std::span(digest.data(), 20));
}

std::string CodeSignature::toJson() const {
    json j = {{"identifier", identifier}, {"codeHash", crypto::toHex(codeHash)}};
    // Absent optionals are left out rather than written as null; fromJson takes a missing key as
    // none and refuses a null.
    if (teamIdentifier) j["teamIdentifier"] = *teamIdentifier;
    // Parsed again so that the certificate nests as an object and not as a quoted string, which
    // fromJson would refuse.
    if (certificate) j["certificate"] = json::parse(certificate->toJson());
    if (signature) j["signature"] = crypto::toHex(*signature);
    return j.dump();
}

// Checks the form of each field but not how they fit together: a record with a certificate and no
// signature still parses.
CodeSignature CodeSignature::fromJson(std::string_view text) {
    json j = json::parse(text, nullptr, false);
    if (!j.is_object()) throw Error("the signature record is not a JSON object");
    CodeSignature s;
    s.identifier = stringField(j, "identifier");
    if (!crypto::fromHex(stringField(j, "codeHash"), s.codeHash)) {
        throw Error("the code hash is not 32 bytes of hexadecimal");
    }
    if (j.contains("teamIdentifier")) s.teamIdentifier = stringField(j, "teamIdentifier");
    if (j.contains("certificate")) {
        if (!j["certificate"].is_object()) throw Error("the certificate is not a JSON object");
        s.certificate = Certificate::fromJson(j["certificate"].dump());
    }
    if (j.contains("signature")) {
        crypto::Signature sig{};
        if (!crypto::fromHex(stringField(j, "signature"), sig)) {
            throw Error("the signature is not 64 bytes of hexadecimal");
        }
        s.signature = sig;
    }
    return s;
}

// Applies no size limit, deadline or callback. Unlike readCode it follows a symbolic link.
SignedFile readSignedFile(const std::filesystem::path& path) {
    UniqueFd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!f.valid()) unreadable(path, errno);
    return readSignedFile(f.get(), path, {});
}

SignedFile readSignedFile(int fd, const std::filesystem::path& path, const ReadLimits& limits) {
    // Type and size come from the open descriptor, so they describe the file that is read even if
    // `path` is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) unreadable(path, errno);
    if (!S_ISREG(st.st_mode)) {
        throw SecurityError(
            SecurityError::Kind::unreadable,
            "Couldn't read the code at " + path.string() + ": it is not a regular file");
    }
    auto size = static_cast<std::uint64_t>(st.st_size);
    // Tested before any byte is read; a file of exactly maxSize passes.
    if (limits.maxSize && size > *limits.maxSize) {
        throw SecurityError(SecurityError::Kind::unreadable,
                            "The code at " + path.string() + " is " + std::to_string(size) +
                                " bytes, more than the " + std::to_string(*limits.maxSize) +
                                " bytes that are checked");
    }

    SignedFile out;
    std::optional<std::string> record;
    out.codeSize = locateCode(fd, size, record, out.damage);
    if (record) {
        try {
            out.signature = CodeSignature::fromJson(*record);
        } catch (const std::exception& e) {
            // A bad record does not end the read: signature stays empty, damage says why, and the
            // code is still hashed.
            out.damage = std::string("its signature record is damaged (") + e.what() + ")";
        }
    }

    // At this point signature, damage and codeSize are set, but codeHash is not yet computed.
    if (limits.beforeHashing) limits.beforeHashing(out);

    crypto::Sha256 hash;
    std::vector<std::uint8_t> chunk(1 << 16);
    std::uint64_t done = 0;
    while (done < out.codeSize) {
        // Looked at before each chunk, so a single slow pread can overrun the deadline.
        if (limits.deadline && std::chrono::steady_clock::now() > *limits.deadline) {
            throw SecurityError(SecurityError::Kind::unreadable,
                                "Checking the code at " + path.string() + " took too long");
        }
        // Never asks past codeSize, which keeps the trailer out of the hash. For 100000 bytes of
        // code the chunks are at most 65536 and then 34464.
        auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), out.codeSize - done));
        ssize_t n = ::pread(fd, chunk.data(), want, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) unreadable(path, errno);
        if (n == 0) unreadable(path, EIO);  // the file shrank while it was read
        hash.update(std::span(chunk.data(), static_cast<std::size_t>(n)));
        done += static_cast<std::uint64_t>(n);
    }
    out.codeHash = hash.finish();
    return out;
}

namespace {

// The file's code (without any trailer) and its permissions.
// Only a regular file is signed, and only through the descriptor that was checked: signing
// replaces the file, so a device (/dev/null given as root) or a symbolic link (whose copy would
// replace the link, or whose target another user chose) is refused before anything is read.
crypto::Bytes readCode(const std::filesystem::path& path, mode_t& mode) {
    // O_NOFOLLOW makes open fail with ELOOP when the last part of the path is a link. O_NONBLOCK
    // keeps a FIFO from blocking the open until a writer comes, so that the type check below can
    // refuse it.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) {
        throw SecurityError(
            SecurityError::Kind::unreadable,
            "Couldn't sign " + path.string() + ": it is a symbolic link, not a regular file");
    }
    if (fd < 0) unreadable(path, errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        unreadable(path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw SecurityError(SecurityError::Kind::unreadable,
                            "Couldn't sign " + path.string() + ": it is not a regular file");
    }
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    mode = st.st_mode & 07777;
    crypto::Bytes all(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < all.size()) {
        ssize_t n = ::read(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int err = errno;
            ::close(fd);
            unreadable(path, err);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    all.resize(done);
    // Cut a trailer off: the magic at the end and a plausible record length before it.
    if (all.size() >= kTrailerTail &&
        std::equal(kMagic.begin(), kMagic.end(),
                   all.end() - static_cast<std::ptrdiff_t>(kMagic.size()))) {
        std::uint32_t length = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            length |= static_cast<std::uint32_t>(all[all.size() - kTrailerTail + i]) << (8 * i);
        }
        // Only the length is judged, not the record, so a trailer with damaged JSON is removed
        // too. A length that does not fit leaves the bytes in place as code.
        if (length <= kMaxRecordSize && length <= all.size() - kTrailerTail) {
            all.resize(all.size() - kTrailerTail - length);
        }
    }
    return all;
}

void writeWithMode(const std::filesystem::path& path, const crypto::Bytes& contents, mode_t mode) {
    crypto::writeFileAtomically(path, contents, static_cast<std::filesystem::perms>(mode));
}

}  // namespace

void signFile(const std::filesystem::path& path, const std::string& identifier,
              const SigningIdentity* identity) {
    // Comes before the file is opened, so a refused identifier leaves it untouched.
    if (!isValidSigningIdentifier(identifier)) {
        throw SecurityError(
            SecurityError::Kind::invalidIdentity,
            "A signing identifier is letters, digits, dots, dashes and underscores, "
            "not \"" +
                identifier + "\"");
    }
    mode_t mode = 0;
    crypto::Bytes contents = readCode(path, mode);

    CodeSignature sig;
    sig.identifier = identifier;
    // Taken before the trailer is appended. Since readCode removed any old one, signing again
    // gives the same code hash.
    sig.codeHash = crypto::sha256(contents);
    if (identity != nullptr) {
        sig.teamIdentifier = identity->teamIdentifier();
        sig.certificate = identity->certificate;
        // codeDirectory reads the identifier, team and code hash from `sig`, so all three must be
        // set before this.
        sig.signature = crypto::sign(sig.codeDirectory(), identity->secretKey);
    }
    std::string record = sig.toJson();
    contents.insert(contents.end(), record.begin(), record.end());
    auto length = static_cast<std::uint32_t>(record.size());
    // Lowest byte first and directly before the magic, where locateCode and readCode look for it.
    for (int i = 0; i < 4; ++i) contents.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    contents.insert(contents.end(), kMagic.begin(), kMagic.end());
    writeWithMode(path, contents, mode);
}

void removeSignature(const std::filesystem::path& path) {
    mode_t mode = 0;
    crypto::Bytes contents = readCode(path, mode);
    // The file is rewritten even when it had no trailer, with its contents and mode as read.
    writeWithMode(path, contents, mode);
}

}  // namespace tw::platform::security

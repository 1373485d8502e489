#include "platform/update/TarExtractor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/update/UpdateError.hpp"

namespace tw::platform::update {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlock = 512;

std::string_view fieldText(const std::uint8_t* header, std::size_t offset, std::size_t size) {
    const char* start = reinterpret_cast<const char*>(header + offset);
    std::size_t length = 0;
    while (length < size && start[length] != '\0') ++length;
    return {start, length};
}

// Octal numbers padded with spaces or NULs, as tar writes them.
std::optional<std::uint64_t> octal(const std::uint8_t* header, std::size_t offset,
                                   std::size_t size) {
    std::uint64_t value = 0;
    bool digits = false;
    for (std::size_t i = 0; i < size; ++i) {
        char c = static_cast<char>(header[offset + i]);
        if (c == ' ' || c == '\0') {
            if (digits) break;
            continue;
        }
        if (c < '0' || c > '7' || value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        digits = true;
    }
    if (!digits) return std::nullopt;
    return value;
}

bool checksumMatches(const std::uint8_t* header) {
    auto stored = octal(header, 148, 8);
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return sum == *stored;
}

[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw UpdateError("The update archive's entry \"" + name + "\" " + why + ".");
}

// The entry's path relative to the destination: no absolute path, no "." or ".." parts.
fs::path safeRelative(const std::string& name) {
    if (name.empty()) refuse(name, "has no name");
    if (name.front() == '/') refuse(name, "has an absolute path");
    fs::path relative;
    std::size_t at = 0;
    while (at <= name.size()) {
        std::size_t slash = name.find('/', at);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(at, slash - at);
        if (part == "..") refuse(name, "leads out of the archive's folder");
        if (!part.empty() && part != ".") relative /= part;
        at = slash + 1;
    }
    if (relative.empty()) refuse(name, "has no name");
    return relative;
}

// No folder on the way to the entry may be a link, or a write would land where it points.
void ensureNoLinkOnTheWay(const fs::path& destination, const fs::path& relative,
                          const std::string& name) {
    fs::path at = destination;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        at /= *it;
        std::error_code ec;
        auto status = fs::symlink_status(at, ec);
        if (ec || status.type() == fs::file_type::not_found) return;
        if (status.type() == fs::file_type::symlink)
            refuse(name, "would be written through a link");
    }
}

// The folders above an entry. A name an earlier entry took as a file is refused like any
// other entry that cannot be made, never thrown past the caller as a file-system error.
void makeParents(const fs::path& path, const std::string& name) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) refuse(name, "could not be made: " + ec.message());
}

void writeRegular(const fs::path& path, std::span<const std::uint8_t> bytes, std::uint64_t mode,
                  const std::string& name) {
    makeParents(path, name);
    // O_EXCL: an entry never replaces one written before it (nor follows a link put in its place).
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (errno == EEXIST) refuse(name, "appears twice");
        refuse(name, std::string("could not be written: ") + std::strerror(errno));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            refuse(name, std::string("could not be written: ") + std::strerror(error));
        }
        written += static_cast<std::size_t>(n);
    }
    // Execute bits travel; set-id bits and write access for others never do.
    mode_t permissions = static_cast<mode_t>(mode & 0755) | S_IRUSR | S_IWUSR;
    bool ok = ::fchmod(fd, permissions) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) refuse(name, "could not be written completely");
}

void makeLink(const fs::path& destination, const fs::path& relative, const std::string& target,
              const std::string& name) {
    if (target.empty() || target.front() == '/') refuse(name, "is a link that leads outside");
    // Resolved by its text from the link's own folder, the target must stay inside. The text
    // alone is the truth only while no name on the way is itself a link: "l1/../.." climbs two
    // folders above wherever l1 leads, so with l1 -> "." it leaves the folder. Any ".." after a
    // name could climb back out through a link (one unpacked before or after this one), so ".."
    // is taken only at the start, where it climbs the link's own folders, which are real ones.
    int depth = static_cast<int>(std::distance(relative.begin(), relative.end())) - 1;
    bool named = false;
    std::size_t at = 0;
    while (at <= target.size()) {
        std::size_t slash = target.find('/', at);
        if (slash == std::string::npos) slash = target.size();
        std::string part = target.substr(at, slash - at);
        if (part == "..") {
            if (named) refuse(name, "is a link whose target goes back up (\"..\") after a name");
            if (--depth < 0) refuse(name, "is a link that leads outside");
        } else if (!part.empty() && part != ".") {
            ++depth;
            named = true;
        }
        at = slash + 1;
    }
    fs::path path = destination / relative;
    makeParents(path, name);
    std::error_code ec;
    fs::create_symlink(target, path, ec);
    if (ec == std::errc::file_exists) refuse(name, "appears twice");
    if (ec) refuse(name, "could not be made: " + ec.message());
}

}  // namespace

void extractTar(std::span<const std::uint8_t> archive, const fs::path& destination) {
    std::size_t at = 0;
    bool ended = false;
    while (!ended) {
        if (at + kBlock > archive.size()) {
            throw UpdateError("The update archive ends before its last entry.");
        }
        const std::uint8_t* header = archive.data() + at;
        bool zero = true;
        for (std::size_t i = 0; i < kBlock && zero; ++i) zero = header[i] == 0;
        if (zero) {
            ended = true;
            break;
        }
        if (!checksumMatches(header)) {
            throw UpdateError("The update archive has a damaged header at byte " +
                              std::to_string(at) + ".");
        }
        std::string name(fieldText(header, 0, 100));
        if (fieldText(header, 257, 6) == "ustar") {
            std::string prefix(fieldText(header, 345, 155));
            if (!prefix.empty()) name = prefix + "/" + name;
        }
        auto size = octal(header, 124, 12);
        auto mode = octal(header, 100, 8);
        if (!size || !mode) refuse(name, "has a damaged header");
        at += kBlock;
        std::uint64_t padded = (*size + kBlock - 1) / kBlock * kBlock;
        if (*size > archive.size() || padded > archive.size() - at) {
            refuse(name, "ends before its contents do");
        }
        std::span<const std::uint8_t> contents(archive.data() + at, *size);
        at += padded;

        fs::path relative = safeRelative(name);
        ensureNoLinkOnTheWay(destination, relative, name);
        char type = static_cast<char>(header[156]);
        switch (type) {
            case '0':
            case '\0':
                writeRegular(destination / relative, contents, *mode, name);
                break;
            case '5': {
                std::error_code ec;
                fs::create_directories(destination / relative, ec);
                if (ec) refuse(name, "could not be made: " + ec.message());
                if (!fs::is_directory(fs::symlink_status(destination / relative))) {
                    refuse(name, "appears twice");
                }
                break;
            }
            case '2':
                makeLink(destination, relative, std::string(fieldText(header, 157, 100)), name);
                break;
            case '1':
                refuse(name, "is a hard link, which updates do not carry");
            default:
                refuse(name,
                       std::string("is of a kind updates do not carry (type '") + type + "')");
        }
    }
}

}  // namespace tw::platform::update

#include "platform/defaults/UserDefaults.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/fs/MoveAside.hpp"
#include "platform/fs/UserFolders.hpp"
#include "platform/json/BoundedJson.hpp"
#include "platform/log/Log.hpp"

namespace tw::platform::defaults {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const log::Logger& defaultsLog() {
    static const log::Logger logger("platform", "defaults");
    return logger;
}

std::string inQuotes(std::string_view text) {
    return "\u201c" + std::string(text) + "\u201d";
}
std::string inQuotes(const fs::path& path) {
    return inQuotes(std::string_view(path.native()));
}
std::string inQuotes(const std::string& text) {
    return inQuotes(std::string_view(text));
}

std::string errnoText(int error) {
    return std::strerror(error);
}

// --- the stored form of one value: a one-key object naming its kind ---
// {"data": "<base64>"}, {"string": "…"}, {"integer": 5}, {"real": 0.5}, {"boolean": true},
// {"date": <seconds since 2001-01-01 UTC>}, {"array": [...]}, {"dictionary": {...}}

std::string base64(const Value::Data& bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(std::strlen(out.c_str()));
    return out;
}

std::optional<Value::Data> fromBase64(const std::string& text) {
    Value::Data bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

Json encodeValue(const Value& value) {
    const std::string kind(kindName(value.kind()));
    Json payload;
    switch (value.kind()) {
        case Value::Kind::data:
            payload = base64(*value.get<Value::Data>());
            break;
        case Value::Kind::string:
            payload = *value.get<std::string>();
            break;
        case Value::Kind::integer:
            payload = *value.get<std::int64_t>();
            break;
        case Value::Kind::real:
            payload = *value.get<double>();
            break;
        case Value::Kind::boolean:
            payload = *value.get<bool>();
            break;
        case Value::Kind::date:
            payload = secondsSinceReferenceDate(*value.get<Date>());
            break;
        case Value::Kind::array: {
            payload = Json::array();
            for (const auto& item : *value.get<Value::Array>())
                payload.push_back(encodeValue(item));
            break;
        }
        case Value::Kind::dictionary: {
            payload = Json::object();
            for (const auto& [key, item] : *value.get<Value::Dictionary>())
                payload[key] = encodeValue(item);
            break;
        }
    }
    return Json{{kind, std::move(payload)}};
}

// None when the entry is not one this version can read.
std::optional<Value> decodeValue(const Json& entry) {
    if (!entry.is_object() || entry.size() != 1) return std::nullopt;
    const auto first = entry.begin();
    const auto kind = kValueKindNames.parse(first.key());
    if (!kind) return std::nullopt;
    const Json& payload = first.value();
    if (*kind == Value::Kind::data && payload.is_string()) {
        if (auto bytes = fromBase64(payload.get<std::string>()))
            return Value::data(std::move(*bytes));
    } else if (*kind == Value::Kind::string && payload.is_string()) {
        return Value::string(payload.get<std::string>());
    } else if (*kind == Value::Kind::integer && payload.is_number_integer()) {
        if (payload.is_number_unsigned() &&
            payload.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
            return std::nullopt;
        }
        return Value::integer(payload.get<std::int64_t>());
    } else if (*kind == Value::Kind::real && payload.is_number()) {
        return Value::real(payload.get<double>());
    } else if (*kind == Value::Kind::boolean && payload.is_boolean()) {
        return Value::boolean(payload.get<bool>());
    } else if (*kind == Value::Kind::date && payload.is_number()) {
        const double seconds = payload.get<double>();
        // The clock holds about 292 years either side of 1970.
        if (std::isfinite(seconds) && std::fabs(seconds) < 8.0e9) {
            return Value::date(dateFromReferenceSeconds(seconds));
        }
    } else if (*kind == Value::Kind::array && payload.is_array()) {
        Value::Array items;
        for (const auto& item : payload) {
            auto decoded = decodeValue(item);
            if (!decoded) return std::nullopt;
            items.push_back(std::move(*decoded));
        }
        return Value::array(std::move(items));
    } else if (*kind == Value::Kind::dictionary && payload.is_object()) {
        Value::Dictionary entries;
        for (const auto& [key, item] : payload.items()) {
            auto decoded = decodeValue(item);
            if (!decoded) return std::nullopt;
            entries.emplace(key, std::move(*decoded));
        }
        return Value::dictionary(std::move(entries));
    }
    return std::nullopt;
}

bool isUtf8(std::string_view text) {
    try {
        (void)Json(std::string(text)).dump();
        return true;
    } catch (const Json::type_error&) {
        return false;
    }
}

// Each level of arrays and dictionaries is two levels of the stored document (the kind's object
// and the payload), below the document and the entry's own object.
constexpr std::size_t kMaxValueNesting = (json::kMaxNestingDepth - 2) / 2;

void validateValue(std::string_view key, const Value& value, std::size_t depth = 0) {
    if ((value.kind() == Value::Kind::array || value.kind() == Value::Kind::dictionary) &&
        ++depth > kMaxValueNesting) {
        throw DefaultsError("The value for the key " + inQuotes(key) + " nests more than " +
                            std::to_string(kMaxValueNesting) + " levels deep.");
    }
    switch (value.kind()) {
        case Value::Kind::string:
            if (!isUtf8(*value.get<std::string>())) {
                throw DefaultsError("The text for the key " + inQuotes(key) +
                                    " is not valid UTF-8.");
            }
            break;
        case Value::Kind::real:
            if (!std::isfinite(*value.get<double>())) {
                throw DefaultsError("The number for the key " + inQuotes(key) + " is not finite.");
            }
            break;
        case Value::Kind::array:
            for (const auto& item : *value.get<Value::Array>()) validateValue(key, item, depth);
            break;
        case Value::Kind::dictionary:
            for (const auto& [inner, item] : *value.get<Value::Dictionary>()) {
                if (!isUtf8(inner)) {
                    throw DefaultsError("A dictionary key inside " + inQuotes(key) +
                                        " is not valid UTF-8.");
                }
                validateValue(key, item, depth);
            }
            break;
        default:
            break;
    }
}

// --- the document on disk ---

// Holds the domain's advisory lock while it lives. The lock file is never replaced, so every
// process locks the same file whatever happens to the document.
class DocumentLock {
  public:
    explicit DocumentLock(const fs::path& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        if (fd_ < 0) {
            throw DefaultsError("The preferences lock " + inQuotes(path) +
                                " could not be opened: " + errnoText(errno) + ".");
        }
        struct stat info {};
        if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
            ::close(fd_);
            throw DefaultsError("The preferences lock " + inQuotes(path) +
                                " could not be opened: it is not a regular file.");
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd_);
            throw DefaultsError("The preferences lock " + inQuotes(path) +
                                " could not be taken: " + errnoText(error) + ".");
        }
    }
    ~DocumentLock() { ::close(fd_); }  // closing releases the lock
    DocumentLock(const DocumentLock&) = delete;
    DocumentLock& operator=(const DocumentLock&) = delete;

  private:
    int fd_ = -1;
};

// Where the document stands on disk. Any change to it (a rewrite in place, a replacement, even
// one within the same second) moves at least one of these, so a reader that saw the same identity
// before may keep what it parsed then.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;
    std::int64_t changedSeconds = 0, changedNanoseconds = 0;

    static FileIdentity of(const struct stat& info) {
        return {info.st_dev,          info.st_ino,         info.st_size,        info.st_mtim.tv_sec,
                info.st_mtim.tv_nsec, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
    }
    bool operator==(const FileIdentity&) const = default;
};

struct Reading {
    enum class State { missing, ok, unreadable, failed };
    State state = State::missing;
    Json document = Json::object();  // ok: the entries by key
    std::string problem;             // unreadable or failed: why
    FileIdentity identity;           // ok: the file that was read
};

// The document opened for reading. It is opened without following a link (a link to /dev/zero
// would never end) and without waiting for a writer (a pipe would block for ever); anything but
// a regular file of at most kMaxDocumentBytes is unreadable. A folder in its place is left alone
// as a failure, as it always was: moving a folder of the user's is not ours to do.
struct OpenedDocument {
    Reading::State state = Reading::State::missing;
    int fd = -1;  // ok: open, the caller closes it
    struct stat info {};
    std::string problem;
};

std::string sizeLimitText() {
    return "it is larger than " + std::to_string(kMaxDocumentBytes / (1024 * 1024)) + " MB";
}

OpenedDocument openDocument(const fs::path& path) {
    OpenedDocument opened;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return opened;
        if (error == ELOOP || error == ENXIO) {
            // ELOOP: the name is a symbolic link; ENXIO: a socket, or a device that is not there.
            opened.state = Reading::State::unreadable;
            opened.problem = error == ELOOP ? "it is a symbolic link" : "it is not a regular file";
            return opened;
        }
        opened.state = Reading::State::failed;
        opened.problem = errnoText(error);
        return opened;
    }
    if (::fstat(fd, &opened.info) != 0) {
        opened.state = Reading::State::failed;
        opened.problem = errnoText(errno);
        ::close(fd);
        return opened;
    }
    if (S_ISDIR(opened.info.st_mode)) {
        opened.state = Reading::State::failed;
        opened.problem = errnoText(EISDIR);
    } else if (!S_ISREG(opened.info.st_mode)) {
        opened.state = Reading::State::unreadable;
        opened.problem = "it is not a regular file";
    } else if (static_cast<std::uint64_t>(opened.info.st_size) > kMaxDocumentBytes) {
        opened.state = Reading::State::unreadable;
        opened.problem = sizeLimitText();
    } else {
        opened.state = Reading::State::ok;
        opened.fd = fd;
        return opened;
    }
    ::close(fd);
    return opened;
}

// Reads and parses an opened document; closes `opened.fd`.
Reading readOpened(const OpenedDocument& opened) {
    Reading reading;
    reading.identity = FileIdentity::of(opened.info);
    std::string text;
    text.reserve(static_cast<std::size_t>(opened.info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(opened.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            reading.state = Reading::State::failed;
            reading.problem = errnoText(errno);
            ::close(opened.fd);
            return reading;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
        // It may have grown since it was measured.
        if (text.size() > kMaxDocumentBytes) {
            ::close(opened.fd);
            reading.state = Reading::State::unreadable;
            reading.problem = sizeLimitText();
            return reading;
        }
    }
    ::close(opened.fd);
    // Printing or decoding a value recurses once per level, so a document nested tens of
    // thousands deep would overflow the stack of whoever touched it next, at every start.
    if (json::nestsDeeperThan(text, json::kMaxNestingDepth)) {
        reading.state = Reading::State::unreadable;
        reading.problem =
            "it nests more than " + std::to_string(json::kMaxNestingDepth) + " levels deep";
        return reading;
    }
    try {
        reading.document = Json::parse(text);
    } catch (const Json::exception&) {
        reading.state = Reading::State::unreadable;
        reading.problem = text.empty() ? "it is empty" : "it is not JSON";
        return reading;
    }
    if (!reading.document.is_object()) {
        reading.state = Reading::State::unreadable;
        reading.problem = "it holds no object of keys";
        reading.document = Json::object();
        return reading;
    }
    reading.state = Reading::State::ok;
    return reading;
}

Reading readDocument(const fs::path& path) {
    OpenedDocument opened = openDocument(path);
    if (opened.state != Reading::State::ok) {
        Reading reading;
        reading.state = opened.state;
        reading.problem = std::move(opened.problem);
        return reading;
    }
    return readOpened(opened);
}

// Moves an unreadable document out of the way under a name no other file has. Call with the
// lock held.
fs::path moveAside(const fs::path& document, const std::string& problem) {
    const std::optional<fs::path> target = platform::moveAside(document, ".unreadable-");
    if (!target) {
        throw DefaultsError("The unreadable preferences document " + inQuotes(document) +
                            " could not be moved aside: " + errnoText(errno) + ".");
    }
    defaultsLog().error("The preferences document " + inQuotes(document) + " could not be read (" +
                        problem + "); it was moved to " + inQuotes(*target) +
                        " and the preferences start empty.");
    return *target;
}

// 0, or the errno of the failure.
int writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return 0;
}

// Replaces the document with `text`: a full copy is written and flushed beside it, renamed over
// it, and the folder flushed, so the document is always the old or the new one. Call with the
// lock held; the temporary name is then the lock holder's alone.
void replaceDocument(const fs::path& document, const std::string& text) {
    const fs::path temporary = document.string() + ".tmp";
    auto fail = [&](int error) -> DefaultsError {
        ::unlink(temporary.c_str());
        return DefaultsError("The preferences could not be saved to " + inQuotes(document) + ": " +
                             errnoText(error) + ".");
    };
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) throw fail(errno);
    int error = writeAll(fd, text);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        throw fail(error);
    }
    if (::close(fd) != 0) throw fail(errno);
    if (::rename(temporary.c_str(), document.c_str()) != 0) throw fail(errno);
    const int folder = ::open(document.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0 || ::fsync(folder) != 0) {
        const int error = errno;
        if (folder >= 0) ::close(folder);
        throw DefaultsError("The preferences were saved to " + inQuotes(document) +
                            ", but their folder could not be flushed: " + errnoText(error) + ".");
    }
    ::close(folder);
}

// Reads the document for a change under the lock: an unreadable one is moved aside and the
// change starts from nothing; one that cannot be read at all stops the change.
Json documentForChange(const fs::path& document) {
    Reading reading = readDocument(document);
    switch (reading.state) {
        case Reading::State::missing:
        case Reading::State::ok:
            return std::move(reading.document);
        case Reading::State::unreadable:
            moveAside(document, reading.problem);
            return Json::object();
        case Reading::State::failed:
            throw DefaultsError("The preferences document " + inQuotes(document) +
                                " could not be read: " + reading.problem + ".");
    }
    return Json::object();
}

// Applies one change (a new entry, or none to remove the key) to the document, unless it changes
// nothing.
void changeEntry(const fs::path& folder, const fs::path& document, const fs::path& lockPath,
                 const std::string& key, const std::optional<Json>& entry) {
    try {
        createDirectories(folder);
    } catch (const Error& e) {
        throw DefaultsError(e.what());
    }
    DocumentLock lock(lockPath);
    Json contents = documentForChange(document);
    auto found = contents.find(key);
    if (entry) {
        if (found != contents.end() && *found == *entry) return;
        contents[key] = *entry;
    } else {
        if (found == contents.end()) return;
        contents.erase(found);
    }
    std::string text = contents.dump() + "\n";
    // A document the next read would refuse must never be written: it would be moved aside with
    // every other key in it.
    if (text.size() > kMaxDocumentBytes) {
        throw DefaultsError("The preferences could not be saved to " + inQuotes(document) +
                            ": they would be larger than " +
                            std::to_string(kMaxDocumentBytes / (1024 * 1024)) + " MB.");
    }
    replaceDocument(document, text);
}

}  // namespace

void validate(std::string_view key, const Value& value) {
    if (!isUtf8(key)) throw DefaultsError("A preference key is not valid UTF-8.");
    validateValue(key, value);
}

// --- file-backed ---

FileUserDefaults::FileUserDefaults(std::string domain)
    : FileUserDefaults(domain, userConfigurationDirectory()) {}

FileUserDefaults::FileUserDefaults(std::string domain, fs::path folder)
    : domain_(std::move(domain)), folder_(std::move(folder)) {
    if (domain_.empty() || domain_ == "." || domain_ == ".." ||
        domain_.find('/') != std::string::npos || domain_.find('\0') != std::string::npos) {
        throw DefaultsError("The preferences domain " + inQuotes(domain_) +
                            " is not a plain name.");
    }
    document_ = folder_ / (domain_ + ".json");
    lock_ = folder_ / (domain_ + ".json.lock");
}

// The last document read, kept while the file stays the same one.
struct FileUserDefaults::Cache {
    FileIdentity identity;
    Json document;
};

FileUserDefaults::~FileUserDefaults() = default;

std::optional<Value> FileUserDefaults::object(std::string_view key) const {
    std::lock_guard guard(cacheMutex_);
    OpenedDocument opened = openDocument(document_);
    Reading reading;
    if (opened.state == Reading::State::ok) {
        if (cache_ && cache_->identity == FileIdentity::of(opened.info)) {
            ::close(opened.fd);
            return entry(cache_->document, key);
        }
        reading = readOpened(opened);
    } else {
        reading.state = opened.state;
        reading.problem = std::move(opened.problem);
    }
    cache_.reset();
    if (reading.state == Reading::State::unreadable) {
        // Another process may have replaced it meanwhile; look again under the lock before
        // moving anything.
        try {
            DocumentLock lock(lock_);
            reading = readDocument(document_);
            if (reading.state == Reading::State::unreadable) {
                moveAside(document_, reading.problem);
                return std::nullopt;
            }
        } catch (const DefaultsError& e) {
            defaultsLog().error(e.what());
            return std::nullopt;
        }
    }
    if (reading.state == Reading::State::failed) {
        defaultsLog().error("The preferences document " + inQuotes(document_) +
                            " could not be read: " + reading.problem + ".");
        return std::nullopt;
    }
    if (reading.state != Reading::State::ok) return std::nullopt;
    cache_ = std::make_unique<Cache>(Cache{reading.identity, std::move(reading.document)});
    return entry(cache_->document, key);
}

std::optional<Value> FileUserDefaults::entry(const Json& document, std::string_view key) const {
    auto found = document.find(std::string(key));
    if (found == document.end()) return std::nullopt;
    auto value = decodeValue(*found);
    if (!value) {
        defaultsLog().notice("The preference " + inQuotes(key) + " in " + inQuotes(document_) +
                             " is of a form this version cannot read; it is left as it is.");
    }
    return value;
}

void FileUserDefaults::set(std::string_view key, const Value& value) {
    validate(key, value);
    changeEntry(folder_, document_, lock_, std::string(key), encodeValue(value));
}

void FileUserDefaults::remove(std::string_view key) {
    if (!isUtf8(key)) throw DefaultsError("A preference key is not valid UTF-8.");
    changeEntry(folder_, document_, lock_, std::string(key), std::nullopt);
}

// --- falling back to memory ---

MemoryFallbackUserDefaults::MemoryFallbackUserDefaults(UserDefaults& inner, Report report)
    : inner_(inner), report_(std::move(report)) {}

std::optional<Value> MemoryFallbackUserDefaults::object(std::string_view key) const {
    {
        std::lock_guard lock(mutex_);
        auto found = changes_.find(key);
        if (found != changes_.end()) return found->second;
    }
    return inner_.object(key);
}

void MemoryFallbackUserDefaults::set(std::string_view key, const Value& value) {
    // A value that can never be stored is the caller's mistake, not the document's.
    validate(key, value);
    if (!inMemory()) {
        try {
            inner_.set(key, value);
            return;
        } catch (const DefaultsError& e) {
            const std::string refusal = e.what();
            keep(key, value, &refusal);
            return;
        }
    }
    keep(key, value, nullptr);
}

void MemoryFallbackUserDefaults::remove(std::string_view key) {
    if (!isUtf8(key)) throw DefaultsError("A preference key is not valid UTF-8.");
    if (!inMemory()) {
        try {
            inner_.remove(key);
            return;
        } catch (const DefaultsError& e) {
            const std::string refusal = e.what();
            keep(key, std::nullopt, &refusal);
            return;
        }
    }
    keep(key, std::nullopt, nullptr);
}

bool MemoryFallbackUserDefaults::inMemory() const {
    std::lock_guard lock(mutex_);
    return inMemory_;
}

void MemoryFallbackUserDefaults::keep(std::string_view key, std::optional<Value> value,
                                      const std::string* refusal) {
    bool switched = false;
    {
        std::lock_guard lock(mutex_);
        changes_.insert_or_assign(std::string(key), std::move(value));
        switched = !inMemory_;
        inMemory_ = true;
    }
    if (switched && report_) report_(refusal ? *refusal : std::string());
}

// --- in memory ---

std::optional<Value> InMemoryUserDefaults::object(std::string_view key) const {
    std::lock_guard lock(mutex_);
    auto found = values_.find(key);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

void InMemoryUserDefaults::set(std::string_view key, const Value& value) {
    validate(key, value);
    std::lock_guard lock(mutex_);
    if (failure_) throw DefaultsError(*failure_);
    auto found = values_.find(key);
    if (found != values_.end() && found->second == value) return;
    values_.insert_or_assign(std::string(key), value);
    ++writes_;
}

void InMemoryUserDefaults::remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    if (failure_) throw DefaultsError(*failure_);
    auto found = values_.find(key);
    if (found == values_.end()) return;
    values_.erase(found);
    ++writes_;
}

void InMemoryUserDefaults::failWrites(std::optional<std::string> sentence) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(sentence);
}

int InMemoryUserDefaults::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

std::map<std::string, Value> InMemoryUserDefaults::contents() const {
    std::lock_guard lock(mutex_);
    return {values_.begin(), values_.end()};
}

}  // namespace tw::platform::defaults

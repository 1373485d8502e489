#pragma once

// Stand-in for the user's defaults: values by key in one domain (the application's identifier),
// each keeping its property-list kind. The application keeps its settings here; there is no
// other configuration file.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Error.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/time/Date.hpp"
#include "platform/util/EnumNames.hpp"

namespace tw::platform::defaults {

// A value that cannot be stored (text that is not UTF-8, a number that is not finite), or a
// document that could not be written; the sentence says which and why.
class DefaultsError : public Error {
  public:
    using Error::Error;
};

// One property-list value. Data keeps its exact bytes, whatever they are.
class Value {
  public:
    using Data = std::vector<std::uint8_t>;
    using Array = std::vector<Value>;
    using Dictionary = std::map<std::string, Value>;

    enum class Kind { data, string, integer, real, boolean, date, array, dictionary };

    static Value data(Data bytes) {
        return Value(Storage(std::in_place_index<0>, std::move(bytes)));
    }
    static Value data(std::string_view bytes) { return data(Data(bytes.begin(), bytes.end())); }
    static Value string(std::string text) {
        return Value(Storage(std::in_place_index<1>, std::move(text)));
    }
    static Value integer(std::int64_t number) {
        return Value(Storage(std::in_place_index<2>, number));
    }
    static Value real(double number) { return Value(Storage(std::in_place_index<3>, number)); }
    static Value boolean(bool flag) { return Value(Storage(std::in_place_index<4>, flag)); }
    static Value date(Date moment) { return Value(Storage(std::in_place_index<5>, moment)); }
    static Value array(Array items) {
        return Value(Storage(std::in_place_index<6>, std::move(items)));
    }
    static Value dictionary(Dictionary entries) {
        return Value(Storage(std::in_place_index<7>, std::move(entries)));
    }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }

    // The payload when the value is of that kind (Data, std::string, std::int64_t, double, bool,
    // Date, Array or Dictionary), else null.
    template <class T>
    const T* get() const {
        return std::get_if<T>(&storage_);
    }

    bool operator==(const Value&) const = default;

  private:
    using Storage =
        std::variant<Data, std::string, std::int64_t, double, bool, Date, Array, Dictionary>;
    explicit Value(Storage storage) : storage_(std::move(storage)) {}

    Storage storage_;
};

// The kinds' names, which are also the keys of their stored entries.
inline constexpr auto kValueKindNames = enumNames<Value::Kind>({
    {Value::Kind::data, "data"},
    {Value::Kind::string, "string"},
    {Value::Kind::integer, "integer"},
    {Value::Kind::real, "real"},
    {Value::Kind::boolean, "boolean"},
    {Value::Kind::date, "date"},
    {Value::Kind::array, "array"},
    {Value::Kind::dictionary, "dictionary"},
});
constexpr std::string_view kindName(Value::Kind kind) {
    return kValueKindNames.name(kind);
}

// The largest preferences document that is read (and written): far above what the application
// keeps, far below what would make every read slow.
inline constexpr std::size_t kMaxDocumentBytes = 4 * 1024 * 1024;

// Throws DefaultsError when the key or the value cannot be stored: text (keys included) must be
// UTF-8, reals finite, and arrays and dictionaries nest at most 31 levels. Both implementations
// check the same way before anything is changed.
void validate(std::string_view key, const Value& value);

class UserDefaults {
  public:
    virtual ~UserDefaults() = default;

    // The value under the key; none when there is none. Never throws.
    virtual std::optional<Value> object(std::string_view key) const = 0;
    // Stores the value, replacing what was there. Throws DefaultsError when the value cannot be
    // stored or the change cannot be saved; what was stored before then stays.
    virtual void set(std::string_view key, const Value& value) = 0;
    // Removes the key (nothing happens when it is absent). Throws DefaultsError when the change
    // cannot be saved.
    virtual void remove(std::string_view key) = 0;

    // The value when it is of that kind; none when absent or of another kind.
    std::optional<Value::Data> data(std::string_view key) const { return as<Value::Data>(key); }
    std::optional<std::string> string(std::string_view key) const { return as<std::string>(key); }
    std::optional<std::int64_t> integer(std::string_view key) const {
        return as<std::int64_t>(key);
    }
    std::optional<double> real(std::string_view key) const { return as<double>(key); }
    std::optional<bool> boolean(std::string_view key) const { return as<bool>(key); }
    std::optional<Date> date(std::string_view key) const { return as<Date>(key); }
    std::optional<Value::Dictionary> dictionary(std::string_view key) const {
        return as<Value::Dictionary>(key);
    }

  private:
    template <class T>
    std::optional<T> as(std::string_view key) const {
        auto value = object(key);
        if (!value) return std::nullopt;
        if (const T* payload = value->get<T>()) return *payload;
        return std::nullopt;
    }
};

// The defaults of one domain kept in one JSON document, "<domain>.json" in the user's
// configuration folder. Every process that opens the same domain shares it:
// - a change re-reads the document under an advisory lock ("<domain>.json.lock"), changes its
//   one key and replaces the document with a fully written and flushed copy (rename, then the
//   folder is flushed), so writers in different processes never lose each other's keys and a
//   crash leaves either the old or the new document;
// - a document that cannot be understood is moved aside ("<domain>.json.unreadable-<time>"),
//   logged, and the domain starts empty; it is never overwritten. That includes anything but a
//   regular file (a link, a pipe: the name is moved, never what it leads to), a document larger
//   than kMaxDocumentBytes and one nested deeper than the bounded JSON reader allows;
// - the parsed document is kept and parsed again only when the file changed (its identity,
//   size, and modification and change times to the nanosecond);
// - an entry this version cannot read (an unknown kind) reads as absent and is kept as it is.
class FileUserDefaults final : public UserDefaults {
  public:
    // Throws DefaultsError for a domain that is no plain file name, and tw::Error when the
    // configuration folder cannot be found.
    explicit FileUserDefaults(std::string domain);
    FileUserDefaults(std::string domain, std::filesystem::path folder);
    ~FileUserDefaults() override;

    std::optional<Value> object(std::string_view key) const override;
    void set(std::string_view key, const Value& value) override;
    void remove(std::string_view key) override;

    const std::filesystem::path& documentPath() const { return document_; }

  private:
    struct Cache;
    std::optional<Value> entry(const nlohmann::json& document, std::string_view key) const;

    std::string domain_;
    std::filesystem::path folder_;
    std::filesystem::path document_;
    std::filesystem::path lock_;
    mutable std::mutex cacheMutex_;
    mutable std::unique_ptr<Cache> cache_;
};

// Defaults that stay usable when their document cannot be changed (a folder where the lock
// belongs, a configuration folder that is read-only, a full disk). Changes go to `inner` until it
// first refuses one; from then on, for the rest of this object's life, every change is kept in
// memory instead and reads of changed keys are answered from there (other keys still from
// `inner`). `report` hears of the switch once, with the refusal's sentence. Values that can
// never be stored (see `validate`) are still refused with DefaultsError; nothing else throws.
class MemoryFallbackUserDefaults final : public UserDefaults {
  public:
    using Report = std::function<void(const std::string& sentence)>;

    MemoryFallbackUserDefaults(UserDefaults& inner, Report report);

    std::optional<Value> object(std::string_view key) const override;
    void set(std::string_view key, const Value& value) override;
    void remove(std::string_view key) override;

    // True once changes are kept in memory.
    bool inMemory() const;

  private:
    // Keeps the change in memory; switches (and reports) when that is new.
    void keep(std::string_view key, std::optional<Value> value, const std::string* refusal);

    UserDefaults& inner_;
    Report report_;
    mutable std::mutex mutex_;
    bool inMemory_ = false;
    // Changed keys: the value, or none for a removed key.
    std::map<std::string, std::optional<Value>, std::less<>> changes_;
};

// Defaults held in memory: what the application keeps when its defaults file cannot be opened,
// and the tests' defaults. Writes can be made to fail, and they are counted.
class InMemoryUserDefaults final : public UserDefaults {
  public:
    std::optional<Value> object(std::string_view key) const override;
    void set(std::string_view key, const Value& value) override;
    void remove(std::string_view key) override;

    // Every later set and remove throws DefaultsError with this sentence (none: they work again).
    void failWrites(std::optional<std::string> sentence);
    // The number of set and remove calls that changed something.
    int writes() const;
    std::map<std::string, Value> contents() const;

  private:
    mutable std::mutex mutex_;
    std::map<std::string, Value, std::less<>> values_;
    std::optional<std::string> failure_;
    int writes_ = 0;
};

}  // namespace tw::platform::defaults

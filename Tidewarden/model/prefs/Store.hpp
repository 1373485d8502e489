#pragma once

// The application's settings and state, kept as compact JSON documents (data values) in the
// user's defaults. Loading is tolerant: the stored object's top-level keys are laid over the JSON
// of the default value, so keys added by later versions take their defaults; a value that still
// cannot be decoded loads as the default.
//
// A value this version cannot read is not left to be overwritten by the next save of its key: it
// is first copied under "<key>.unreadable" and logged, so that one task written by a newer version
// does not cost the user every other task, and going back to that version can still recover it.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/charge/ControllerState.hpp"
#include "core/json/Json.hpp"
#include "core/schedule/ScheduledTask.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/time/Date.hpp"

namespace tw::model {

// How one stored type becomes JSON and back. `decode` is strict and throws DecodingError (or a
// JSON exception) on anything it cannot read.
template <class T>
struct StoreCoding;

template <>
struct StoreCoding<core::ChargeSettings> {
    static core::json::Json encode(const core::ChargeSettings& value);
    static core::ChargeSettings decode(const core::json::Json& json);
};
template <>
struct StoreCoding<core::ControllerState> {
    static core::json::Json encode(const core::ControllerState& value);
    static core::ControllerState decode(const core::json::Json& json);
};
template <>
struct StoreCoding<AppPreferences> {
    static core::json::Json encode(const AppPreferences& value);
    static AppPreferences decode(const core::json::Json& json);
};
template <>
struct StoreCoding<std::vector<core::ScheduledTask>> {
    static core::json::Json encode(const std::vector<core::ScheduledTask>& value);
    static std::vector<core::ScheduledTask> decode(const core::json::Json& json);
};
template <>
struct StoreCoding<std::vector<core::TaskHistoryEntry>> {
    static core::json::Json encode(const std::vector<core::TaskHistoryEntry>& value);
    static std::vector<core::TaskHistoryEntry> decode(const core::json::Json& json);
};
// A bare date: a JSON number of seconds since 2001-01-01 UTC.
template <>
struct StoreCoding<Date> {
    static core::json::Json encode(const Date& value);
    static Date decode(const core::json::Json& json);
};

class Store {
  public:
    using Data = platform::defaults::Value::Data;

    explicit Store(platform::defaults::UserDefaults& defaults) : defaults_(defaults) {}

    platform::defaults::UserDefaults& defaults() const { return defaults_; }

    // Encodes the value and stores the bytes under the key, replacing what was there. A value
    // that cannot be encoded (a number that is not finite, text that is not UTF-8) writes
    // nothing; neither that nor a failed write reaches the caller, both are logged.
    template <class T>
    void save(const T& value, std::string_view key) {
        std::optional<core::json::Json> json;
        try {
            json = StoreCoding<T>::encode(value);
        } catch (const std::exception& e) {
            logEncodingFailure(key, e.what());
            return;
        }
        saveJson(*json, key);
    }
    void savePreferences(const AppPreferences& preferences, std::string_view key) {
        save(preferences, key);
    }
    void saveTasks(const std::vector<core::ScheduledTask>& tasks, std::string_view key) {
        save(tasks, key);
    }
    void saveTaskHistory(const std::vector<core::TaskHistoryEntry>& entries, std::string_view key) {
        save(entries, key);
    }

    // The stored value, else `defaultValue`. Never fails and never writes the key itself; when
    // something is stored but cannot be read, it is copied under "<key>.unreadable" first.
    template <class T>
    T load(std::string_view key, const T& defaultValue) {
        auto stored = defaults_.object(key);
        if (!stored) return defaultValue;
        if (const Data* bytes = stored->get<Data>()) {
            if (auto parsed = parse(*bytes)) {
                auto loaded = core::json::decodeTolerant<T>(
                    *parsed, StoreCoding<T>::encode(defaultValue), &StoreCoding<T>::decode);
                if (loaded) return std::move(*loaded);
            }
        }
        keepUnreadable(key, *stored);
        return defaultValue;
    }

    // The first step of the tolerant decoding `load` does: the stored object's top-level keys laid
    // over the default's JSON object (one level deep, the stored value winning, keys only the
    // stored object has kept) and decoded. None unless both are JSON objects and the result
    // decodes.
    template <class T>
    static std::optional<T> mergedDecode(std::span<const std::uint8_t> stored,
                                         const T& defaultValue) {
        try {
            core::json::Json merged = StoreCoding<T>::encode(defaultValue);
            if (!merged.is_object()) return std::nullopt;
            auto parsed = parse(stored);
            if (!parsed || !parsed->is_object()) return std::nullopt;
            for (auto it = parsed->begin(); it != parsed->end(); ++it)
                merged[it.key()] = it.value();
            return StoreCoding<T>::decode(merged);
        } catch (const DecodingError&) {
        } catch (const core::json::Json::exception&) {
        }
        return std::nullopt;
    }

  private:
    // None for bytes that are not JSON text.
    static std::optional<core::json::Json> parse(std::span<const std::uint8_t> bytes);
    void saveJson(const core::json::Json& json, std::string_view key);
    void keepUnreadable(std::string_view key, const platform::defaults::Value& stored);
    static void logEncodingFailure(std::string_view key, std::string_view reason);

    platform::defaults::UserDefaults& defaults_;
};

// The application's data folder: "Tidewarden" in the user's Application Support folder. Worked
// out once per process, when first asked, and created then with its parents; a failure to create
// it is ignored (the history database then fails to open and the application runs without it).
const std::filesystem::path& applicationSupportDirectory();

}  // namespace tw::model

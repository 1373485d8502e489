/*
 * Moves typed values between the model and the user's defaults as JSON text. A save goes from a
 * StoreCoding encode to saveJson, which checks the JSON, turns it into text and writes it; a load
 * goes through parse and a decode, and calls keepUnreadable when the stored value yields nothing.
 * Failed writes and failed copies end in the log, not with the caller. The application's data
 * folder is also found and created here, on first use.
 */
#include "Tidewarden/model/prefs/Store.hpp"

#include <cmath>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "platform/fs/UserFolders.hpp"
#include "platform/log/Log.hpp"
#include "shared/HelperConstants.hpp"

namespace tw::model {

using core::json::Json;
using platform::defaults::Value;

namespace {

const platform::log::Logger& storeLog() {
    static const platform::log::Logger logger(
        std::string(shared::HelperConstants::appBundleIdentifier), "store");
    return logger;
}

std::string inQuotes(std::string_view text) {
    return "\u201c" + std::string(text) + "\u201d";
}

// A number JSON cannot carry, anywhere in the value.
bool holdsNonFiniteNumber(const Json& json) {
    // Arrays and objects are searched to any depth, an object by its values; text, integers,
    // booleans and null give false. {"a": [1, NaN]} goes from object to array to NaN and returns
    // true there.
    if (json.is_number_float()) return !std::isfinite(json.get<double>());
    if (json.is_structured()) {
        for (const auto& item : json) {
            if (holdsNonFiniteNumber(item)) return true;
        }
    }
    return false;
}

}  // namespace

Json StoreCoding<core::ChargeSettings>::encode(const core::ChargeSettings& value) {
    return core::toJson(value);
}
core::ChargeSettings StoreCoding<core::ChargeSettings>::decode(const Json& json) {
    return core::chargeSettingsFromJson(json);
}

Json StoreCoding<core::ControllerState>::encode(const core::ControllerState& value) {
    return core::toJson(value);
}
core::ControllerState StoreCoding<core::ControllerState>::decode(const Json& json) {
    return core::controllerStateFromJson(json);
}

Json StoreCoding<AppPreferences>::encode(const AppPreferences& value) {
    return toJson(value);
}
AppPreferences StoreCoding<AppPreferences>::decode(const Json& json) {
    return appPreferencesFromJson(json);
}

Json StoreCoding<std::vector<core::ScheduledTask>>::encode(
    const std::vector<core::ScheduledTask>& value) {
    return core::toJson(value);
}
std::vector<core::ScheduledTask> StoreCoding<std::vector<core::ScheduledTask>>::decode(
    const Json& json) {
    return core::scheduledTasksFromJson(json);
}

Json StoreCoding<std::vector<core::TaskHistoryEntry>>::encode(
    const std::vector<core::TaskHistoryEntry>& value) {
    return core::toJson(value);
}
std::vector<core::TaskHistoryEntry> StoreCoding<std::vector<core::TaskHistoryEntry>>::decode(
    const Json& json) {
    return core::taskHistoryFromJson(json);
}

// A bare date becomes a number, not an object, so mergedDecode gives none for it: there are no
// keys to lay over the default's.
Json StoreCoding<Date>::encode(const Date& value) {
    return core::json::encodeDate(value);
}
Date StoreCoding<Date>::decode(const Json& json) {
    return core::json::decodeDate(json);
}

std::optional<Json> Store::parse(std::span<const std::uint8_t> bytes) {
    // Only DecodingError becomes none; any other exception passes to the caller.
    try {
        return core::json::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void Store::saveJson(const Json& json, std::string_view key) {
    // Must come before dump(), which writes NaN or infinity as null without throwing: the save
    // would appear to succeed and the number would be lost.
    if (holdsNonFiniteNumber(json)) {
        logEncodingFailure(key, "it holds a number that is not finite");
        return;
    }
    std::string text;
    try {
        text = json.dump();
    } catch (const Json::exception&) {
        logEncodingFailure(key, "it holds text that is not UTF-8");
        return;
    }
    try {
        // Written as data because load decodes only that kind; a plain string would be treated as
        // unreadable at the next load.
        defaults_.set(key, Value::data(text));
    } catch (const platform::defaults::DefaultsError& e) {
        storeLog().error("Saving " + inQuotes(key) + " failed: " + e.what());
    }
}

// load calls this before it returns the default, so the copy is attempted before the caller can
// save over the key. Each key has one backup: a different unreadable value replaces the earlier
// copy. The original key is not touched here.
void Store::keepUnreadable(std::string_view key, const Value& stored) {
    const std::string backupKey = std::string(key) + std::string(PreferenceKey::unreadableSuffix);
    std::string what = "a " + std::string(platform::defaults::kindName(stored.kind())) + " value";
    if (const Data* bytes = stored.get<Data>())
        what = std::to_string(bytes->size()) + " bytes of data";
    // The same value kept at an earlier start needs no second write.
    if (defaults_.object(backupKey) == stored) {
        storeLog().error("The stored " + inQuotes(key) + " still cannot be read (" + what +
                         "); it loads as its default, and a copy is kept under " +
                         inQuotes(backupKey) + ".");
        return;
    }
    try {
        defaults_.set(backupKey, stored);
        storeLog().error("The stored " + inQuotes(key) + " cannot be read (" + what +
                         "); it loads as its default and was copied to " + inQuotes(backupKey) +
                         " before anything overwrites it.");
    } catch (const platform::defaults::DefaultsError& e) {
        storeLog().error("The stored " + inQuotes(key) + " cannot be read (" + what +
                         ") and could not be copied to " + inQuotes(backupKey) + ": " + e.what() +
                         " The next save of " + inQuotes(key) + " replaces it.");
    }
}

void Store::logEncodingFailure(std::string_view key, std::string_view reason) {
    storeLog().error("Nothing was saved under " + inQuotes(key) +
                     " because the value could not be encoded: " + std::string(reason) + ".");
}

const std::filesystem::path& applicationSupportDirectory() {
    // The lambda runs once, so a folder that could not be created is not tried again in this
    // process, and its path is returned all the same. An exception from outside the try would
    // leave the static unset, and the next call would start over.
    static const std::filesystem::path folder = [] {
        auto path = platform::applicationDataDirectory();
        try {
            platform::createDirectories(path);
        } catch (const platform::UserFolderError&) {
            // Ignored on purpose: the history database then fails to open, which the model
            // already handles by running without history.
        }
        return path;
    }();
    return folder;
}

}  // namespace tw::model

/*
 * Saves and loads typed values through a Store laid over an in-memory defaults object, then looks
 * at the raw stored values, the write count and the captured log to see what each operation really
 * did. A load gives back the decoded value or the default passed to it; when stored data is
 * unusable, it also copies that data under a second key. Saves write JSON data, and a failed save
 * is logged while the older value stays. Most tests share the fixture's one Store, but the table
 * of load cases builds a new one per row so that copies and counts do not mix. The last two tests
 * check the merging decoder and the support folder directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/model/prefs/Store.hpp"
#include "platform/log/Log.hpp"

namespace tw::model {
namespace {

using core::ChargeMode;
using core::ChargeSettings;
using core::ControllerState;
using core::ScheduledTask;
using core::TaskHistoryEntry;
using core::json::Json;
using platform::defaults::InMemoryUserDefaults;
using platform::defaults::Value;
namespace Key = PreferenceKey;

// Fixed ids let two separately built tasks or history entries compare equal. The parse result is
// dereferenced unchecked, so the text must stay a valid UUID.
const core::Uuid kTaskId = *core::Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const core::Uuid kEntryId = *core::Uuid::parse("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
// Also passed as the default for date loads, so a result equal to kNow means the fallback was
// taken. Stored test dates must therefore differ from it.
const Date kNow = dateFromReferenceSeconds(789'000'000.0);

// Tasks built here share one id and differ only in name, so comparing two lists tells them apart
// by name alone.
ScheduledTask task(std::string name) {
    return ScheduledTask{kTaskId,
                         std::move(name),
                         core::TaskAction::setLimit(80),
                         7,
                         30,
                         dateFromReferenceSeconds(788'000'000.0),
                         core::RepeatRule::weekly({7, 1}),
                         true,
                         std::nullopt};
}

// Spells out the suffix independently of Store, so a change of the backup key's name shows up as a
// test failure.
std::string backupKey(std::string_view key) {
    return std::string(key) + ".unreadable";
}

// The defaults are declared before the store because the store is constructed from them. Tests
// reach around the store through the defaults to plant raw values and to read what was written.
class StoreTest : public ::testing::Test {
  protected:
    void storeText(std::string_view key, std::string_view text) {
        defaults.set(key, Value::data(text));
    }

    // Gives the exact stored bytes as text, or nullopt when the defaults return no data for the
    // key.
    std::optional<std::string> storedText(std::string_view key) const {
        auto data = defaults.data(key);
        if (!data) return std::nullopt;
        return std::string(data->begin(), data->end());
    }

    // For tests that care about the content of the saved document rather than its exact bytes.
    std::optional<Json> storedJson(std::string_view key) const {
        auto text = storedText(key);
        if (!text) return std::nullopt;
        return Json::parse(*text);
    }

    InMemoryUserDefaults defaults;
    Store store{defaults};
    platform::log::Capture log;
};

// With nothing stored, each load returns the default it was given. Zero writes means that a
// missing value is not treated as unreadable and leaves no copy behind.
TEST_F(StoreTest, AFirstStartLoadsEveryDefaultAndWritesNothing) {
    EXPECT_EQ(store.load(Key::chargeSettings, ChargeSettings{}), ChargeSettings{});
    EXPECT_EQ(store.load(Key::controllerState, ControllerState{}), ControllerState{});
    EXPECT_EQ(store.load(Key::preferences, AppPreferences{}), AppPreferences{});
    EXPECT_TRUE(store.load(Key::scheduledTasks, std::vector<ScheduledTask>{}).empty());
    EXPECT_TRUE(store.load(Key::taskHistory, std::vector<TaskHistoryEntry>{}).empty());
    EXPECT_EQ(store.load(Key::lastScheduleCheck, kNow), kNow);
    EXPECT_EQ(defaults.writes(), 0);
}

// How stored values from older, newer or foreign writers load. A value that falls back to the
// default is copied, as it was, under "<key>.unreadable"; nothing else is ever written by a load.
TEST_F(StoreTest, StoredValuesLoadTolerantlyOrFallBackWholeWithACopyKept) {
    // heatPaused is left at its default here. The first case omits that key and the second stores
    // it as false, and both must load equal to this value.
    ControllerState holding;
    holding.mode = ChargeMode::topUp();
    holding.sailingHold = true;
    holding.holdLimit = 80;
    // The first task is readable and only the second has an action this version does not know, so
    // a single element decides the fate of the whole list.
    Json newerTasks = core::toJson(std::vector<ScheduledTask>{task("Weekend")});
    newerTasks.push_back(core::toJson(task("Night")));
    newerTasks[1]["action"] = Json::parse(R"({"chargeTo": {"level": 90}})");

    // Each check makes its own load call because the value type differs from row to row. fallsBack
    // says whether a copy under the backup key, and exactly one extra write, is expected.
    struct Case {
        std::string label;
        std::string_view key;
        Value stored;
        std::function<void(Store&)> check;
        bool fallsBack;
    };
    const std::vector<Case> cases = {
        {"a key added later takes its default, the others are kept", Key::controllerState,
         Value::data(
             std::string_view(R"({"mode": {"topUp": {}}, "sailingHold": true, "holdLimit": 80})")),
         [&](Store& s) { EXPECT_EQ(s.load(Key::controllerState, ControllerState{}), holding); },
         false},
        {"an unknown extra key is passed over", Key::controllerState,
         Value::data(std::string_view(
             R"({"mode": {"topUp": {}}, "sailingHold": true, "holdLimit": 80, "heatPaused": false, "future": [1]})")),
         [&](Store& s) { EXPECT_EQ(s.load(Key::controllerState, ControllerState{}), holding); },
         false},
        {"a wrong type fails the whole value, not just its key", Key::controllerState,
         Value::data(std::string_view(R"({"mode": {"topUp": {}}, "sailingHold": "yes"})")),
         [](Store& s) {
             // The stored mode was readable on its own, yet it is dropped together with the bad
             // sailingHold: the result is the plain default, not a mix of both.
             EXPECT_EQ(s.load(Key::controllerState, ControllerState{}), ControllerState{});
         },
         true},
        {"a wrong type in settings whose every key is optional", Key::chargeSettings,
         Value::data(std::string_view(R"({"chargeLimit": "70", "sailingEnabled": true})")),
         [](Store& s) {
             EXPECT_EQ(s.load(Key::chargeSettings, ChargeSettings{}), ChargeSettings{});
         },
         true},
        {"a nested object is not merged: its missing key fails", Key::controllerState,
         Value::data(std::string_view(R"({"mode": {"discharge": {}}})")),
         [](Store& s) {
             // Defaults fill in missing keys at the top level only. The empty discharge object
             // lacks its own inner value, nothing supplies it, and so the whole state falls back.
             EXPECT_EQ(s.load(Key::controllerState, ControllerState{}), ControllerState{});
         },
         true},
        {"a stored array loads as it is", Key::scheduledTasks,
         Value::data(core::toJson(std::vector<ScheduledTask>{task("Weekend")}).dump()),
         [](Store& s) {
             EXPECT_EQ(s.load(Key::scheduledTasks, std::vector<ScheduledTask>{}),
                       std::vector<ScheduledTask>{task("Weekend")});
         },
         false},
        {"an array with one element of a newer version loads empty", Key::scheduledTasks,
         Value::data(newerTasks.dump()),
         [](Store& s) {
             // Weekend would decode by itself, but a list is not loaded in part: the unreadable
             // second task empties the result.
             EXPECT_TRUE(s.load(Key::scheduledTasks, std::vector<ScheduledTask>{}).empty());
         },
         true},
        {"an object where an array belongs is never merged", Key::taskHistory,
         Value::data(std::string_view(R"({"id": "0E984725-C51C-4BF4-9960-E1C80E27ABA0"})")),
         [](Store& s) {
             EXPECT_TRUE(s.load(Key::taskHistory, std::vector<TaskHistoryEntry>{}).empty());
         },
         true},
        {"a bare date number", Key::lastScheduleCheck, Value::data(std::string_view("788999999.5")),
         [](Store& s) {
             // The stored moment is half a second before kNow, so this cannot pass by returning
             // the default.
             EXPECT_EQ(s.load(Key::lastScheduleCheck, kNow),
                       dateFromReferenceSeconds(788'999'999.5));
         },
         false},
        {"a date stored as an object is not merged into the moment of loading",
         Key::lastScheduleCheck, Value::data(std::string_view(R"({"seconds": 788999999.5})")),
         [](Store& s) { EXPECT_EQ(s.load(Key::lastScheduleCheck, kNow), kNow); }, true},
        {"bytes that are not JSON", Key::chargeSettings,
         Value::data(std::string_view("\xff\xfe chargeLimit=80")),
         [](Store& s) {
             // The leading bytes are not valid UTF-8 either, so the copy has to keep raw bytes
             // rather than re-encoded text.
             EXPECT_EQ(s.load(Key::chargeSettings, ChargeSettings{}), ChargeSettings{});
         },
         true},
        {"text another program stored instead of data", Key::preferences,
         Value::string(R"({"menuBarStyle": "ring"})"),
         [](Store& s) { EXPECT_EQ(s.load(Key::preferences, AppPreferences{}), AppPreferences{}); },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A defaults object per case keeps a backup copy left by one row from being seen by
        // another row that uses the same key.
        InMemoryUserDefaults fresh;
        fresh.set(c.key, c.stored);
        // Read after the set above, so that planting the value is not counted as a write made by
        // the load.
        const int before = fresh.writes();
        Store s(fresh);
        c.check(s);
        EXPECT_EQ(fresh.object(c.key), c.stored)
            << "the stored value itself is never written by a load";
        if (c.fallsBack) {
            // Compares the whole value and not just its text, so a value stored as a string must
            // be copied as a string and not turned into data.
            EXPECT_EQ(fresh.object(backupKey(c.key)), c.stored);
            EXPECT_EQ(fresh.writes(), before + 1);
        } else {
            EXPECT_EQ(fresh.object(backupKey(c.key)), std::nullopt);
            EXPECT_EQ(fresh.writes(), before);
        }
    }
}

// Loading ignores the future key, and saving writes only what the typed state holds, so the key is
// gone afterwards. The unset holdLimit does not appear in the saved object either.
TEST_F(StoreTest, AnUnknownKeyDisappearsAtTheNextSave) {
    storeText(Key::controllerState,
              R"({"mode": {"normal": {}}, "sailingHold": false, "heatPaused": true, "future": 1})");
    auto state = store.load(Key::controllerState, ControllerState{});
    EXPECT_TRUE(state.heatPaused);
    store.save(state, Key::controllerState);
    EXPECT_EQ(storedJson(Key::controllerState),
              Json::parse(R"({"mode": {"normal": {}}, "sailingHold": false, "heatPaused": true})"));
}

// The fault this guards against: a task list with one task of a newer version loads empty, and the
// next save of the list would erase every task the user had.
TEST_F(StoreTest, ATaskListANewerVersionWroteSurvivesTheNextSaveAsACopy) {
    Json newer = core::toJson(std::vector<ScheduledTask>{task("Weekend")});
    Json future = core::toJson(task("Night"));
    future["action"] = Json::parse(R"({"chargeTo": {"level": 90, "by": "07:00"}})");
    newer.push_back(future);
    // Kept as text so that the copy can later be compared byte for byte with what was stored.
    const std::string original = newer.dump();
    storeText(Key::scheduledTasks, original);

    EXPECT_TRUE(store.load(Key::scheduledTasks, std::vector<ScheduledTask>{}).empty());
    EXPECT_TRUE(log.contains("\u201cscheduledTasks.unreadable\u201d")) << "the copy is logged";
    // A second start with the same data does not write the copy again.
    const int writes = defaults.writes();
    // The stored list is still unreadable, so this load falls back again, but the copy already
    // holds the same bytes and the write count stays put.
    EXPECT_TRUE(store.load(Key::scheduledTasks, std::vector<ScheduledTask>{}).empty());
    EXPECT_EQ(defaults.writes(), writes);

    store.saveTasks({task("Morning")}, Key::scheduledTasks);
    EXPECT_EQ(store.load(Key::scheduledTasks, std::vector<ScheduledTask>{}),
              std::vector<ScheduledTask>{task("Morning")});
    // The save replaced the list under its own key only; the copy still holds both tasks,
    // including the one with the unknown action.
    EXPECT_EQ(defaults.data(backupKey(Key::scheduledTasks)),
              Value::Data(original.begin(), original.end()));

    // A later unreadable value replaces the older copy.
    storeText(Key::scheduledTasks, "[{]");
    // These bytes differ from the existing copy, so this time the backup is written again. Just
    // one copy is kept per key.
    EXPECT_TRUE(store.load(Key::scheduledTasks, std::vector<ScheduledTask>{}).empty());
    EXPECT_EQ(storedText(backupKey(Key::scheduledTasks)), "[{]");
}

TEST_F(StoreTest, ACopyThatCannotBeWrittenIsLoggedAndTheLoadStillAnswers) {
    storeText(Key::taskHistory, "not json");
    // Set after the text is stored, since otherwise the preparation itself would fail. The only
    // write left for the load to attempt is the copy.
    defaults.failWrites("The disk is full.");
    EXPECT_TRUE(store.load(Key::taskHistory, std::vector<TaskHistoryEntry>{}).empty());
    EXPECT_TRUE(log.contains("could not be copied")) << "logged";
    EXPECT_TRUE(log.contains("The disk is full.")) << "with the reason";
    EXPECT_EQ(storedText(Key::taskHistory), "not json");
}

// Values are chosen to differ from the defaults, so a field lost on the way shows up in the
// comparison. Dates ending in .25 or .5 are exact in binary and can be compared with plain
// equality.
TEST_F(StoreTest, EveryStoredTypeSavesAsCompactJsonDataAndLoadsBack) {
    ChargeSettings settings;
    settings.chargeLimit = 65;
    settings.maxTemperatureC = 38.5;
    settings.lastCalibrationDate = dateFromReferenceSeconds(700'000'000.25);
    ControllerState state;
    state.mode =
        ChargeMode::calibration(core::CalibrationPhase::holdFull(dateFromReferenceSeconds(0.5)));
    AppPreferences preferences;
    preferences.menuBarStyle = MenuBarStyle::ring;
    preferences.dismissedRecommendations["sailing"] = dateFromReferenceSeconds(800'000'000.0);
    const std::vector<ScheduledTask> tasks = {task("Weekend"), task("Morning")};
    const std::vector<TaskHistoryEntry> history = {
        {kEntryId, kTaskId, "Weekend", kNow, false, "Skipped: the Mac was asleep."}};
    // This fraction has no exact binary form. Neighbouring doubles near 789 million are about
    // 1.2e-7 apart, so the check at the end allows 1e-6 instead of asking for equality.
    const Date checked = dateFromReferenceSeconds(789'000'123.456789);

    store.save(settings, Key::chargeSettings);
    store.save(state, Key::controllerState);
    store.savePreferences(preferences, Key::preferences);
    store.saveTasks(tasks, Key::scheduledTasks);
    store.saveTaskHistory(history, Key::taskHistory);
    store.save(checked, Key::lastScheduleCheck);

    for (auto key : {Key::chargeSettings, Key::controllerState, Key::preferences,
                     Key::scheduledTasks, Key::taskHistory, Key::lastScheduleCheck}) {
        auto text = storedText(key);
        ASSERT_TRUE(text) << key << " is stored as data";
        // Parsing and dumping again gives back the same text only if the saved form has no extra
        // spaces or line breaks.
        EXPECT_EQ(*text, Json::parse(*text).dump()) << key << " is compact";
    }
    // A date is stored as a bare number of seconds since the reference date, even inside a map.
    EXPECT_EQ(storedJson(Key::preferences)->at("dismissedRecommendations").at("sailing"),
              800'000'000.0);
    // A second store over the same defaults proves that the values come from the stored data and
    // not from anything the first one remembers.
    Store reloaded(defaults);
    EXPECT_EQ(reloaded.load(Key::chargeSettings, ChargeSettings{}), settings);
    EXPECT_EQ(reloaded.load(Key::controllerState, ControllerState{}), state);
    EXPECT_EQ(reloaded.load(Key::preferences, AppPreferences{}), preferences);
    EXPECT_EQ(reloaded.load(Key::scheduledTasks, std::vector<ScheduledTask>{}), tasks);
    EXPECT_EQ(reloaded.load(Key::taskHistory, std::vector<TaskHistoryEntry>{}), history);
    EXPECT_NEAR(secondsSinceReferenceDate(reloaded.load(Key::lastScheduleCheck, kNow)),
                789'000'123.456789, 1e-6);
}

TEST_F(StoreTest, AValueThatCannotBeEncodedOrWrittenLeavesTheStoredOneAndIsLogged) {
    store.save(ChargeSettings{}, Key::chargeSettings);
    const auto before = storedText(Key::chargeSettings);

    ChargeSettings broken;
    // JSON has no form for NaN, so the encoding fails before anything is written.
    broken.maxTemperatureC = std::nan("");
    store.save(broken, Key::chargeSettings);
    EXPECT_EQ(storedText(Key::chargeSettings), before);

    // The last byte begins a two-byte UTF-8 character that never ends, so the text cannot be
    // encoded. Nothing was stored under this key before, and it must stay absent.
    std::vector<TaskHistoryEntry> history = {
        {kEntryId, kTaskId, std::string("caf\xc3", 4), kNow, true, std::nullopt}};
    store.saveTaskHistory(history, Key::taskHistory);
    EXPECT_EQ(defaults.object(Key::taskHistory), std::nullopt);
    // One message for each of the two failed saves; the successful save at the start adds none.
    EXPECT_EQ(log.messages("store").size(), 2u);

    defaults.failWrites("The disk is full.");
    ChargeSettings changed;
    changed.chargeLimit = 90;
    // A refused write is logged and not thrown, so callers cannot learn of the failure from save
    // itself.
    EXPECT_NO_THROW(store.save(changed, Key::chargeSettings));
    EXPECT_TRUE(log.contains("The disk is full."));
    EXPECT_EQ(storedText(Key::chargeSettings), before);
}

TEST(StoreMergedDecode, NeedsTwoObjectsAndLaysTheStoredKeysOverTheDefaults) {
    auto bytes = [](std::string_view text) { return Store::Data(text.begin(), text.end()); };
    ControllerState fallback;
    fallback.heatPaused = true;
    // Only sailingHold is stored. The merged state takes true for it from the bytes and true for
    // heatPaused from the fallback, which was changed above so that the two sources can be told
    // apart.
    auto merged = Store::mergedDecode(bytes(R"({"sailingHold": true})"), fallback);
    ASSERT_TRUE(merged);
    EXPECT_TRUE(merged->sailingHold);
    EXPECT_TRUE(merged->heatPaused) << "taken from the default";
    EXPECT_EQ(Store::mergedDecode(bytes("[]"), fallback), std::nullopt);
    EXPECT_EQ(Store::mergedDecode(bytes("true"), fallback), std::nullopt);
    // A number is not accepted as a boolean, and merging does not replace the bad key with the
    // fallback's value: the result is nullopt.
    EXPECT_EQ(Store::mergedDecode(bytes(R"({"sailingHold": 1})"), fallback), std::nullopt);
    // A default that is no object (a list, a date) never merges, even with an object stored.
    EXPECT_EQ(Store::mergedDecode(bytes("{}"), std::vector<ScheduledTask>{}), std::nullopt);
    EXPECT_EQ(Store::mergedDecode(bytes("{}"), kNow), std::nullopt);
}

TEST(ApplicationSupportDirectory, IsTheApplicationsFolderInTheDataHomeCreatedOnFirstUse) {
    // A writable array and not a pointer to a literal, because mkdtemp replaces the trailing X
    // characters in place.
    char pattern[] = "/tmp/tw-support-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(pattern);
    ::setenv("XDG_DATA_HOME", (root / "nested/share").c_str(), 1);
    // XDG_DATA_HOME has to be set before the first call in the process, since the answer is kept
    // from then on. Neither nested nor share exists yet, so the parent folders are created too.
    const auto& folder = applicationSupportDirectory();
    EXPECT_EQ(folder, root / "nested/share/Tidewarden");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Worked out once per process.
    ::setenv("XDG_DATA_HOME", "/elsewhere", 1);
    EXPECT_EQ(applicationSupportDirectory(), root / "nested/share/Tidewarden");
    ::unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tw::model

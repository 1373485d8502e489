/*
 * Pins the stored JSON form of scheduled tasks, their actions and repeat rules, and the task
 * history. Values are encoded and compared with parsed JSON literals, then the same literals are
 * decoded and compared with the values, so both directions must agree on one fixed shape. Failure
 * tests spoil one thing at a time and compare the exact text of the exception. The equality tests
 * near the end back up the round trips, because a comparison that ignored a field would let a
 * decoding mistake through. Built-in templates are checked last, with their changing identifiers
 * blanked out first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "core/json/Json.hpp"
#include "core/schedule/ScheduledTask.hpp"

namespace tw::core {
namespace {

using json::Json;
using shared::PowerMode;

// Dereferenced without a check while globals are initialised, so both literals must stay parseable
// or the whole test program is affected. The same identifiers are spelled out again in the JSON
// literals below, and a change here has to be repeated there.
const Uuid kTaskId = *Uuid::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const Uuid kEntryId = *Uuid::parse("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

// Runs a decoder and turns its outcome into text, so one string comparison covers both "it failed"
// and "it failed with the right sentence". Exceptions other than DecodingError pass through and
// fail the calling test.
std::string decodeFailure(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const DecodingError& e) {
        return e.what();
    }
    // Matches none of the expected sentences, so input that was wrongly accepted shows up as a
    // readable mismatch.
    return "(decoded)";
}

TEST(TaskActionJson, EveryCaseRoundTripsAsACaseObject) {
    // The comparison is between parsed values, so spacing in the literals does not matter. The
    // first powerMode row uses two different modes on purpose of order: low for the battery must
    // give 1 and automatic for the charger 0, and swapped arguments would fail it.
    const std::vector<std::pair<TaskAction, const char*>> cases = {
        {TaskAction::setLimit(80), R"({"setLimit": {"_0": 80}})"},
        {TaskAction::topUp(), R"({"topUp": {}})"},
        {TaskAction::discharge(40), R"({"discharge": {"to": 40}})"},
        {TaskAction::calibrate(), R"({"calibrate": {}})"},
        {TaskAction::pause(), R"({"pause": {}})"},
        {TaskAction::powerMode(PowerMode::low, PowerMode::automatic),
         R"({"powerMode": {"battery": 1, "charger": 0}})"},
        {TaskAction::powerMode(PowerMode::high, PowerMode::high),
         R"({"powerMode": {"battery": 2, "charger": 2}})"},
    };
    for (const auto& [action, text] : cases) {
        EXPECT_EQ(toJson(action), Json::parse(text)) << text;
        EXPECT_EQ(taskActionFromJson(Json::parse(text)), action) << text;
    }
    // Keys that name no case, and extra keys inside a case, are passed over.
    EXPECT_EQ(taskActionFromJson(Json::parse(R"({"pause": {"why": 1}, "comment": "x"})")),
              TaskAction::pause());
}

TEST(RepeatRuleJson, EveryCaseRoundTripsAsACaseObject) {
    // The weekly rows show that the day list is stored as given: {7, 2, 2} keeps its order and its
    // duplicate, and an empty list stays an empty array instead of losing the "days" key.
    const std::vector<std::pair<RepeatRule, const char*>> cases = {
        {RepeatRule::once(), R"({"once": {}})"},
        {RepeatRule::daily(), R"({"daily": {}})"},
        {RepeatRule::weekdays(), R"({"weekdays": {}})"},
        {RepeatRule::weekends(), R"({"weekends": {}})"},
        {RepeatRule::weekly({2, 7}), R"({"weekly": {"days": [2, 7]}})"},
        {RepeatRule::weekly({7, 2, 2}), R"({"weekly": {"days": [7, 2, 2]}})"},
        {RepeatRule::weekly({}), R"({"weekly": {"days": []}})"},
        {RepeatRule::biweekly(), R"({"biweekly": {}})"},
        {RepeatRule::monthly(), R"({"monthly": {}})"},
        {RepeatRule::yearly(), R"({"yearly": {}})"},
    };
    for (const auto& [rule, text] : cases) {
        EXPECT_EQ(toJson(rule), Json::parse(text)) << text;
        EXPECT_EQ(repeatRuleFromJson(Json::parse(text)), rule) << text;
    }
}

TEST(ScheduleJson, DecodingFailuresTable) {
    struct Case {
        std::string label;
        std::function<void()> decode;
        std::string sentence;
    };
    // These helpers return a closure, so parsing and decoding happen later, inside decodeFailure.
    // The closure copies just the pointer, which is fine for string literals because they live as
    // long as the program; a pointer into a temporary string would dangle.
    auto action = [](const char* text) { return [=] { taskActionFromJson(Json::parse(text)); }; };
    auto rule = [](const char* text) { return [=] { repeatRuleFromJson(Json::parse(text)); }; };
    // Shared by too many and too few cases, because what counts is the number of recognised keys:
    // {"topUp", "pause"} gives two, while {} and {"sleep"} both give zero.
    const std::string kOne = "Invalid number of keys found, expected one.";
    // Errors inside a case name the inner key, such as "_0" or "to", and not the case around it. A
    // bad element of an array is reported under the key of the array: in [2, "3"] the text "3" is
    // blamed on "days", without an index.
    const std::vector<Case> cases = {
        {"two actions at once", action(R"({"topUp": {}, "pause": {}})"), kOne},
        {"no action", action(R"({})"), kOne},
        {"only unknown keys", action(R"({"sleep": {}})"), kOne},
        {"two rules at once", rule(R"({"daily": {}, "weekly": {"days": []}})"), kOne},
        {"limit without its value", action(R"({"setLimit": {}})"),
         "No value associated with key \"_0\"."},
        {"limit with a fraction", action(R"({"setLimit": {"_0": 80.5}})"),
         "Number 80.5 for key \"_0\" is not representable in Int."},
        {"discharge target as text", action(R"({"discharge": {"to": "40"}})"),
         "Expected to decode Int for key \"to\" but found string instead."},
        {"power mode 3", action(R"({"powerMode": {"battery": 3, "charger": 0}})"),
         "Cannot initialize PowerMode from invalid value 3"},
        {"weekly without days", rule(R"({"weekly": {}})"),
         "No value associated with key \"days\"."},
        {"weekly days not an array", rule(R"({"weekly": {"days": 2}})"),
         "Expected to decode Array<Any> for key \"days\" but found number instead."},
        {"weekly day as text", rule(R"({"weekly": {"days": [2, "3"]}})"),
         "Expected to decode Int for key \"days\" but found string instead."},
    };
    for (const auto& c : cases) EXPECT_EQ(decodeFailure(c.decode), c.sentence) << c.label;
}

// Baseline for the tests below, which change one field or key of it at a time. The start date has
// a half second so that a codec that dropped fractions would be noticed; .5 is exact in binary, so
// comparing with == is reliable.
ScheduledTask sampleTask() {
    return ScheduledTask{kTaskId,
                         "Evening limit",
                         TaskAction::setLimit(80),
                         21,
                         30,
                         dateFromReferenceSeconds(790'000'000.5),
                         RepeatRule::daily(),
                         true,
                         std::nullopt};
}

TEST(ScheduledTaskJson, EncodesFieldsAndLeavesOutANeverRunLastRun) {
    // There is no "lastRun" key here although the task has the field: an empty optional is left
    // out when encoding, not written as null.
    const Json expected = Json::parse(R"({
        "id": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "name": "Evening limit",
        "action": {"setLimit": {"_0": 80}}, "hour": 21, "minute": 30, "startDate": 790000000.5,
        "repeatRule": {"daily": {}}, "enabled": true})");
    ScheduledTask task = sampleTask();
    EXPECT_EQ(toJson(task), expected);
    EXPECT_EQ(scheduledTaskFromJson(expected), task);

    task.lastRun = dateFromReferenceSeconds(790'100'000);
    // Copied from the expected object so that the added key is the sole difference between a task
    // that has run and one that has not.
    Json withRun = expected;
    withRun["lastRun"] = 790'100'000.0;
    EXPECT_EQ(toJson(task), withRun);
    EXPECT_EQ(scheduledTaskFromJson(withRun), task);
    // A stored null is the same as no value.
    Json nullRun = expected;
    nullRun["lastRun"] = nullptr;
    EXPECT_EQ(scheduledTaskFromJson(nullRun).lastRun, std::nullopt);
}

TEST(ScheduledTaskJson, RequiredKeysTypesAndIdentifiers) {
    // Starting from a valid encoding means each failure below can come only from the one change
    // its row makes.
    const Json good = toJson(sampleTask());
    struct Case {
        std::string label;
        // Edits the object in place, by removing a key or replacing its value.
        std::function<void(Json&)> spoil;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"missing name", [](Json& j) { j.erase("name"); },
         "No value associated with key \"name\"."},
        {"missing enabled", [](Json& j) { j.erase("enabled"); },
         "No value associated with key \"enabled\"."},
        {"missing start date", [](Json& j) { j.erase("startDate"); },
         "No value associated with key \"startDate\"."},
        {"hour as text", [](Json& j) { j["hour"] = "21"; },
         "Expected to decode Int for key \"hour\" but found string instead."},
        {"enabled as a number", [](Json& j) { j["enabled"] = 1; },
         "Expected to decode Bool for key \"enabled\" but found number instead."},
        {"identifier that is no UUID", [](Json& j) { j["id"] = "6F9619FF-8B86-D011-B42D"; },
         "Attempted to decode UUID from invalid UUID string."},
        {"action with two cases",
         [](Json& j) { j["action"] = Json::parse(R"({"topUp": {}, "pause": {}})"); },
         "Invalid number of keys found, expected one."},
    };
    for (const auto& c : cases) {
        // A fresh copy per row, otherwise the damage from earlier rows would add up and an earlier
        // error could hide the one under test.
        Json spoiled = good;
        c.spoil(spoiled);
        EXPECT_EQ(decodeFailure([&] { scheduledTaskFromJson(spoiled); }), c.sentence) << c.label;
    }
    // One bad task fails the whole stored list.
    Json list = Json::array({good, good});
    // The second element is damaged and the first is left valid, so the decoder has to fail after
    // it has already met a good task.
    list[1].erase("id");
    EXPECT_EQ(decodeFailure([&] { scheduledTasksFromJson(list); }),
              "No value associated with key \"id\".");
    EXPECT_EQ(scheduledTasksFromJson(Json::array({good})),
              std::vector<ScheduledTask>{sampleTask()});
    // Lower-case identifiers are read, and written back upper-case.
    Json lower = good;
    lower["id"] = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
    EXPECT_EQ(toJson(scheduledTaskFromJson(lower)), good);
}

TEST(TaskHistoryEntryJson, RoundTripAndOptionalNote) {
    // The last member is the note. It is empty here, and the expected JSON accordingly has no
    // "note" key.
    TaskHistoryEntry entry{
        kEntryId, kTaskId,     "Evening limit", dateFromReferenceSeconds(790'000'100),
        true,     std::nullopt};
    const Json executed = Json::parse(R"({"id": "0E984725-C51C-4BF4-9960-E1C80E27ABA0",
        "taskID": "6F9619FF-8B86-D011-B42D-00C04FC964FF", "taskName": "Evening limit", "date": 790000100.0,
        "executed": true})");
    EXPECT_EQ(toJson(entry), executed);
    EXPECT_EQ(taskHistoryEntryFromJson(executed), entry);

    // The value and the JSON are changed in step, to cover a run that did not happen and carries
    // its reason in the note.
    entry.executed = false;
    entry.note = "Helper not available";
    Json skipped = executed;
    skipped["executed"] = false;
    skipped["note"] = "Helper not available";
    EXPECT_EQ(toJson(entry), skipped);
    EXPECT_EQ(taskHistoryFromJson(Json::array({skipped})), std::vector<TaskHistoryEntry>{entry});

    Json noTask = executed;
    // The task identifier is required even though the entry also holds the name of the task.
    noTask.erase("taskID");
    EXPECT_EQ(decodeFailure([&] { taskHistoryEntryFromJson(noTask); }),
              "No value associated with key \"taskID\".");
}

TEST(ScheduleEquality, CasesValuesAndDayOrder) {
    EXPECT_NE(TaskAction::setLimit(80), TaskAction::setLimit(90));
    EXPECT_EQ(TaskAction::calibrate(), TaskAction::calibrate());
    EXPECT_NE(TaskAction::topUp(), TaskAction::pause());
    // The same two modes with battery and charger exchanged must differ, so the pair is compared
    // by position.
    EXPECT_NE(TaskAction::powerMode(PowerMode::low, PowerMode::automatic),
              TaskAction::powerMode(PowerMode::automatic, PowerMode::low));
    // Days compare as a sequence and not as a set, which fits the encoding that keeps their order.
    EXPECT_NE(RepeatRule::weekly({2, 7}), RepeatRule::weekly({7, 2}));
    EXPECT_EQ(RepeatRule::weekly({2, 7}), RepeatRule::weekly({2, 7}));
    EXPECT_NE(RepeatRule::daily(), RepeatRule::weekdays());

    ScheduledTask a = sampleTask(), b = sampleTask();
    EXPECT_EQ(a, b);
    // An empty optional against a filled one is enough to make two otherwise identical tasks
    // unequal.
    b.lastRun = a.startDate;
    EXPECT_NE(a, b);
}

TEST(TaskTemplates, FourBuiltInTasksWithFreshIdentifiers) {
    const Date start = dateFromReferenceSeconds(790'000'000);
    // Two calls with the same start date, so that anything differing between the results must come
    // from the call itself.
    auto first = TaskTemplates::all(start);
    auto second = TaskTemplates::all(start);
    // Stops the test on a wrong count, because the loop below indexes four elements without
    // checking.
    ASSERT_EQ(first.size(), 4u);
    // The identifiers are blank placeholders, matched by blanking the real ones before comparing.
    // Days are numbered from Sunday as 1, so the Monday task repeats on day 2.
    const std::vector<ScheduledTask> expected = {
        {Uuid{}, "Weekend Full Charge", TaskAction::setLimit(100), 7, 0, start,
         RepeatRule::weekly({7}), true, std::nullopt},
        {Uuid{}, "Monday Morning Full Sail", TaskAction::topUp(), 5, 0, start,
         RepeatRule::weekly({2}), true, std::nullopt},
        {Uuid{}, "Monthly Calibration", TaskAction::calibrate(), 10, 0, start,
         RepeatRule::monthly(), true, std::nullopt},
        {Uuid{}, "Biweekly Calibration", TaskAction::calibrate(), 10, 0, start,
         RepeatRule::biweekly(), true, std::nullopt},
    };
    // A set drops duplicates, so two lists of four give eight entries only if no identifier is
    // repeated within a list or between the two calls.
    std::set<Uuid> ids;
    for (std::size_t i = 0; i < 4; ++i) {
        ids.insert(first[i].id);
        ids.insert(second[i].id);
        ScheduledTask a = first[i], b = second[i];
        a.id = b.id = Uuid{};
        EXPECT_EQ(a, expected[i]) << expected[i].name;
        EXPECT_EQ(b, expected[i]) << expected[i].name;
    }
    EXPECT_EQ(ids.size(), 8u);
}

}  // namespace
}  // namespace tw::core

/*
 * Turns scheduled tasks and their run history into stored JSON and back, and builds the ready-made
 * tasks. Both directions work from the outside in: the array functions call the one for a single
 * element, and a task hands its action and repeat rule to their own pair of converters. Writer and
 * reader share the key and case-name constants, so they cannot drift apart in spelling. Reading is
 * all or nothing: the first faulty field throws and the half-filled object is dropped. No state is
 * kept between calls.
 */
#include "core/schedule/ScheduledTask.hpp"

#include <string_view>

#include "core/json/Json.hpp"
#include "platform/util/Overloaded.hpp"

namespace tw::core {

using json::Json;

namespace {

// Case names and field keys of the stored form, written once for both directions.
namespace key {
// These strings are the stored format itself: changing one leaves existing data unreadable, while
// the constant's name is free to change.
constexpr std::string_view id = "id", name = "name", action = "action", hour = "hour",
                           minute = "minute", startDate = "startDate", repeatRule = "repeatRule",
                           enabled = "enabled", lastRun = "lastRun", taskID = "taskID",
                           taskName = "taskName", date = "date", executed = "executed",
                           note = "note", unlabelled = "_0", to = "to", battery = "battery",
                           charger = "charger", days = "days";
}  // namespace key

namespace actionCase {
constexpr std::string_view setLimit = "setLimit", topUp = "topUp", discharge = "discharge",
                           calibrate = "calibrate", pause = "pause", powerMode = "powerMode";
}

namespace ruleCase {
constexpr std::string_view once = "once", daily = "daily", weekdays = "weekdays",
                           weekends = "weekends", weekly = "weekly", biweekly = "biweekly",
                           monthly = "monthly", yearly = "yearly";
}

constexpr std::string_view kInvalidUuid = "Attempted to decode UUID from invalid UUID string.";

std::string k(std::string_view s) {
    return std::string(s);
}

// Fails in two ways: requireString deals with a missing or non-text value, and a string that
// Uuid::parse rejects is reported with the fixed sentence above.
Uuid requireUuid(const Json& object, std::string_view name) {
    auto parsed = Uuid::parse(json::requireString(object, name));
    if (!parsed) throw DecodingError(std::string(kInvalidUuid));
    return *parsed;
}

shared::PowerMode requirePowerMode(const Json& object, std::string_view name) {
    return json::requireKey(object, name).get<shared::PowerMode>();
}

// Returns the same reference it was given, so the result lives only as long as the caller's value.
// The name serves the error text alone: the stored arrays pass their own label, the weekly rule
// its key.
const Json& requireArray(const Json& value, std::string_view name) {
    if (!value.is_array()) {
        throw DecodingError("Expected to decode Array<Any> for key \"" + std::string(name) +
                            "\" but found " + std::string(value.type_name()) + " instead.");
    }
    return value;
}

}  // namespace

Json toJson(const TaskAction& action) {
    using A = TaskAction;
    // The visitor needs a lambda for each alternative of the variant, so a case added to
    // TaskAction does not compile until it is written here. The reader below has no such guard.
    return std::visit(
        Overloaded{
            [](const A::SetLimit& a) {
                // The limit has no label of its own and goes under _0: setLimit(80) carries {"_0":
                // 80}, whereas discharge(50) carries {"to": 50}.
                return json::caseObject(actionCase::setLimit, Json{{k(key::unlabelled), a.limit}});
            },
            [](const A::TopUp&) { return json::caseObject(actionCase::topUp); },
            [](const A::Discharge& a) {
                return json::caseObject(actionCase::discharge, Json{{k(key::to), a.to}});
            },
            [](const A::Calibrate&) { return json::caseObject(actionCase::calibrate); },
            [](const A::Pause&) { return json::caseObject(actionCase::pause); },
            [](const A::PowerMode& a) {
                return json::caseObject(actionCase::powerMode, Json{{k(key::battery), a.battery},
                                                                    {k(key::charger), a.charger}});
            },
        },
        action.value);
}

TaskAction taskActionFromJson(const Json& value) {
    auto entry = json::decodeCase(value,
                                  {actionCase::setLimit, actionCase::topUp, actionCase::discharge,
                                   actionCase::calibrate, actionCase::pause, actionCase::powerMode},
                                  key::action);
    // Only setLimit, discharge and powerMode read the payload; for the other three the case name
    // says everything.
    const Json& payload = *entry.payload;
    if (entry.name == actionCase::setLimit)
        return TaskAction::setLimit(json::requireInt(payload, key::unlabelled));
    if (entry.name == actionCase::topUp) return TaskAction::topUp();
    if (entry.name == actionCase::discharge)
        return TaskAction::discharge(json::requireInt(payload, key::to));
    if (entry.name == actionCase::calibrate) return TaskAction::calibrate();
    if (entry.name == actionCase::pause) return TaskAction::pause();
    // Reached without a test because powerMode is the one listed name left. A new case put in the
    // list but given no branch above would be read as a power mode.
    return TaskAction::powerMode(requirePowerMode(payload, key::battery),
                                 requirePowerMode(payload, key::charger));
}

Json toJson(const RepeatRule& rule) {
    using R = RepeatRule;
    return std::visit(
        Overloaded{
            [](const R::Once&) { return json::caseObject(ruleCase::once); },
            [](const R::Daily&) { return json::caseObject(ruleCase::daily); },
            [](const R::Weekdays&) { return json::caseObject(ruleCase::weekdays); },
            [](const R::Weekends&) { return json::caseObject(ruleCase::weekends); },
            [](const R::Weekly& r) {
                // Starts as an array rather than a default value so that an empty day list is
                // written as an empty array; requireArray would turn down null on the way back.
                Json days = Json::array();
                for (auto d : r.days) days.push_back(d);
                return json::caseObject(ruleCase::weekly, Json{{k(key::days), std::move(days)}});
            },
            [](const R::Biweekly&) { return json::caseObject(ruleCase::biweekly); },
            [](const R::Monthly&) { return json::caseObject(ruleCase::monthly); },
            [](const R::Yearly&) { return json::caseObject(ruleCase::yearly); },
        },
        rule.value);
}

RepeatRule repeatRuleFromJson(const Json& value) {
    auto entry = json::decodeCase(
        value,
        {ruleCase::once, ruleCase::daily, ruleCase::weekdays, ruleCase::weekends, ruleCase::weekly,
         ruleCase::biweekly, ruleCase::monthly, ruleCase::yearly},
        key::repeatRule);
    if (entry.name == ruleCase::once) return RepeatRule::once();
    if (entry.name == ruleCase::daily) return RepeatRule::daily();
    if (entry.name == ruleCase::weekdays) return RepeatRule::weekdays();
    if (entry.name == ruleCase::weekends) return RepeatRule::weekends();
    if (entry.name == ruleCase::weekly) {
        const Json& days = requireArray(json::requireKey(*entry.payload, key::days), key::days);
        std::vector<std::int64_t> out;
        out.reserve(days.size());
        for (const auto& day : days) out.push_back(json::asInt(day, key::days));
        return RepeatRule::weekly(std::move(out));
    }
    if (entry.name == ruleCase::biweekly) return RepeatRule::biweekly();
    if (entry.name == ruleCase::monthly) return RepeatRule::monthly();
    return RepeatRule::yearly();
}

Json toJson(const ScheduledTask& task) {
    Json out = Json::object();
    out[k(key::id)] = task.id.string();
    out[k(key::name)] = task.name;
    out[k(key::action)] = toJson(task.action);
    out[k(key::hour)] = task.hour;
    out[k(key::minute)] = task.minute;
    out[k(key::startDate)] = json::encodeDate(task.startDate);
    out[k(key::repeatRule)] = toJson(task.repeatRule);
    out[k(key::enabled)] = task.enabled;
    json::putOptionalDate(out, key::lastRun, task.lastRun);
    return out;
}

ScheduledTask scheduledTaskFromJson(const Json& value) {
    json::requireObject(value, "ScheduledTask");
    // Fields are filled in a fixed order, which also decides what the caller hears: with both id
    // and hour faulty, the id is reported, since its check throws first.
    ScheduledTask task;
    task.id = requireUuid(value, key::id);
    task.name = json::requireString(value, key::name);
    task.action = taskActionFromJson(json::requireKey(value, key::action));
    // No range check takes place here. A task with hour 25 loads, and ScheduleCalculator::runTime
    // then yields no time for it.
    task.hour = json::requireInt(value, key::hour);
    task.minute = json::requireInt(value, key::minute);
    task.startDate = json::requireDate(value, key::startDate);
    task.repeatRule = repeatRuleFromJson(json::requireKey(value, key::repeatRule));
    task.enabled = json::requireBool(value, key::enabled);
    task.lastRun = json::optionalDate(value, key::lastRun);
    return task;
}

Json toJson(const TaskHistoryEntry& entry) {
    Json out = Json::object();
    out[k(key::id)] = entry.id.string();
    out[k(key::taskID)] = entry.taskID.string();
    out[k(key::taskName)] = entry.taskName;
    out[k(key::date)] = json::encodeDate(entry.date);
    out[k(key::executed)] = entry.executed;
    json::putOptional(out, key::note, entry.note);
    return out;
}

TaskHistoryEntry taskHistoryEntryFromJson(const Json& value) {
    json::requireObject(value, "TaskHistoryEntry");
    TaskHistoryEntry entry;
    entry.id = requireUuid(value, key::id);
    entry.taskID = requireUuid(value, key::taskID);
    entry.taskName = json::requireString(value, key::taskName);
    entry.date = json::requireDate(value, key::date);
    entry.executed = json::requireBool(value, key::executed);
    entry.note = json::optionalString(value, key::note);
    return entry;
}

Json toJson(const std::vector<ScheduledTask>& tasks) {
    // An array from the start, so having no tasks is stored as an empty array and reads back as an
    // empty vector.
    Json out = Json::array();
    for (const auto& task : tasks) out.push_back(toJson(task));
    return out;
}

std::vector<ScheduledTask> scheduledTasksFromJson(const Json& value) {
    std::vector<ScheduledTask> out;
    // An exception from one element leaves this function before out is returned, so the caller
    // never gets a shortened list.
    for (const auto& element : requireArray(value, "scheduledTasks"))
        out.push_back(scheduledTaskFromJson(element));
    return out;
}

Json toJson(const std::vector<TaskHistoryEntry>& entries) {
    Json out = Json::array();
    for (const auto& entry : entries) out.push_back(toJson(entry));
    return out;
}

std::vector<TaskHistoryEntry> taskHistoryFromJson(const Json& value) {
    std::vector<TaskHistoryEntry> out;
    for (const auto& element : requireArray(value, "taskHistory"))
        out.push_back(taskHistoryEntryFromJson(element));
    return out;
}

namespace TaskTemplates {

std::vector<ScheduledTask> all(Date start) {
    // Fills ScheduledTask by position, so the values have to follow the declaration order of its
    // fields. The hour and the fixed 0 for the minute are both integers: swapped, they would still
    // compile. Capturing start by reference works because the lambda does not outlive the call.
    auto make = [&](std::string name, TaskAction action, std::int64_t hour, RepeatRule rule) {
        return ScheduledTask{
            Uuid::random(), std::move(name), std::move(action), hour, 0, start, std::move(rule),
            true,           std::nullopt};
    };
    // Matches the numbering of RepeatRule, where Sunday is 1.
    constexpr std::int64_t kSaturday = 7, kMonday = 2;
    // The two weekly templates name their weekday. The monthly and biweekly ones carry no day, so
    // theirs has to come from start.
    return {
        make("Weekend Full Charge", TaskAction::setLimit(100), 7, RepeatRule::weekly({kSaturday})),
        make("Monday Morning Full Sail", TaskAction::topUp(), 5, RepeatRule::weekly({kMonday})),
        make("Monthly Calibration", TaskAction::calibrate(), 10, RepeatRule::monthly()),
        make("Biweekly Calibration", TaskAction::calibrate(), 10, RepeatRule::biweekly()),
    };
}

}  // namespace TaskTemplates

}  // namespace tw::core

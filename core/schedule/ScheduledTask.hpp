#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/util/Uuid.hpp"
#include "platform/json/JsonFwd.hpp"
#include "platform/time/Date.hpp"
#include "shared/PowerMode.hpp"

namespace tw::core {

// The cases of TaskAction. (Declared outside it so that their defaults are usable inside.)
namespace task_action {
struct SetLimit {
    std::int64_t limit = 80;  // percent
    bool operator==(const SetLimit&) const = default;
};
struct TopUp {
    bool operator==(const TopUp&) const = default;
};
struct Discharge {
    std::int64_t to = 50;  // target level, percent
    bool operator==(const Discharge&) const = default;
};
struct Calibrate {
    bool operator==(const Calibrate&) const = default;
};
struct Pause {
    bool operator==(const Pause&) const = default;
};
struct PowerMode {
    shared::PowerMode battery = shared::PowerMode::automatic;
    shared::PowerMode charger = shared::PowerMode::automatic;
    bool operator==(const PowerMode&) const = default;
};

}  // namespace task_action

// What a scheduled task does.
struct TaskAction {
    using SetLimit = task_action::SetLimit;
    using TopUp = task_action::TopUp;
    using Discharge = task_action::Discharge;
    using Calibrate = task_action::Calibrate;
    using Pause = task_action::Pause;
    using PowerMode = task_action::PowerMode;

    std::variant<SetLimit, TopUp, Discharge, Calibrate, Pause, PowerMode> value;

    static TaskAction setLimit(std::int64_t limit) { return {SetLimit{limit}}; }
    static TaskAction topUp() { return {TopUp{}}; }
    static TaskAction discharge(std::int64_t to) { return {Discharge{to}}; }
    static TaskAction calibrate() { return {Calibrate{}}; }
    static TaskAction pause() { return {Pause{}}; }
    static TaskAction powerMode(shared::PowerMode battery, shared::PowerMode charger) {
        return {PowerMode{battery, charger}};
    }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const TaskAction&) const = default;
};

// The cases of RepeatRule.
namespace repeat_rule {
struct Once {
    bool operator==(const Once&) const = default;
};
struct Daily {
    bool operator==(const Daily&) const = default;
};
struct Weekdays {
    bool operator==(const Weekdays&) const = default;
};
struct Weekends {
    bool operator==(const Weekends&) const = default;
};
// An empty list means the weekday of the start day. Order and duplicates are kept as given.
struct Weekly {
    std::vector<std::int64_t> days;
    bool operator==(const Weekly&) const = default;
};
struct Biweekly {
    bool operator==(const Biweekly&) const = default;
};
struct Monthly {
    bool operator==(const Monthly&) const = default;
};
struct Yearly {
    bool operator==(const Yearly&) const = default;
};

}  // namespace repeat_rule

// How a scheduled task recurs. Weekdays are numbered 1 (Sunday) to 7 (Saturday).
struct RepeatRule {
    using Once = repeat_rule::Once;
    using Daily = repeat_rule::Daily;
    using Weekdays = repeat_rule::Weekdays;
    using Weekends = repeat_rule::Weekends;
    using Weekly = repeat_rule::Weekly;
    using Biweekly = repeat_rule::Biweekly;
    using Monthly = repeat_rule::Monthly;
    using Yearly = repeat_rule::Yearly;

    std::variant<Once, Daily, Weekdays, Weekends, Weekly, Biweekly, Monthly, Yearly> value;

    static RepeatRule once() { return {Once{}}; }
    static RepeatRule daily() { return {Daily{}}; }
    static RepeatRule weekdays() { return {Weekdays{}}; }
    static RepeatRule weekends() { return {Weekends{}}; }
    static RepeatRule weekly(std::vector<std::int64_t> days) { return {Weekly{std::move(days)}}; }
    static RepeatRule biweekly() { return {Biweekly{}}; }
    static RepeatRule monthly() { return {Monthly{}}; }
    static RepeatRule yearly() { return {Yearly{}}; }

    template <class Case>
    bool is() const {
        return std::holds_alternative<Case>(value);
    }

    bool operator==(const RepeatRule&) const = default;
};

// An action the application carries out by itself at a time of day under a repeat rule.
struct ScheduledTask {
    Uuid id;
    std::string name;
    TaskAction action;
    std::int64_t hour = 0;
    std::int64_t minute = 0;
    Date startDate;  // only its calendar day counts
    RepeatRule repeatRule;
    bool enabled = true;
    std::optional<Date> lastRun;

    bool operator==(const ScheduledTask&) const = default;
};

// The record of one run of a task: executed, or skipped with a reason.
struct TaskHistoryEntry {
    Uuid id;
    Uuid taskID;
    std::string taskName;
    Date date;
    bool executed = false;
    std::optional<std::string> note;

    bool operator==(const TaskHistoryEntry&) const = default;
};

// Stored JSON: field names as keys, case objects for the action and the repeat rule, dates as
// reference seconds, UUIDs as upper-case text, absent optionals left out. Decoding throws
// DecodingError with the sentence of the first fault.
Json toJson(const TaskAction& action);
TaskAction taskActionFromJson(const Json& value);
Json toJson(const RepeatRule& rule);
RepeatRule repeatRuleFromJson(const Json& value);
Json toJson(const ScheduledTask& task);
ScheduledTask scheduledTaskFromJson(const Json& value);
Json toJson(const TaskHistoryEntry& entry);
TaskHistoryEntry taskHistoryEntryFromJson(const Json& value);

// The stored arrays ("scheduledTasks", "taskHistory"): one bad element fails the whole array.
Json toJson(const std::vector<ScheduledTask>& tasks);
std::vector<ScheduledTask> scheduledTasksFromJson(const Json& value);
Json toJson(const std::vector<TaskHistoryEntry>& entries);
std::vector<TaskHistoryEntry> taskHistoryFromJson(const Json& value);

// The built-in tasks offered on the schedule page, each with a fresh id.
namespace TaskTemplates {
std::vector<ScheduledTask> all(Date start);
}

}  // namespace tw::core

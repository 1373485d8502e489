/*
 * Publishes the application's actions as a table of names, titles and typed parameters, and
 * carries out one of them by name. A call to perform looks the name up, has checked turn the raw
 * arguments into a complete and valid set, and hands that set to run, which drives the model's
 * engine, helper client or sleep control. Because run unpacks its arguments without testing them
 * again, it must only be given what checked returned. Refusals are thrown as errors whose text is
 * a full sentence, and the one lasting piece of state here is the action table, built once.
 */
#include "Tidewarden/model/IntentRegistry.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/HelperClient.hpp"
#include "Tidewarden/model/HighPower.hpp"
#include "Tidewarden/model/StatusTexts.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/power/PowerModeSettings.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

// The raw strings must stay the same as the choices listed for "light" in makeActions: checked
// admits those choices, and run then dereferences the lookup in this table without testing it.
constexpr std::array<std::pair<MagSafeLightChoice, std::string_view>, 5> kLightRaw = {{
    {MagSafeLightChoice::automatic, "automatic"},
    {MagSafeLightChoice::green, "green"},
    {MagSafeLightChoice::orange, "orange"},
    {MagSafeLightChoice::orangeBlinking, "orangeBlinking"},
    {MagSafeLightChoice::off, "off"},
}};
// Tied to the "mode" choices in makeActions in the same way; a choice offered there but absent
// here would make run dereference an empty optional.
constexpr std::array<std::pair<PowerModeChoice, std::string_view>, 3> kModeRaw = {{
    {PowerModeChoice::automatic, "automatic"},
    {PowerModeChoice::low, "low"},
    {PowerModeChoice::high, "high"},
}};
// Tied to the "source" choices in makeActions, and its "both" is also the default that checked
// fills in when the caller names no source.
constexpr std::array<std::pair<PowerSourceChoice, std::string_view>, 3> kSourceRaw = {{
    {PowerSourceChoice::both, "both"},
    {PowerSourceChoice::battery, "battery"},
    {PowerSourceChoice::adapter, "adapter"},
}};

// Compares whole strings exactly, case included, so "Low" finds nothing where "low" does. An
// unknown string gives nullopt and not a fallback value.
template <class E, std::size_t N>
std::optional<E> fromRaw(const std::array<std::pair<E, std::string_view>, N>& table,
                         std::string_view raw) {
    for (const auto& [value, name] : table) {
        if (name == raw) return value;
    }
    return std::nullopt;
}

// Both bounds are inclusive: checked refuses only what is below the minimum or above the maximum.
IntentParameter integer(std::string name, std::string title, std::string description, bool required,
                        int minimum, int maximum) {
    IntentParameter p;
    p.name = std::move(name);
    p.kind = IntentParameter::Kind::integer;
    p.required = required;
    p.title = std::move(title);
    p.description = std::move(description);
    p.minimum = minimum;
    p.maximum = maximum;
    return p;
}

// The default is a raw string that checked copies into the arguments without comparing it with the
// choices, so it has to be one of them. Whether the parameter is required is left at the value
// IntentParameter starts with.
IntentParameter choice(std::string name, std::string title, std::string type,
                       std::vector<IntentChoice> choices,
                       std::optional<std::string> defaultValue = std::nullopt) {
    IntentParameter p;
    p.name = std::move(name);
    p.kind = IntentParameter::Kind::choice;
    p.title = std::move(title);
    p.choiceType = std::move(type);
    p.choices = std::move(choices);
    p.defaultValue = std::move(defaultValue);
    return p;
}

// The first string of each entry is the key that find and run compare, so a new action needs an
// entry here and a branch of the same name in run. Parameter names are keys as well, read again in
// run by the same spelling.
std::vector<IntentAction> makeActions() {
    using A = IntentAnswer;
    // One range feeds the description text and the enforced bounds of both percentages, so what
    // the user reads and what checked accepts can't drift apart.
    constexpr auto limits = core::ChargeSettings::limitRange;
    const auto percent = integer(
        "percent", "Limit",
        "Percent, " + std::to_string(limits.lowerBound) + "–" + std::to_string(limits.upperBound),
        true, limits.lowerBound, limits.upperBound);
    const auto target = integer("target", "Target", "Leave empty to use the charge limit", false,
                                limits.lowerBound, limits.upperBound);
    // The upper bound of 1440 minutes is 24 hours. Leaving the value out is the only way to ask
    // for an open-ended stay, since 0 is below the minimum and refused.
    const auto minutes =
        integer("minutes", "Minutes", "Leave empty to keep awake until stopped", false, 1, 1440);
    const auto light = choice("light", "Light", "MagSafe Light",
                              {{"automatic", "Let Tidewarden decide"},
                               {"green", "Green"},
                               {"orange", "Orange"},
                               {"orangeBlinking", "Orange blinking"},
                               {"off", "Off"}});
    const auto mode =
        choice("mode", "Mode", "Power Mode",
               {{"automatic", "Automatic"}, {"low", "Low Power"}, {"high", "High Power"}});
    const auto source = choice("source", "When", "Power Source",
                               {{"both", "Battery and adapter"},
                                {"battery", "On battery"},
                                {"adapter", "On power adapter"}},
                               "both");
    return {
        {"SetChargeLimit",
         "SetChargeLimitIntent",
         "Set Charge Limit",
         {percent},
         "Set charge limit to ${percent}%",
         A::dialog},
        {"PauseCharging", "PauseChargingIntent", "Pause Charging", {}, std::nullopt, A::dialog},
        {"TopUp", "TopUpIntent", "Full Sail to 100%", {}, std::nullopt, A::dialog},
        {"StartDischarge",
         "StartDischargeIntent",
         "Start Discharge",
         {target},
         std::nullopt,
         A::dialog},
        {"StartCalibration",
         "StartCalibrationIntent",
         "Start Calibration",
         {},
         std::nullopt,
         A::dialog},
        {"StopSpecialMode",
         "StopSpecialModeIntent",
         "Stop Full Sail, Discharge or Calibration",
         {},
         std::nullopt,
         A::empty},
        {"GetBatteryPercentage",
         "GetBatteryPercentageIntent",
         "Get Battery Percentage",
         {},
         std::nullopt,
         A::integer},
        {"GetChargeLimit",
         "GetChargeLimitIntent",
         "Get Charge Limit",
         {},
         std::nullopt,
         A::integer},
        {"GetChargingState",
         "GetChargingStateIntent",
         "Get Charging State",
         {},
         std::nullopt,
         A::text},
        {"GetBatteryTemperature",
         "GetBatteryTemperatureIntent",
         "Get Battery Temperature",
         {},
         std::nullopt,
         A::decimal},
        {"SetMagSafeLight",
         "SetMagSafeLightIntent",
         "Set MagSafe Light",
         {light},
         std::nullopt,
         A::empty},
        {"SetPowerMode",
         "SetPowerModeIntent",
         "Set Power Mode",
         {mode, source},
         "Set power mode to ${mode} ${source}",
         A::empty},
        {"KeepAwake", "KeepAwakeIntent", "Keep Mac Awake", {minutes}, std::nullopt, A::empty},
        {"AllowSleep", "AllowSleepIntent", "Allow Mac to Sleep", {}, std::nullopt, A::empty},
    };
}

std::string inQuotes(std::string_view text) {
    return "“" + std::string(text) + "”";
}

// For the "minutes" parameter this gives: “Minutes” must be a whole number from 1 to 1440.
std::string rangeSentence(const IntentParameter& p) {
    return inQuotes(p.title) + " must be a whole number from " + std::to_string(p.minimum) +
           " to " + std::to_string(p.maximum) + ".";
}

// Reads the engine's settings at the moment of the call, so a caller that has just awaited a
// change gets the limit now in effect, which is what the spoken answers quote.
int clampedLimit(const AppModel& model) {
    return const_cast<AppModel&>(model).engine().settings().get().effectiveLimit();
}

std::string percentText(int n) {
    return std::to_string(n) + "%";
}

// The action's own checks before a discharge or calibration, in their order.
void checkCanDischarge(AppModel& model) {
    if (!model.canDischargePluggedIn.get()) {
        throw TidewardenIntentError(TidewardenIntentError::Case::cantDischarge);
    }
    // No snapshot is treated like an unplugged adapter: without a reading there is no evidence of
    // external power, so the action is refused.
    const auto& snapshot = model.engine().snapshot().get();
    if (!snapshot || !snapshot->isPluggedIn) {
        throw TidewardenIntentError(TidewardenIntentError::Case::needsAdapter);
    }
}

// Absence is an ordinary answer here and means that an optional parameter was left out. A value of
// another type would make std::get throw, which checked rules out by testing the type first.
std::optional<std::int64_t> number(const IntentArguments& args, const std::string& name) {
    auto it = args.find(name);
    if (it == args.end()) return std::nullopt;
    return std::get<std::int64_t>(it->second);
}

// Unlike number, this expects the argument to be there: at throws for a missing name, so it suits
// parameters that were given or filled from a default.
std::string text(const IntentArguments& args, const std::string& name) {
    return std::get<std::string>(args.at(name));
}

// Both refusals come before the first read or command, so a refused request changes nothing. The
// helper is checked first, so a Mac that lacks both the helper and High Power support is told
// about the helper.
async::Task<IntentResult> setPowerMode(AppModel& model, PowerModeChoice mode,
                                       PowerSourceChoice source) {
    if (!model.controlAvailable()) {
        throw TidewardenIntentError(TidewardenIntentError::Case::helperMissing);
    }
    if (mode == PowerModeChoice::high && !supportsHighPowerMode(model.hardwareModel())) {
        throw TidewardenIntentError(TidewardenIntentError::Case::highPowerUnsupported);
    }
    const shared::PowerMode wantedMode = powerMode(mode);
    auto read = co_await model.readPowerModesInBackground();
    std::vector<core::PowerModeCommand> commands;
    if (read) {
        // Starting from the reading keeps the side that wasn't asked for equal in both values.
        // With source "battery" and mode "low", only wanted.battery is replaced and wanted.charger
        // still holds what was read; with "both", neither test excludes its side and both are
        // replaced.
        core::PowerModeSettings wanted = *read;
        if (source != PowerSourceChoice::adapter) wanted.battery = wantedMode;
        if (source != PowerSourceChoice::battery) wanted.charger = wantedMode;
        commands = core::PowerModeCommand::commands(*read, wanted);
    } else {
        // Without a reading nothing is known to be in force already: assuming "automatic" would
        // skip the very command that ends a Low Power mode. Send the asked side's command and
        // leave the other side as it is.
        const auto scope = source == PowerSourceChoice::both ? shared::PowerSourceScope::all
                           : source == PowerSourceChoice::battery
                               ? shared::PowerSourceScope::battery
                               : shared::PowerSourceScope::charger;
        commands.push_back({scope, wantedMode});
    }
    for (const auto& command : commands) {
        // A failure ends the action here: what was sent stays, the rest is not sent.
        co_await model.helper().setPowerMode(command.mode, command.scope);
    }
    // Reached only when each command went through, because a throwing command leaves the coroutine
    // before this point.
    co_await model.refresh();
    co_return IntentResult::empty();
}

// Dispatches on the action name, with arguments already checked. The name is held by reference
// across suspensions, so the caller's string has to live until the task ends; perform ensures this
// by awaiting the task while its own copy is alive.
async::Task<IntentResult> run(AppModel& model, const std::string& name, IntentArguments args) {
    auto& engine = model.engine();
    if (name == "SetChargeLimit") {
        // The dereference relies on "percent" being a required parameter, and the narrowing to int
        // on its range having been enforced by checked.
        co_await engine.setChargeLimit(static_cast<int>(*number(args, "percent")));
        // The answer quotes the limit read back after the change and not the number asked for, so
        // it tells what the engine's settings really give.
        co_return IntentResult::dialog("Charge limit set to " + percentText(clampedLimit(model)) +
                                       ".");
    }
    if (name == "PauseCharging") {
        co_await engine.pauseCharging();
        co_return IntentResult::dialog("Charging paused at " + percentText(clampedLimit(model)) +
                                       ".");
    }
    if (name == "TopUp") {
        co_await engine.startTopUp();
        co_return IntentResult::dialog("Topping up to 100%.");
    }
    if (name == "StartDischarge") {
        checkCanDischarge(model);
        const auto asked = number(args, "target");
        // An omitted target falls back to the current charge limit. With a limit of 80 and no
        // target, the engine is asked to discharge to 80 and the answer says "Discharging to 80%."
        const int target = asked ? static_cast<int>(*asked) : clampedLimit(model);
        co_await engine.startDischarge(target);
        co_return IntentResult::dialog("Discharging to " + percentText(target) + ".");
    }
    if (name == "StartCalibration") {
        checkCanDischarge(model);
        co_await engine.startCalibration();
        co_return IntentResult::dialog("Calibration started.");
    }
    if (name == "StopSpecialMode") {
        co_await engine.stopSpecialMode();
        co_return IntentResult::empty();
    }
    if (name == "GetBatteryPercentage") {
        // The tick is awaited before the snapshot is read, so the answer comes from the engine's
        // state after that tick. If there is still no snapshot the answer is 0, which a caller
        // can't tell apart from an empty battery.
        co_await engine.tick();
        const auto& snapshot = engine.snapshot().get();
        co_return IntentResult::integer(snapshot ? snapshot->percent : 0);
    }
    if (name == "GetChargeLimit") {
        // No tick is needed here: the limit comes from the settings and not from a battery
        // reading.
        co_return IntentResult::integer(clampedLimit(model));
    }
    if (name == "GetChargingState") {
        co_await engine.tick();
        // The decision can be absent even after a tick, and then the answer is the word "Unknown"
        // and not an error.
        const auto& decision = engine.decision().get();
        co_return IntentResult::text(decision ? title(decision->status) : "Unknown");
    }
    if (name == "GetBatteryTemperature") {
        co_await engine.tick();
        const auto& snapshot = engine.snapshot().get();
        co_return IntentResult::decimal(snapshot ? snapshot->temperatureC : 0.0);
    }
    if (name == "SetMagSafeLight") {
        const auto light = *magSafeLightChoiceFromRaw(text(args, "light"));
        const auto led = ledMode(light);
        // The change is passed as a function that edits the engine's settings in place, so the
        // other settings keep their values. The lambda captures led by value and so doesn't depend
        // on this coroutine's local. "automatic" has no LED mode, which selects indicateState and
        // leaves manualLED as it was.
        co_await engine.updateSettings([led](core::ChargeSettings& settings) {
            if (led) {
                settings.ledBehavior = core::LEDBehavior::manual;
                settings.manualLED = *led;
            } else {
                settings.ledBehavior = core::LEDBehavior::indicateState;
            }
        });
        co_return IntentResult::empty();
    }
    if (name == "SetPowerMode") {
        co_return co_await setPowerMode(model, *powerModeChoiceFromRaw(text(args, "mode")),
                                        *powerSourceChoiceFromRaw(text(args, "source")));
    }
    if (name == "KeepAwake") {
        const auto minutes = number(args, "minutes");
        // This has to be a copy taken before the call, since the comparison below needs the error
        // as it stood before preventSleep could replace it.
        const auto before = model.actionError.get();
        // A missing value is passed on as nullopt, which stands for staying awake until stopped.
        model.preventSleep(minutes ? std::optional<int>(static_cast<int>(*minutes)) : std::nullopt);
        const auto& after = model.actionError.get();
        // Success only when the Mac is really kept awake now; a refusal lands in the model's
        // action error, and a keep-awake from before does not make this one a success.
        const bool refused = after && after != before;
        if (refused || !model.sleepControl().isActive.get()) {
            throw IntentRefusedError(after ? *after : "Your Mac could not be kept awake.");
        }
        co_return IntentResult::empty();
    }
    if (name == "AllowSleep") {
        model.sleepControl().deactivate();
        co_return IntentResult::empty();
    }
    // An unlisted name has already been refused in perform, so this is reached only by an action
    // that has an entry in makeActions but no branch above.
    throw IntentParameterError("There is no action named " + inQuotes(name) + ".");
}

}  // namespace

std::optional<MagSafeLightChoice> magSafeLightChoiceFromRaw(std::string_view raw) {
    return fromRaw(kLightRaw, raw);
}
std::optional<PowerModeChoice> powerModeChoiceFromRaw(std::string_view raw) {
    return fromRaw(kModeRaw, raw);
}
std::optional<PowerSourceChoice> powerSourceChoiceFromRaw(std::string_view raw) {
    return fromRaw(kSourceRaw, raw);
}

// Choosing "automatic" yields nullopt because it names no light of its own; run reads that as
// handing the light back to the engine.
std::optional<shared::MagSafeLEDMode> ledMode(MagSafeLightChoice choice) {
    switch (choice) {
        case MagSafeLightChoice::automatic:
            return std::nullopt;
        case MagSafeLightChoice::green:
            return shared::MagSafeLEDMode::green;
        case MagSafeLightChoice::orange:
            return shared::MagSafeLEDMode::orange;
        case MagSafeLightChoice::orangeBlinking:
            return shared::MagSafeLEDMode::orangeBlink;
        case MagSafeLightChoice::off:
            return shared::MagSafeLEDMode::off;
    }
    return std::nullopt;
}

// Each choice has a direct counterpart, so no optional is needed. The return after the switch
// covers a value outside the enumeration, which has no case of its own.
shared::PowerMode powerMode(PowerModeChoice choice) {
    switch (choice) {
        case PowerModeChoice::automatic:
            return shared::PowerMode::automatic;
        case PowerModeChoice::low:
            return shared::PowerMode::low;
        case PowerModeChoice::high:
            return shared::PowerMode::high;
    }
    return shared::PowerMode::automatic;
}

namespace {

// These sentences become the error's message, so they are worded for the user and say what to do
// where there is something to do.
std::string_view sentence(TidewardenIntentError::Case which) {
    switch (which) {
        case TidewardenIntentError::Case::needsAdapter:
            return "Connect the power adapter first.";
        case TidewardenIntentError::Case::helperMissing:
            return "Install Tidewarden's helper first, from its menu bar window.";
        case TidewardenIntentError::Case::highPowerUnsupported:
            return "This Mac doesn't support High Power Mode.";
        case TidewardenIntentError::Case::cantDischarge:
            return "This Mac can't switch off its charger, so it can't discharge or calibrate "
                   "while plugged in.";
    }
    return "";
}

}  // namespace

// The sentence is worked out from the constructor's argument and not from which_, because the base
// class is initialized before the member.
TidewardenIntentError::TidewardenIntentError(Case which)
    : Error(std::string(sentence(which))), which_(which) {}

// A stable identifier for the case, separate from the wording shown to the user, so the sentence
// can be reworded without changing it.
std::string_view TidewardenIntentError::caseName() const {
    switch (which_) {
        case Case::needsAdapter:
            return "needsAdapter";
        case Case::helperMissing:
            return "helperMissing";
        case Case::highPowerUnsupported:
            return "highPowerUnsupported";
        case Case::cantDischarge:
            return "cantDischarge";
    }
    return "";
}

// The result points into this action's own parameter list, so it is valid only as long as the
// action lives and the list isn't changed. An unknown name gives null, which checked uses to
// detect stray arguments.
const IntentParameter* IntentAction::parameter(std::string_view parameterName) const {
    for (const auto& p : parameters) {
        if (p.name == parameterName) return &p;
    }
    return nullptr;
}

// Built on the first call and constant from then on; C++ guarantees that the initialization of a
// local static runs once even when several threads arrive together.
const std::vector<IntentAction>& IntentRegistry::actions() {
    static const std::vector<IntentAction> all = makeActions();
    return all;
}

// The pointer refers into the static table, so callers may keep it while the program runs. Names
// are compared exactly, and null means there is no such action.
const IntentAction* IntentRegistry::find(std::string_view name) {
    for (const auto& action : actions()) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

// The first string of each shortcut has to match an action's name in makeActions. Phrases carry a
// token in place of the application's name, which spoken replaces later.
std::vector<AppShortcut> IntentRegistry::appShortcuts() {
    const std::string app(kApplicationNameToken);
    return {
        {"SetChargeLimit",
         {"Set " + app + " charge limit", "Change the charge limit in " + app},
         "Set Charge Limit",
         "slider.horizontal.3"},
        {"PauseCharging", {"Pause charging with " + app}, "Pause Charging", "pause.circle"},
        {"TopUp",
         {"Full Sail with " + app, "Top up with " + app, "Charge to full with " + app},
         "Full Sail",
         "arrow.up.to.line"},
        {"StartDischarge", {"Discharge with " + app}, "Discharge", "arrow.down.to.line"},
        {"GetChargingState", {"What is " + app + " doing"}, "Charging State", "battery.75percent"},
        {"KeepAwake", {"Keep my Mac awake with " + app}, "Keep Awake", "moon.zzz"},
    };
}

std::string IntentRegistry::spoken(std::string_view phrase, std::string_view applicationName) {
    std::string out(phrase);
    // Only the first token is replaced, which suffices for the phrases above, as each holds it
    // once. A phrase without the token comes back unchanged.
    if (auto at = out.find(kApplicationNameToken); at != std::string::npos) {
        out.replace(at, kApplicationNameToken.size(), applicationName);
    }
    return out;
}

IntentArguments IntentRegistry::checked(const IntentAction& action,
                                        const IntentArguments& arguments) {
    // Stray names are refused before any value is looked at, so a misspelled "minute" is reported
    // as an unknown parameter instead of being dropped, which would leave the Mac awake without a
    // time limit.
    for (const auto& [name, value] : arguments) {
        if (!action.parameter(name)) {
            throw IntentParameterError(inQuotes(action.title) + " has no parameter " +
                                       inQuotes(name) + ".");
        }
    }
    IntentArguments out;
    for (const auto& p : action.parameters) {
        auto it = arguments.find(p.name);
        if (it == arguments.end()) {
            // A default takes precedence over the required test, so a parameter that has one never
            // causes the missing-value error. An optional parameter without a default stays out of
            // the result, and number then reports it as absent.
            if (p.defaultValue) {
                out[p.name] = *p.defaultValue;
            } else if (p.required) {
                throw IntentParameterError(inQuotes(action.title) + " needs a value for " +
                                           inQuotes(p.title) + ".");
            }
            continue;
        }
        if (p.kind == IntentParameter::Kind::integer) {
            // A value of the wrong type gets the same sentence as one out of range, so the text
            // "80" for a percentage is refused and not converted.
            const auto* n = std::get_if<std::int64_t>(&it->second);
            if (!n || *n < p.minimum || *n > p.maximum)
                throw IntentParameterError(rangeSentence(p));
        } else {
            const auto* raw = std::get_if<std::string>(&it->second);
            const bool known =
                raw && std::any_of(p.choices.begin(), p.choices.end(),
                                   [&](const IntentChoice& c) { return c.raw == *raw; });
            if (!known) {
                std::string names;
                // The separator is added only once something is in the list, so the source
                // parameter reads "both, battery, adapter" with no leading comma.
                for (const auto& c : p.choices) names += (names.empty() ? "" : ", ") + c.raw;
                throw IntentParameterError(inQuotes(p.title) + " must be one of " + names + ".");
            }
        }
        out[p.name] = it->second;
    }
    return out;
}

async::Task<IntentResult> IntentRegistry::perform(AppModel& model, std::string name,
                                                  IntentArguments arguments) {
    // Lookup and checking both finish before run starts, so a bad name or argument is refused
    // before the model is touched. The name and arguments are taken by value and so stay alive
    // across suspensions, while the model is only referenced and must outlive the task.
    const IntentAction* action = find(name);
    if (!action) throw IntentParameterError("There is no action named " + inQuotes(name) + ".");
    auto args = checked(*action, arguments);
    co_return co_await run(model, name, std::move(args));
}

}  // namespace tw::model

/*
 * Offers the app's actions to automation: a table describes each action and its parameters, and a
 * second table maps the same names to handlers. A request goes through perform, which finds the
 * action, checks the arguments and fills in defaults, then awaits the handler. The handlers work
 * on the model's engine, helper and sleep control and answer with an IntentResult or throw an
 * error whose text is meant for the user. Because checking comes first, handlers read their
 * arguments without testing them again.
 */
#include "Tidewarden/model/automation/IntentRegistry.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/model/helper/HelperClient.hpp"
#include "Tidewarden/model/system/HighPower.hpp"
#include "core/charge/ChargeSettings.hpp"
#include "core/power/PowerModeSettings.hpp"

namespace tw::model {

namespace async = platform::async;

namespace {

// What each choice is called in the pickers, in their order.
constexpr auto kLightTitles = enumNames<MagSafeLightChoice>({
    {MagSafeLightChoice::automatic, "Let Tidewarden decide"},
    {MagSafeLightChoice::green, "Green"},
    {MagSafeLightChoice::orange, "Orange"},
    {MagSafeLightChoice::orangeBlinking, "Orange blinking"},
    {MagSafeLightChoice::off, "Off"},
});
constexpr auto kModeTitles = enumNames<PowerModeChoice>({
    {PowerModeChoice::automatic, "Automatic"},
    {PowerModeChoice::low, "Low Power"},
    {PowerModeChoice::high, "High Power"},
});
constexpr auto kSourceTitles = enumNames<PowerSourceChoice>({
    {PowerSourceChoice::both, "Battery and adapter"},
    {PowerSourceChoice::battery, "On battery"},
    {PowerSourceChoice::adapter, "On power adapter"},
});

// A picker's choices: each raw value with its title, in the order of the raw values' table.
template <class E, std::size_t N>
std::vector<IntentChoice> choices(const EnumNames<E, N>& raw, const EnumNames<E, N>& titles) {
    // Order and raw text come from the first table; the second is only looked up by value, so the
    // order of the titles does not matter.
    std::vector<IntentChoice> out;
    for (const auto& [value, name] : raw)
        out.push_back({std::string(name), std::string(titles.name(value))});
    return out;
}

// Both bounds are inclusive, as checked() refuses only numbers below the minimum or above the
// maximum.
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

// Leaves `required` as IntentParameter sets it. Handlers read a choice with text(), which throws
// when the name is absent, so a choice has to be required or carry a default.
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

std::vector<IntentAction> makeActions() {
    using A = IntentAnswer;
    // One range bounds both the limit and the discharge target, and also supplies the numbers in
    // the description, so the text cannot drift from the check.
    constexpr auto limits = core::ChargeSettings::limitRange;
    const auto percent = integer(
        "percent", "Limit",
        "Percent, " + std::to_string(limits.lowerBound) + "–" + std::to_string(limits.upperBound),
        true, limits.lowerBound, limits.upperBound);
    const auto target = integer("target", "Target", "Leave empty to use the charge limit", false,
                                limits.lowerBound, limits.upperBound);
    // At most 1440 minutes, which is 24 hours; a longer stay is had by leaving the value out.
    const auto minutes =
        integer("minutes", "Minutes", "Leave empty to keep awake until stopped", false, 1, 1440);
    const auto light =
        choice("light", "Light", "MagSafe Light", choices(kMagSafeLightChoiceNames, kLightTitles));
    const auto mode =
        choice("mode", "Mode", "Power Mode", choices(kPowerModeChoiceNames, kModeTitles));
    // The default lets a request name only the mode; checked() then fills in the raw value of
    // `both`, so battery and adapter are both set.
    const auto source =
        choice("source", "When", "Power Source", choices(kPowerSourceChoiceNames, kSourceTitles),
               std::string(kPowerSourceChoiceNames.name(PowerSourceChoice::both)));
    // Every name here needs an entry in kHandlers too, or perform refuses the action. The names
    // inside ${...} are those of the action's own parameters.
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

// For the minutes parameter this gives: “Minutes” must be a whole number from 1 to 1440.
std::string rangeSentence(const IntentParameter& p) {
    return inQuotes(p.title) + " must be a whole number from " + std::to_string(p.minimum) +
           " to " + std::to_string(p.maximum) + ".";
}

// The cast drops const only to reach engine(); nothing is written through it here.
int clampedLimit(const AppModel& model) {
    return const_cast<AppModel&>(model).engine().settings().get().effectiveLimit();
}

std::string percentText(int n) {
    return std::to_string(n) + "%";
}

// The action's own checks before a discharge or calibration, in their order.
void checkCanDischarge(AppModel& model) {
    // Tested before the adapter, so a Mac that cannot discharge at all is told so even when
    // unplugged, instead of being asked to connect an adapter first.
    if (!model.canDischargePluggedIn.get()) {
        throw TidewardenIntentError(TidewardenIntentError::Case::cantDischarge);
    }
    const auto& snapshot = model.engine().snapshot().get();
    // No snapshot yet counts as unplugged, because nothing shows that an adapter is there.
    if (!snapshot || !snapshot->isPluggedIn) {
        throw TidewardenIntentError(TidewardenIntentError::Case::needsAdapter);
    }
}

// An absent argument gives none, which handlers take as "use the fallback". A value of another
// type would make std::get throw; checked() has ruled that out for integer parameters.
std::optional<std::int64_t> number(const IntentArguments& args, const std::string& name) {
    auto it = args.find(name);
    if (it == args.end()) return std::nullopt;
    return std::get<std::int64_t>(it->second);
}

std::string text(const IntentArguments& args, const std::string& name) {
    // Throws when the name is absent, unlike number(), so it suits only parameters that checked()
    // guarantees.
    return std::get<std::string>(args.at(name));
}

async::Task<IntentResult> setPowerMode(AppModel& model, PowerModeChoice mode,
                                       PowerSourceChoice source) {
    // Both refusals come before the reading and the commands, so a refused request changes no
    // power mode.
    if (!model.controlAvailable()) {
        throw TidewardenIntentError(TidewardenIntentError::Case::helperMissing);
    }
    if (mode == PowerModeChoice::high && !supportsHighPowerMode(model.hardwareModel())) {
        throw TidewardenIntentError(TidewardenIntentError::Case::highPowerUnsupported);
    }
    const shared::PowerMode wantedMode = powerMode(mode);
    auto read = co_await model.powerModes().readPowerModesInBackground();
    std::vector<core::PowerModeCommand> commands;
    if (read) {
        // Starts from the modes just read and overwrites only the side asked for. With source
        // battery and mode low, wanted.battery becomes low and wanted.charger stays as read, so
        // the commands are worked out from a difference on the battery side alone.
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
    // Reached only when every command went through, since an exception leaves the loop and the
    // action before this.
    co_await model.refresh();
    co_return IntentResult::empty();
}

// One handler per action. Each takes its arguments already checked against the action's
// parameters, so a required value is there and a choice is one of the picker's raw values.
using Handler = async::Task<IntentResult> (*)(AppModel&, IntentArguments);

async::Task<IntentResult> setChargeLimit(AppModel& model, IntentArguments args) {
    // `percent` is required, so the optional holds a value, and its bounds are ints, so the cast
    // loses nothing.
    co_await model.engine().setChargeLimit(static_cast<int>(*number(args, "percent")));
    // Reads the limit back from the settings rather than repeating the request, so the answer
    // names the limit now in effect.
    co_return IntentResult::dialog("Charge limit set to " + percentText(clampedLimit(model)) + ".");
}

async::Task<IntentResult> pauseCharging(AppModel& model, IntentArguments) {
    co_await model.engine().pauseCharging();
    co_return IntentResult::dialog("Charging paused at " + percentText(clampedLimit(model)) + ".");
}

async::Task<IntentResult> topUp(AppModel& model, IntentArguments) {
    co_await model.engine().startTopUp();
    co_return IntentResult::dialog("Topping up to 100%.");
}

async::Task<IntentResult> startDischarge(AppModel& model, IntentArguments args) {
    checkCanDischarge(model);
    const auto asked = number(args, "target");
    // Fixed before the await, so the number sent to the engine and the one in the answer are the
    // same. Without a target and with an effective limit of 80, the answer is "Discharging to
    // 80%."
    const int target = asked ? static_cast<int>(*asked) : clampedLimit(model);
    co_await model.engine().startDischarge(target);
    co_return IntentResult::dialog("Discharging to " + percentText(target) + ".");
}

async::Task<IntentResult> startCalibration(AppModel& model, IntentArguments) {
    // Calibration has the same conditions as a discharge and refuses with the same two errors.
    checkCanDischarge(model);
    co_await model.engine().startCalibration();
    co_return IntentResult::dialog("Calibration started.");
}

async::Task<IntentResult> stopSpecialMode(AppModel& model, IntentArguments) {
    co_await model.engine().stopSpecialMode();
    co_return IntentResult::empty();
}

async::Task<IntentResult> getBatteryPercentage(AppModel& model, IntentArguments) {
    auto& engine = model.engine();
    // The engine ticks before its snapshot is read, so the answer does not rest on what was there
    // before the request.
    co_await engine.tick();
    const auto& snapshot = engine.snapshot().get();
    // Without a snapshot the answer is 0, which a caller cannot tell from an empty battery.
    co_return IntentResult::integer(snapshot ? snapshot->percent : 0);
}

async::Task<IntentResult> getChargeLimit(AppModel& model, IntentArguments) {
    // Needs no tick, unlike the battery queries: the limit comes from the settings and not from a
    // reading.
    co_return IntentResult::integer(clampedLimit(model));
}

async::Task<IntentResult> getChargingState(AppModel& model, IntentArguments) {
    auto& engine = model.engine();
    co_await engine.tick();
    const auto& decision = engine.decision().get();
    // The engine may still have no decision after the tick; the answer is then "Unknown" rather
    // than an error.
    co_return IntentResult::text(decision ? title(decision->status) : "Unknown");
}

async::Task<IntentResult> getBatteryTemperature(AppModel& model, IntentArguments) {
    auto& engine = model.engine();
    co_await engine.tick();
    const auto& snapshot = engine.snapshot().get();
    // As with the percentage, a missing snapshot is answered with a zero and not with an error.
    co_return IntentResult::decimal(snapshot ? snapshot->temperatureC : 0.0);
}

async::Task<IntentResult> setMagSafeLight(AppModel& model, IntentArguments args) {
    // The parse can be dereferenced because checked() let through only raw values built from this
    // same table.
    const auto light = *kMagSafeLightChoiceNames.parse(text(args, "light"));
    const auto led = ledMode(light);
    // The light is captured by value, so the lambda does not depend on this frame's variable. For
    // the automatic choice only the behaviour changes and manualLED keeps its earlier colour.
    co_await model.engine().updateSettings([led](core::ChargeSettings& settings) {
        if (led) {
            settings.ledBehavior = core::LEDBehavior::manual;
            settings.manualLED = *led;
        } else {
            settings.ledBehavior = core::LEDBehavior::indicateState;
        }
    });
    co_return IntentResult::empty();
}

async::Task<IntentResult> setPowerModeAction(AppModel& model, IntentArguments args) {
    // Both texts are present even when the caller gave only the mode, as the source has a default.
    co_return co_await setPowerMode(model, *kPowerModeChoiceNames.parse(text(args, "mode")),
                                    *kPowerSourceChoiceNames.parse(text(args, "source")));
}

async::Task<IntentResult> keepAwake(AppModel& model, IntentArguments args) {
    const auto minutes = number(args, "minutes");
    // A copy, not a reference: a reference would follow the model's error and always compare equal
    // to the value read afterwards.
    const auto before = model.actionError.get();
    model.keepAwake().preventSleep(minutes ? std::optional<int>(static_cast<int>(*minutes))
                                           : std::nullopt);
    const auto& after = model.actionError.get();
    // Success only when the Mac is really kept awake now; a refusal lands in the model's
    // action error, and a keep-awake from before does not make this one a success.
    const bool refused = after && after != before;
    if (refused || !model.sleepControl().isActive.get()) {
        // Sleep prevention can be inactive without any error text in the model, so a general
        // sentence stands in for it.
        throw IntentRefusedError(after ? *after : "Your Mac could not be kept awake.");
    }
    co_return IntentResult::empty();
}

async::Task<IntentResult> allowSleep(AppModel& model, IntentArguments) {
    model.sleepControl().deactivate();
    co_return IntentResult::empty();
}

// The actions' handlers by name, in the order the actions are offered.
constexpr std::array<std::pair<std::string_view, Handler>, 14> kHandlers = {{
    {"SetChargeLimit", setChargeLimit},
    {"PauseCharging", pauseCharging},
    {"TopUp", topUp},
    {"StartDischarge", startDischarge},
    {"StartCalibration", startCalibration},
    {"StopSpecialMode", stopSpecialMode},
    {"GetBatteryPercentage", getBatteryPercentage},
    {"GetChargeLimit", getChargeLimit},
    {"GetChargingState", getChargingState},
    {"GetBatteryTemperature", getBatteryTemperature},
    {"SetMagSafeLight", setMagSafeLight},
    {"SetPowerMode", setPowerModeAction},
    {"KeepAwake", keepAwake},
    {"AllowSleep", allowSleep},
}};

Handler handler(std::string_view name) {
    // An exact, case-sensitive search. Names typed by people are resolved by IntentRegistry::named
    // instead, which returns the action with its proper name.
    for (const auto& [action, run] : kHandlers) {
        if (action == name) return run;
    }
    return nullptr;
}

}  // namespace

// None means that no fixed light is wanted; setMagSafeLight then hands the light back to the
// engine's state display.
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

shared::PowerMode powerMode(PowerModeChoice choice) {
    switch (choice) {
        case PowerModeChoice::automatic:
            return shared::PowerMode::automatic;
        case PowerModeChoice::low:
            return shared::PowerMode::low;
        case PowerModeChoice::high:
            return shared::PowerMode::high;
    }
    // Only a value outside the named choices gets here, and it falls back to automatic.
    return shared::PowerMode::automatic;
}

namespace {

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
    // A value that no case names leaves the error with an empty text.
    return "";
}

}  // namespace

// The base class is initialised before which_, so the sentence has to be built from the parameter
// and not from the member.
TidewardenIntentError::TidewardenIntentError(Case which)
    : Error(std::string(sentence(which))), which_(which) {}

// Matches the name exactly. The pointer leads into this action's own parameters, so it is valid
// only while the action lives and its list is unchanged.
const IntentParameter* IntentAction::parameter(std::string_view parameterName) const {
    for (const auto& p : parameters) {
        if (p.name == parameterName) return &p;
    }
    return nullptr;
}

const std::vector<IntentAction>& IntentRegistry::actions() {
    // Built once, on first use, and const from then on, so the pointers that find and named return
    // stay valid while the program runs.
    static const std::vector<IntentAction> all = makeActions();
    return all;
}

const IntentAction* IntentRegistry::find(std::string_view name) {
    for (const auto& action : actions()) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

// Accepts what a person might type, without regard to case: first an action's name or title, then
// a shortcut's short title. "topup" matches the name TopUp at once; "full sail" matches no name or
// title, since that title is "Full Sail to 100%", and reaches TopUp through its shortcut.
const IntentAction* IntentRegistry::named(std::string_view text) {
    const auto same = [text](std::string_view other) {
        return std::ranges::equal(text, other, [](char a, char b) {
            // std::tolower is undefined for negative values other than EOF, so bytes above 127
            // must pass through unsigned char first.
            return std::tolower(static_cast<unsigned char>(a)) ==
                   std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (const auto& action : actions()) {
        if (same(action.name) || same(action.title)) return &action;
    }
    for (const auto& shortcut : appShortcuts()) {
        // The shortcut list is a temporary, but find() returns a pointer into the lasting action
        // table, so the result outlives the loop.
        if (same(shortcut.shortTitle)) return find(shortcut.action);
    }
    return nullptr;
}

// The first field of each entry has to be the exact name of an action, because named() passes it
// to find(). The phrases carry a token where the application's name belongs, which spoken() fills
// in.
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
    // Replaces the first token only, which is enough as each phrase above holds one; a phrase
    // without a token comes back unchanged.
    if (auto at = out.find(kApplicationNameToken); at != std::string::npos) {
        out.replace(at, kApplicationNameToken.size(), applicationName);
    }
    return out;
}

std::string IntentRegistry::shown(const IntentAction& action, const IntentResult& result) {
    // The type held by the value decides the form: text is shown as it is, and an integer as bare
    // digits, so a battery at 80 percent gives "80".
    if (const auto* text = std::get_if<std::string>(&result.value)) return *text;
    if (const auto* n = std::get_if<std::int64_t>(&result.value)) return std::to_string(*n);
    // The unit is fixed because the battery temperature is the only action that answers with a
    // decimal; another decimal action would be shown in degrees too.
    if (const auto* d = std::get_if<double>(&result.value)) return formatOneDecimal(*d) + " °C";
    // What remains is an empty answer, shown for example as "Done: Allow Mac to Sleep."
    return "Done: " + action.title + ".";
}

// Returns a new set of arguments holding the given values and the defaults, or throws at the first
// problem. Unknown names are refused before any value is looked at, so a misspelt optional
// parameter is reported instead of silently ignored.
IntentArguments IntentRegistry::checked(const IntentAction& action,
                                        const IntentArguments& arguments) {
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
            // A default comes before the required test, so a parameter that has one is never
            // reported as missing. An optional parameter without a default stays out of the
            // result, which is how startDischarge learns that no target was given.
            if (p.defaultValue) {
                out[p.name] = *p.defaultValue;
            } else if (p.required) {
                throw IntentParameterError(inQuotes(action.title) + " needs a value for " +
                                           inQuotes(p.title) + ".");
            }
            continue;
        }
        if (p.kind == IntentParameter::Kind::integer) {
            const auto* n = std::get_if<std::int64_t>(&it->second);
            // The type is tested first, so the bounds are never read through a null pointer. A
            // number sent as text, such as "80", is refused with the same sentence as one out of
            // range.
            if (!n || *n < p.minimum || *n > p.maximum)
                throw IntentParameterError(rangeSentence(p));
        } else {
            const auto* raw = std::get_if<std::string>(&it->second);
            // Only the exact raw value counts, not the title shown in the picker; the error
            // therefore lists the raw values.
            const bool known =
                raw && std::any_of(p.choices.begin(), p.choices.end(),
                                   [&](const IntentChoice& c) { return c.raw == *raw; });
            if (!known) {
                std::string names;
                for (const auto& c : p.choices) names += (names.empty() ? "" : ", ") + c.raw;
                throw IntentParameterError(inQuotes(p.title) + " must be one of " + names + ".");
            }
        }
        out[p.name] = it->second;
    }
    return out;
}

// Name and arguments are taken by value so that they live in the coroutine's frame across
// suspensions; the model is a reference and must outlive the task.
async::Task<IntentResult> IntentRegistry::perform(AppModel& model, std::string name,
                                                  IntentArguments arguments) {
    const IntentAction* action = find(name);
    if (!action) throw IntentParameterError("There is no action named " + inQuotes(name) + ".");
    // Must come before the handler runs, since handlers dereference their arguments on the
    // strength of this check.
    auto args = checked(*action, arguments);
    const Handler run = handler(name);
    // Catches an action that is described in the table but has no handler; the caller sees the
    // same error as for an unknown name.
    if (!run) throw IntentParameterError("There is no action named " + inQuotes(name) + ".");
    co_return co_await run(model, std::move(args));
}

}  // namespace tw::model

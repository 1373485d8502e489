#pragma once

// The automation actions: fourteen things a script, the command line or the session bus may ask
// of the application (set the limit, read the level, set the power mode, keep the Mac awake...),
// with the parameters each takes and the answer each gives, and six of them again as ready-made
// shortcuts. The actions are a thin layer over the model: they keep nothing between runs, run on
// the model's main actor and answer through a sentence, a value, or an error whose sentence is
// the whole story.
//
// Values come from outside the application here, so every parameter is checked against its
// range or its choices before anything changes; a value a picker could never produce is refused
// with a sentence, never clamped into something the caller did not ask for.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Error.hpp"
#include "platform/async/Task.hpp"
#include "platform/util/EnumNames.hpp"
#include "shared/MagSafeLEDMode.hpp"
#include "shared/PowerMode.hpp"

namespace tw::model {

class AppModel;

// The choices the pickers offer. Raw values are the case names, compared with case.
enum class MagSafeLightChoice { automatic, green, orange, orangeBlinking, off };
enum class PowerModeChoice { automatic, low, high };
enum class PowerSourceChoice { both, battery, adapter };

inline constexpr auto kMagSafeLightChoiceNames = enumNames<MagSafeLightChoice>({
    {MagSafeLightChoice::automatic, "automatic"},
    {MagSafeLightChoice::green, "green"},
    {MagSafeLightChoice::orange, "orange"},
    {MagSafeLightChoice::orangeBlinking, "orangeBlinking"},
    {MagSafeLightChoice::off, "off"},
});
inline constexpr auto kPowerModeChoiceNames = enumNames<PowerModeChoice>({
    {PowerModeChoice::automatic, "automatic"},
    {PowerModeChoice::low, "low"},
    {PowerModeChoice::high, "high"},
});
inline constexpr auto kPowerSourceChoiceNames = enumNames<PowerSourceChoice>({
    {PowerSourceChoice::both, "both"},
    {PowerSourceChoice::battery, "battery"},
    {PowerSourceChoice::adapter, "adapter"},
});

constexpr std::optional<MagSafeLightChoice> magSafeLightChoiceFromRaw(std::string_view raw) {
    return kMagSafeLightChoiceNames.parse(raw);
}
constexpr std::optional<PowerModeChoice> powerModeChoiceFromRaw(std::string_view raw) {
    return kPowerModeChoiceNames.parse(raw);
}
constexpr std::optional<PowerSourceChoice> powerSourceChoiceFromRaw(std::string_view raw) {
    return kPowerSourceChoiceNames.parse(raw);
}
// The light a choice drives; none for `automatic`, which lets the charge state drive it.
std::optional<shared::MagSafeLEDMode> ledMode(MagSafeLightChoice choice);
shared::PowerMode powerMode(PowerModeChoice choice);

// A refusal of an action itself, before it changed anything.
class TidewardenIntentError : public Error {
  public:
    enum class Case { needsAdapter, helperMissing, highPowerUnsupported, cantDischarge };
    // The case names as they stand in the error names of the bus ("needsAdapter").
    static constexpr auto caseNames = enumNames<Case>({
        {Case::needsAdapter, "needsAdapter"},
        {Case::helperMissing, "helperMissing"},
        {Case::highPowerUnsupported, "highPowerUnsupported"},
        {Case::cantDischarge, "cantDischarge"},
    });

    explicit TidewardenIntentError(Case which);
    Case which() const { return which_; }
    std::string_view caseName() const { return caseNames.name(which_); }

  private:
    Case which_;
};

// A parameter value that the action cannot take (unknown action or parameter, missing, wrong
// type, out of range, not one of the choices). Nothing was changed.
class IntentParameterError : public Error {
  public:
    using Error::Error;
};

// The model declined the action and said why in its action error (keeping the Mac awake on
// battery against the user's setting, or when the system refused the assertion).
class IntentRefusedError : public Error {
  public:
    using Error::Error;
};

// One named choice of a picker.
struct IntentChoice {
    std::string raw;
    std::string displayName;
};

struct IntentParameter {
    enum class Kind { integer, choice };

    std::string name;
    Kind kind = Kind::integer;
    bool required = true;
    std::string title;
    std::optional<std::string> description;
    // Whole numbers: the inclusive range. Choices: the type's display name and its cases.
    int minimum = 0;
    int maximum = 0;
    std::string choiceType;
    std::vector<IntentChoice> choices;
    // The raw value a fresh action starts with; none when it starts empty.
    std::optional<std::string> defaultValue;
};

enum class IntentAnswer { dialog, integer, text, decimal, empty };

struct IntentAction {
    // The short name the bus and the command line use ("SetChargeLimit"), and the type's name.
    std::string name;
    std::string typeName;
    std::string title;
    std::vector<IntentParameter> parameters;
    // The editor's sentence, with "${name}" where a parameter's value stands; none for the
    // default one.
    std::optional<std::string> summary;
    IntentAnswer answer = IntentAnswer::empty;

    const IntentParameter* parameter(std::string_view name) const;
};

// A value as it arrives: whole numbers as numbers, choices as their raw text.
using IntentValue = std::variant<std::int64_t, std::string>;
using IntentArguments = std::map<std::string, IntentValue>;

struct IntentResult {
    IntentAnswer kind = IntentAnswer::empty;
    // The dialog's sentence or the text; the whole number; the decimal.
    std::variant<std::monostate, std::string, std::int64_t, double> value;

    bool operator==(const IntentResult&) const = default;
    static IntentResult dialog(std::string sentence) { return {IntentAnswer::dialog, sentence}; }
    static IntentResult integer(std::int64_t n) { return {IntentAnswer::integer, n}; }
    static IntentResult text(std::string t) { return {IntentAnswer::text, t}; }
    static IntentResult decimal(double d) { return {IntentAnswer::decimal, d}; }
    static IntentResult empty() { return {}; }
};

// A ready-made shortcut: the action it runs with its defaults, its phrases (with
// `kApplicationNameToken` where the application's name goes), short title and symbol.
struct AppShortcut {
    std::string action;
    std::vector<std::string> phrases;
    std::string shortTitle;
    std::string symbol;
};

inline constexpr std::string_view kApplicationNameToken = "${applicationName}";

class IntentRegistry {
  public:
    // The fourteen actions, in the order they are offered.
    static const std::vector<IntentAction>& actions();
    static const IntentAction* find(std::string_view name);
    // The action a person names on the command line: by its name, its title or the short title
    // of its ready-made shortcut (what the command's list shows), in any letter case.
    static const IntentAction* named(std::string_view text);

    // The six ready-made shortcuts, built anew on each call.
    static std::vector<AppShortcut> appShortcuts();
    // A phrase with the application's name in place of its token.
    static std::string spoken(std::string_view phrase, std::string_view applicationName);

    // An answer as a person reads it where no Shortcuts window shows it (the command line): a
    // dialog's sentence, a whole number, a text; the decimal (the battery's temperature, in
    // degrees Celsius) as the application shows a temperature ("29.0 °C"); and, for an action
    // that answers with nothing, that it was done ("Done: Allow Mac to Sleep.").
    static std::string shown(const IntentAction& action, const IntentResult& result);

    // Checks `arguments` against the action's parameters and fills in defaults; throws
    // IntentParameterError with the sentence of the first problem.
    static IntentArguments checked(const IntentAction& action, const IntentArguments& arguments);

    // Runs the named action on the model's main actor: checks its arguments, then the action's
    // own checks, then the model's operation. Throws IntentParameterError, TidewardenIntentError,
    // IntentRefusedError, or the helper client's error as the helper gave it.
    static platform::async::Task<IntentResult> perform(AppModel& model, std::string name,
                                                       IntentArguments arguments);
};

}  // namespace tw::model

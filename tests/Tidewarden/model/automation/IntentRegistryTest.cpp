// The automation actions: what each declares, how arguments from outside are checked, the checks
// each makes before changing anything, and what each answers or sends to the helper.

#include <functional>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/automation/IntentRegistry.hpp"
#include "Tidewarden/model/system/HighPower.hpp"

namespace tw::model {
namespace {

using Calls = std::vector<std::string>;
using shared::PowerMode;
using testing::ScriptedBatteryReader;

// How a run ended: its result, or what it threw.
struct Outcome {
    // Set as the last step of capture(), so it stays false when the task is still suspended after
    // the run.
    bool finished = false;
    // Empty when the action threw; kind and error are filled in that case.
    std::optional<IntentResult> result;
    std::string kind;  // "parameter", the intent error's case, "refused", "helper", "other"
    std::string error;
};

// Turns the way a task ends into plain data, so that a test can compare a refusal like any other
// value. The coroutine writes through a reference, so the Outcome has to live until the coroutine
// has finished.
platform::async::Task<void> capture(platform::async::Task<IntentResult> task, Outcome& out) {
    try {
        // The task is moved because awaiting uses it up; its result, or the exception it ended
        // with, comes out of this expression.
        out.result = co_await std::move(task);
    } catch (const TidewardenIntentError& e) {
        // The case's own name becomes the kind, so tests can ask for "needsAdapter" or
        // "helperMissing" directly.
        out.kind = std::string(e.caseName());
        out.error = e.what();
    } catch (const IntentParameterError& e) {
        out.kind = "parameter";
        out.error = e.what();
    } catch (const IntentRefusedError& e) {
        out.kind = "refused";
        out.error = e.what();
    } catch (const HelperClientError& e) {
        out.kind = "helper";
        out.error = e.what();
    } catch (const std::exception& e) {
        // The general handler has to stay last, since it would take every error derived from
        // std::exception ahead of a handler that comes after it.
        out.kind = "other";
        out.error = e.what();
    }
    // Reached after a result as well as after a caught error, so finished says only that the task
    // ended, not that it succeeded.
    out.finished = true;
}

class IntentTest : public AppModelTest {
  protected:
    // Runs an action the way an outside caller does, by name and with loose arguments, on the
    // fixture's current model. Errors don't leave this method: a test that expects success looks
    // at result, one that expects a refusal looks at kind and error.
    Outcome perform(const std::string& name, IntentArguments args = {}) {
        Outcome out;
        run(capture(IntentRegistry::perform(*model, name, std::move(args)), out));
        EXPECT_TRUE(out.finished) << name << " did not finish";
        return out;
    }
    // The reading has to be in place before the model is made, and the tick then carries it into
    // the engine. Without the tick the engine might have no reading for the action to go by.
    void startWith(core::BatterySnapshot snapshot) {
        reader->current = snapshot;
        makeAndStart();
        run(model->engine().tick());
    }
    // Starts a model that has control of the helper. The status is set before the start, and
    // take() then empties the record of calls, so a later take() shows only what the action under
    // test sent. ASSERT_TRUE needs a function that returns void.
    void startWithControl() {
        helper->status = HelperStatus::running("1.0");
        startWith(ScriptedBatteryReader::pluggedIn(70));
        ASSERT_TRUE(model->controlAvailable());
        helper->take();
    }
    // The limit as stored, which can lie outside 20 to 100. The GetChargeLimit action answers with
    // a clamped one.
    int limit() { return model->engine().settings().get().chargeLimit; }
};

TEST(IntentVocabularyTest, DeclaresEachActionsTitleParametersAndAnswer) {
    struct Case {
        std::string name;
        std::string title;
        std::vector<std::string> parameters;
        // The kind of result the action promises. empty means that it succeeds without saying
        // anything.
        IntentAnswer answer;
    };
    const std::vector<Case> cases = {
        {"SetChargeLimit", "Set Charge Limit", {"percent"}, IntentAnswer::dialog},
        {"PauseCharging", "Pause Charging", {}, IntentAnswer::dialog},
        {"TopUp", "Full Sail to 100%", {}, IntentAnswer::dialog},
        {"StartDischarge", "Start Discharge", {"target"}, IntentAnswer::dialog},
        {"StartCalibration", "Start Calibration", {}, IntentAnswer::dialog},
        {"StopSpecialMode", "Stop Full Sail, Discharge or Calibration", {}, IntentAnswer::empty},
        {"GetBatteryPercentage", "Get Battery Percentage", {}, IntentAnswer::integer},
        {"GetChargeLimit", "Get Charge Limit", {}, IntentAnswer::integer},
        {"GetChargingState", "Get Charging State", {}, IntentAnswer::text},
        {"GetBatteryTemperature", "Get Battery Temperature", {}, IntentAnswer::decimal},
        {"SetMagSafeLight", "Set MagSafe Light", {"light"}, IntentAnswer::empty},
        {"SetPowerMode", "Set Power Mode", {"mode", "source"}, IntentAnswer::empty},
        {"KeepAwake", "Keep Mac Awake", {"minutes"}, IntentAnswer::empty},
        {"AllowSleep", "Allow Mac to Sleep", {}, IntentAnswer::empty},
    };
    // The loop indexes the registry by the table's positions, so a registry with fewer actions
    // must stop the test here.
    ASSERT_EQ(IntentRegistry::actions().size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Actions are matched by position, so their order is pinned along with their names.
        const auto& action = IntentRegistry::actions()[i];
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(action.name, cases[i].name);
        // The type name is the action's name with "Intent" added, for example TopUpIntent.
        EXPECT_EQ(action.typeName, cases[i].name + "Intent");
        EXPECT_EQ(action.title, cases[i].title);
        std::vector<std::string> names;
        for (const auto& p : action.parameters) names.push_back(p.name);
        EXPECT_EQ(names, cases[i].parameters);
        EXPECT_EQ(action.answer, cases[i].answer);
    }
}

// Pins what a picker is given for each parameter. "source" is marked as required and still has the
// default "both", so a run may leave it out, as the power mode tests do.
TEST(IntentVocabularyTest, ParametersCarryTitlesRangesDefaultsAndSummaries) {
    struct Case {
        std::string action, parameter, title;
        std::optional<std::string> description;
        bool required;
        // Only integer parameters have a range. The zeros in the rows for choices are fillers and
        // aren't compared.
        int minimum, maximum;
        std::optional<std::string> defaultValue;
    };
    const std::vector<Case> cases = {
        {"SetChargeLimit", "percent", "Limit", "Percent, 20–100", true, 20, 100, std::nullopt},
        {"StartDischarge", "target", "Target", "Leave empty to use the charge limit", false, 20,
         100, std::nullopt},
        {"KeepAwake", "minutes", "Minutes", "Leave empty to keep awake until stopped", false, 1,
         1440, std::nullopt},
        {"SetMagSafeLight", "light", "Light", std::nullopt, true, 0, 0, std::nullopt},
        {"SetPowerMode", "mode", "Mode", std::nullopt, true, 0, 0, std::nullopt},
        {"SetPowerMode", "source", "When", std::nullopt, true, 0, 0, "both"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + "." + c.parameter);
        const auto* p = IntentRegistry::find(c.action)->parameter(c.parameter);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->title, c.title);
        EXPECT_EQ(p->description, c.description);
        EXPECT_EQ(p->required, c.required);
        // A choice is limited by its list and not by numbers, so the range is skipped for it.
        if (p->kind == IntentParameter::Kind::integer) {
            EXPECT_EQ(p->minimum, c.minimum);
            EXPECT_EQ(p->maximum, c.maximum);
        }
        EXPECT_EQ(p->defaultValue, c.defaultValue);
    }
    // The summary keeps its ${...} placeholders here; the names in them are those of the action's
    // parameters.
    EXPECT_EQ(IntentRegistry::find("SetChargeLimit")->summary, "Set charge limit to ${percent}%");
    EXPECT_EQ(IntentRegistry::find("SetPowerMode")->summary, "Set power mode to ${mode} ${source}");
    EXPECT_EQ(IntentRegistry::find("GetChargeLimit")->summary, std::nullopt);
}

TEST(IntentVocabularyTest, ChoicesKeepTheirOrderDisplayNamesAndExactRawValues) {
    // Flattens a parameter into one list, the title of the choice type first and then "raw=shown"
    // for each choice. A single comparison then covers the order, the raw values and the display
    // names.
    auto shown = [](const std::string& action, const std::string& parameter) {
        const auto* p = IntentRegistry::find(action)->parameter(parameter);
        std::vector<std::string> out{p->choiceType};
        for (const auto& c : p->choices) out.push_back(c.raw + "=" + c.displayName);
        return out;
    };
    EXPECT_EQ(
        shown("SetMagSafeLight", "light"),
        (std::vector<std::string>{"MagSafe Light", "automatic=Let Tidewarden decide", "green=Green",
                                  "orange=Orange", "orangeBlinking=Orange blinking", "off=Off"}));
    EXPECT_EQ(shown("SetPowerMode", "mode"),
              (std::vector<std::string>{"Power Mode", "automatic=Automatic", "low=Low Power",
                                        "high=High Power"}));
    EXPECT_EQ(shown("SetPowerMode", "source"),
              (std::vector<std::string>{"Power Source", "both=Battery and adapter",
                                        "battery=On battery", "adapter=On power adapter"}));

    EXPECT_EQ(magSafeLightChoiceFromRaw("orangeBlinking"), MagSafeLightChoice::orangeBlinking);
    // The choice and the light's mode spell the same thing differently, so the mapping is checked
    // as well as the name.
    EXPECT_EQ(ledMode(MagSafeLightChoice::orangeBlinking), shared::MagSafeLEDMode::orangeBlink);
    EXPECT_EQ(magSafeLightChoiceFromRaw("Off"), std::nullopt);
    // "orangeBlink" is the name of the light's mode, not of the choice, and isn't accepted here.
    EXPECT_EQ(magSafeLightChoiceFromRaw("orangeBlink"), std::nullopt);
    EXPECT_EQ(magSafeLightChoiceFromRaw(""), std::nullopt);
    EXPECT_EQ(powerModeChoiceFromRaw("High"), std::nullopt);
    EXPECT_EQ(powerSourceChoiceFromRaw("adapter"), PowerSourceChoice::adapter);
}

// EXPECT_STREQ compares the characters, not the pointers. Each error is a temporary that lives
// until its comparison is done, so the text behind what() is still there to be read.
TEST(IntentVocabularyTest, ErrorSentencesStandAsWritten) {
    using C = TidewardenIntentError::Case;
    EXPECT_STREQ(TidewardenIntentError(C::needsAdapter).what(), "Connect the power adapter first.");
    EXPECT_STREQ(TidewardenIntentError(C::helperMissing).what(),
                 "Install Tidewarden's helper first, from its menu bar window.");
    EXPECT_STREQ(TidewardenIntentError(C::highPowerUnsupported).what(),
                 "This Mac doesn't support High Power Mode.");
    EXPECT_STREQ(TidewardenIntentError(C::cantDischarge).what(),
                 "This Mac can't switch off its charger, so it can't discharge or calibrate "
                 "while plugged in.");
}

// Upper and lower case don't matter in a title, but the text must be whole: "Get Charge" is only a
// beginning, and a blank at the end is enough for no match. "Full Sail" isn't the title of an
// action; it reaches TopUp through the shortcut's short title.
TEST(IntentVocabularyTest, ACommandLineNamesAnActionByNameTitleOrShortcutTitle) {
    const struct {
        const char* text;
        const char* action;  // none when nothing answers to it
    } cases[] = {
        {"GetChargeLimit", "GetChargeLimit"},
        {"Get Charge Limit", "GetChargeLimit"},
        {"get charge limit", "GetChargeLimit"},
        {"Full Sail to 100%", "TopUp"},
        {"Stop Full Sail, Discharge or Calibration", "StopSpecialMode"},
        // The ready-made shortcuts' own titles run the action behind them.
        {"Full Sail", "TopUp"},
        {"Charging State", "GetChargingState"},
        {"Keep Awake", "KeepAwake"},
        {"Get Charge", nullptr},
        {"GetChargeLimit ", nullptr},
        {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const IntentAction* action = IntentRegistry::named(c.text);
        // A null action in the table means that the text must find nothing. The other branch
        // checks the pointer before using it.
        if (!c.action) {
            EXPECT_EQ(action, nullptr);
        } else {
            ASSERT_NE(action, nullptr);
            EXPECT_EQ(action->name, c.action);
        }
    }
    // Every title the list shows names its action.
    for (const auto& action : IntentRegistry::actions())
        EXPECT_EQ(IntentRegistry::named(action.title), &action) << action.title;
}

// On the command line an answer reads as a person reads it: the temperature as the application
// shows one, not to the sensor's last digit, and an action without an answer says it was done.
TEST(IntentVocabularyTest, AnAnswerIsShownAsAPersonReadsIt) {
    // Temperatures are rounded to one decimal and not cut off: 31.96 becomes 32.0, and 29.008
    // keeps its zero as 29.0. An action without an answer gets a sentence made from its title.
    const struct {
        const char* action;
        IntentResult result;
        const char* shown;
    } cases[] = {
        {"SetChargeLimit", IntentResult::dialog("Charge limit set to 75%."),
         "Charge limit set to 75%."},
        {"GetChargeLimit", IntentResult::integer(80), "80"},
        {"GetChargingState", IntentResult::text("Anchored at 80%"), "Anchored at 80%"},
        {"GetBatteryTemperature", IntentResult::decimal(29.008033752441406), "29.0 °C"},
        {"GetBatteryTemperature", IntentResult::decimal(31.96), "32.0 °C"},
        {"GetBatteryTemperature", IntentResult::decimal(0), "0.0 °C"},
        {"StopSpecialMode", IntentResult::empty(),
         "Done: Stop Full Sail, Discharge or Calibration."},
        {"AllowSleep", IntentResult::empty(), "Done: Allow Mac to Sleep."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const IntentAction* action = IntentRegistry::find(c.action);
        ASSERT_NE(action, nullptr);
        // The case's own result must be of the kind the action declares, otherwise shown() would
        // be tried on a pair that the registry rules out.
        EXPECT_EQ(action->answer, c.result.kind);
        EXPECT_EQ(IntentRegistry::shown(*action, c.result), c.shown);
    }
}

// Every shortcut must lead to an existing action, and every phrase must hold the application's
// name token exactly once.
TEST(IntentVocabularyTest, SixShortcutsNameTheApplicationOnceInEveryPhrase) {
    const auto shortcuts = IntentRegistry::appShortcuts();
    std::vector<std::string> summary;
    for (const auto& s : shortcuts) {
        ASSERT_NE(IntentRegistry::find(s.action), nullptr) << s.action;
        // Action, short title and symbol are joined into one string, so the comparison below
        // covers all three and the order of the shortcuts.
        summary.push_back(s.action + "|" + s.shortTitle + "|" + s.symbol);
        for (const auto& phrase : s.phrases) {
            const auto first = phrase.find(kApplicationNameToken);
            // Has to stop the test: npos + 1 wraps round to 0, and the second search would then
            // start again from the beginning.
            ASSERT_NE(first, std::string::npos) << phrase;
            // The search goes on one character after the first hit, so a second token would be
            // found wherever it starts.
            EXPECT_EQ(phrase.find(kApplicationNameToken, first + 1), std::string::npos) << phrase;
        }
    }
    EXPECT_EQ(summary, (std::vector<std::string>{
                           "SetChargeLimit|Set Charge Limit|slider.horizontal.3",
                           "PauseCharging|Pause Charging|pause.circle",
                           "TopUp|Full Sail|arrow.up.to.line",
                           "StartDischarge|Discharge|arrow.down.to.line",
                           "GetChargingState|Charging State|battery.75percent",
                           "KeepAwake|Keep Awake|moon.zzz",
                       }));
    // spoken() puts the given name in place of the token. Index 2 is the TopUp shortcut and index
    // 4 GetChargingState, in the order compared above.
    EXPECT_EQ(IntentRegistry::spoken(shortcuts[2].phrases[1], "Tidewarden"),
              "Top up with Tidewarden");
    EXPECT_EQ(IntentRegistry::spoken(shortcuts[4].phrases[0], "Tidewarden"),
              "What is Tidewarden doing");
}

// Mac16,8 passes and Mac16,9 doesn't, so sharing a family number isn't enough there. The
// identifier must match exactly: a small first letter, a blank at the end or the bare beginning
// "Mac1" is refused.
TEST(HighPowerModeTest, ListedModelsAndMac17Only) {
    for (const char* yes : {"Mac15,7", "Mac15,9", "MacBookPro18,2", "Mac16,8", "Mac17,1"}) {
        EXPECT_TRUE(supportsHighPowerMode(yes)) << yes;
    }
    for (const char* no : {"MacBookPro18,1", "mac15,9", "Mac15,9 ", "Mac1", "", "Mac16,9"}) {
        EXPECT_FALSE(supportsHighPowerMode(no)) << no;
    }
}

// Arguments that arrive from outside and are refused before anything changes.
TEST_F(IntentTest, RefusesArgumentsOutsideWhatThePickersOffer) {
    // No helper is set up here, yet the bad power modes below still fail as parameters. The
    // arguments are thus judged before the action asks for the helper.
    startWith(ScriptedBatteryReader::pluggedIn(70));
    struct Case {
        std::string action;
        IntentArguments args;
        std::string sentence;
    };
    // The numbers lie just outside the ranges, 19 for a percentage and 0 or 1441 for minutes. The
    // text "80" isn't converted to a number. The case with "limit" also lacks "percent", and the
    // unknown name is what gets reported. Sentences about a value use the parameter's title, the
    // one about an unknown parameter the name as it was given.
    const std::vector<Case> cases = {
        {"SetChargeLimit",
         {{"percent", std::int64_t{150}}},
         "“Limit” must be a whole number from 20 to 100."},
        {"SetChargeLimit",
         {{"percent", std::int64_t{19}}},
         "“Limit” must be a whole number from 20 to 100."},
        {"SetChargeLimit",
         {{"percent", std::string("80")}},
         "“Limit” must be a whole number from 20 to 100."},
        {"SetChargeLimit", {}, "“Set Charge Limit” needs a value for “Limit”."},
        {"SetChargeLimit",
         {{"limit", std::int64_t{80}}},
         "“Set Charge Limit” has no parameter “limit”."},
        {"StartDischarge",
         {{"target", std::int64_t{5}}},
         "“Target” must be a whole number from 20 to 100."},
        {"KeepAwake",
         {{"minutes", std::int64_t{0}}},
         "“Minutes” must be a whole number from 1 to 1440."},
        {"KeepAwake",
         {{"minutes", std::int64_t{1441}}},
         "“Minutes” must be a whole number from 1 to 1440."},
        {"SetMagSafeLight",
         {{"light", std::string("Off")}},
         "“Light” must be one of automatic, green, orange, orangeBlinking, off."},
        {"SetMagSafeLight",
         {{"light", std::string("")}},
         "“Light” must be one of automatic, green, orange, orangeBlinking, off."},
        {"SetPowerMode",
         {{"mode", std::string("turbo")}},
         "“Mode” must be one of automatic, low, high."},
        {"SetPowerMode",
         {{"mode", std::string("low")}, {"source", std::int64_t{1}}},
         "“When” must be one of both, battery, adapter."},
        {"Reboot", {}, "There is no action named “Reboot”."},
    };
    // Kept once before the first case, so the single comparison after the loop covers all the
    // refused runs together.
    const auto settings = model->engine().settings().get();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        const auto out = perform(c.action, c.args);
        EXPECT_EQ(out.kind, "parameter");
        EXPECT_EQ(out.error, c.sentence);
    }
    EXPECT_EQ(model->engine().settings().get(), settings);
    // One refused action would have kept the Mac awake and another would have started a discharge,
    // so both states are checked besides the settings.
    EXPECT_FALSE(model->sleepControl().isActive.get());
    EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::normal());
}

// The cases run one after another on the same model, so each starts from the limit the one before
// left behind. Setting 80 twice shows that an unchanged limit still gets its full answer.
TEST_F(IntentTest, ChargingActionsAnswerWithTheLimitTheEngineHolds) {
    // The low level is chosen for the pause: 15 lies below the lowest limit and has to come out as
    // 20.
    startWith(ScriptedBatteryReader::pluggedIn(15));
    struct Case {
        std::string action;
        IntentArguments args;
        std::string dialog;
        int limit;
    };
    // The last row expects 20 because the pause before it set that. Topping up changes the mode
    // and leaves the limit alone.
    const std::vector<Case> cases = {
        {"SetChargeLimit", {{"percent", std::int64_t{20}}}, "Charge limit set to 20%.", 20},
        {"SetChargeLimit", {{"percent", std::int64_t{100}}}, "Charge limit set to 100%.", 100},
        {"SetChargeLimit", {{"percent", std::int64_t{80}}}, "Charge limit set to 80%.", 80},
        {"SetChargeLimit", {{"percent", std::int64_t{80}}}, "Charge limit set to 80%.", 80},
        // At 15 % the level becomes the limit, clamped.
        {"PauseCharging", {}, "Charging paused at 20%.", 20},
        {"TopUp", {}, "Topping up to 100%.", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dialog);
        const auto out = perform(c.action, c.args);
        // The result is dereferenced next, so a run that threw has to stop the test here, with its
        // error shown.
        ASSERT_TRUE(out.result) << out.error;
        EXPECT_EQ(*out.result, IntentResult::dialog(c.dialog));
        EXPECT_EQ(limit(), c.limit);
    }
    // The mode left by the last case of the loop, which the stop below then ends.
    EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::topUp());
    EXPECT_EQ(*perform("StopSpecialMode").result, IntentResult::empty());
    EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::normal());
    // Stopping when no special mode is running succeeds in the same way as the first time.
    EXPECT_EQ(*perform("StopSpecialMode").result, IntentResult::empty());
}

TEST_F(IntentTest, PausingBeforeAnyReadingAnswersTheUnchangedLimit) {
    // With the reader failing and no tick run, there is no level that could become the limit, so
    // the limit stays at 80 and the answer names it.
    reader->failWith = "no battery";
    makeAndStart();
    const auto out = perform("PauseCharging");
    EXPECT_EQ(*out.result, IntentResult::dialog("Charging paused at 80%."));
}

// In the first case both conditions are broken, a charger that can't be switched and no adapter.
// The expected cantDischarge shows which is checked first. Having no reading counts as having no
// adapter.
TEST_F(IntentTest, DischargeAndCalibrationCheckTheChargerSwitchThenTheAdapter) {
    struct Case {
        std::string name;
        bool canSwitch;
        // Empty stands for a reader that fails, so that the model has no reading at all.
        std::optional<core::BatterySnapshot> reading;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"cannot switch, unplugged", false, ScriptedBatteryReader::onBattery(90), "cantDischarge"},
        {"cannot switch, plugged in", false, ScriptedBatteryReader::pluggedIn(90), "cantDischarge"},
        {"unplugged", true, ScriptedBatteryReader::onBattery(90), "needsAdapter"},
        {"no reading yet", true, std::nullopt, "needsAdapter"},
    };
    for (const auto& c : cases) {
        for (const std::string action : {"StartDischarge", "StartCalibration"}) {
            SCOPED_TRACE(c.name + " / " + action);
            if (c.reading) {
                reader->current = *c.reading;
                // The reader is shared by all the models made in this test, so a failure set for
                // another case has to be cleared.
                reader->failWith.reset();
            } else {
                reader->failWith = "no battery";
            }
            // Each pair of case and action gets a new model, so no mode or reading is carried over
            // from the run before.
            makeAndStart();
            if (c.reading) run(model->engine().tick());
            // Set after the start and the tick, directly before the action, so that the action
            // sees the case's value whatever the model found while starting.
            model->canDischargePluggedIn.set(c.canSwitch);
            const auto out = perform(action);
            EXPECT_EQ(out.kind, c.kind) << out.error;
            EXPECT_EQ(out.error,
                      TidewardenIntentError(c.kind == "cantDischarge"
                                                ? TidewardenIntentError::Case::cantDischarge
                                                : TidewardenIntentError::Case::needsAdapter)
                          .what());
            // A refusal must come before the mode is touched, so the model is still in its normal
            // mode.
            EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::normal());
        }
    }
}

TEST_F(IntentTest, DischargeGoesToTheTargetOrTheLimit) {
    startWith(ScriptedBatteryReader::pluggedIn(95));
    // A limit other than the default of 80 shows that a discharge without a target takes the
    // current limit and not a fixed number.
    run(model->engine().setChargeLimit(75));
    auto out = perform("StartDischarge");
    EXPECT_EQ(*out.result, IntentResult::dialog("Discharging to 75%."));
    EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::discharge(75));
    // The discharge to 75 is still running. A new one replaces it without a stop in between, and
    // so does the calibration further down.
    out = perform("StartDischarge", {{"target", std::int64_t{40}}});
    EXPECT_EQ(*out.result, IntentResult::dialog("Discharging to 40%."));
    EXPECT_EQ(model->engine().state().get().mode, core::ChargeMode::discharge(40));
    out = perform("StartCalibration");
    EXPECT_EQ(*out.result, IntentResult::dialog("Calibration started."));
}

TEST_F(IntentTest, ReadingsTakeAFreshTickExceptTheLimit) {
    auto snapshot = ScriptedBatteryReader::pluggedIn(64);
    snapshot.temperatureC = 31.25;
    startWith(snapshot);
    // Only the reader changes and the test runs no tick, so an answer of 66 means that the action
    // took a reading of its own. A kept reading would have answered 64.
    reader->current.percent = 66;
    EXPECT_EQ(*perform("GetBatteryPercentage").result, IntentResult::integer(66));
    reader->current.temperatureC = 33.5;
    EXPECT_EQ(*perform("GetBatteryTemperature").result, IntentResult::decimal(33.5));
    // At 66 % on the adapter with a limit of 80 the battery is still charging, and the sentence
    // names the limit.
    EXPECT_EQ(*perform("GetChargingState").result, IntentResult::text("Charging to 80%"));

    // The first number is stored and the second is answered: 15 is raised to 20 and 120 is lowered
    // to 100.
    for (const auto& [stored, answered] : {std::pair{15, 20}, std::pair{120, 100}}) {
        // Writes the setting directly, since the SetChargeLimit action would refuse both numbers.
        // The value is captured under a new name because C++17 lambdas can't capture a structured
        // binding itself.
        run(model->chargeActions().updateSettings(
            [limit = stored](core::ChargeSettings& s) { s.chargeLimit = limit; }));
        EXPECT_EQ(*perform("GetChargeLimit").result, IntentResult::integer(answered));
    }
}

// Without a reading these actions still succeed. A caller can't tell this 0 from a measured one;
// only the state says "Unknown".
TEST_F(IntentTest, ReadingsWithoutAnyReadingAnswerZeroAndUnknown) {
    reader->failWith = "no battery";
    makeAndStart();
    EXPECT_EQ(*perform("GetBatteryPercentage").result, IntentResult::integer(0));
    EXPECT_EQ(*perform("GetBatteryTemperature").result, IntentResult::decimal(0.0));
    EXPECT_EQ(*perform("GetChargingState").result, IntentResult::text("Unknown"));
}

TEST_F(IntentTest, LightChoicesSetTheBehaviourAndKeepTheManualColourForAutomatic) {
    startWith(ScriptedBatteryReader::pluggedIn(70));
    // A colour is two settings, the manual behaviour and the light to show, and both must change
    // for the light to follow the choice.
    perform("SetMagSafeLight", {{"light", std::string("orangeBlinking")}});
    EXPECT_EQ(model->engine().settings().get().ledBehavior, core::LEDBehavior::manual);
    EXPECT_EQ(model->engine().settings().get().manualLED, shared::MagSafeLEDMode::orangeBlink);
    perform("SetMagSafeLight", {{"light", std::string("automatic")}});
    EXPECT_EQ(model->engine().settings().get().ledBehavior, core::LEDBehavior::indicateState);
    // Automatic changes only the behaviour, so the colour chosen earlier is still stored for a
    // return to manual.
    EXPECT_EQ(model->engine().settings().get().manualLED, shared::MagSafeLEDMode::orangeBlink);
    perform("SetMagSafeLight", {{"light", std::string("off")}});
    // "off" is stored as a manual light like the colours are, so it replaces the orange kept until
    // now.
    EXPECT_EQ(model->engine().settings().get().manualLED, shared::MagSafeLEDMode::off);
}

TEST_F(IntentTest, PowerModeChecksTheHelperBeforeTheMode) {
    startWith(ScriptedBatteryReader::pluggedIn(70));
    // The refusals below depend on the model having no control of the helper.
    ASSERT_FALSE(model->controlAvailable());
    helper->take();
    for (const std::string mode : {"automatic", "low", "high"}) {
        // "source" is left out and takes its default, so the run gets past the argument check and
        // ends at the missing helper.
        const auto out = perform("SetPowerMode", {{"mode", mode}});
        EXPECT_EQ(out.kind, "helperMissing") << mode;
    }
    // The refusal comes before anything is asked of the helper, so not even a status check is
    // recorded.
    EXPECT_EQ(helper->take(), Calls{});
}

TEST_F(IntentTest, HighPowerOnlyOnMacsThatHaveIt) {
    startWithControl();
    const auto out = perform("SetPowerMode", {{"mode", std::string("high")}});
    EXPECT_TRUE(out.result) << "Mac15,9 has High Power: " << out.error;

    // The first model is let go before another is built on the same helper and executor.
    model.reset();
    helper->status = HelperStatus::running("1.0");
    AppModel::Dependencies deps = dependencies();
    // Only the hardware model differs from the fixture's dependencies, so the refusal that follows
    // comes from the Mac and not from the helper, which is running as before.
    deps.hardwareModel = [] { return std::string("MacBookPro18,1"); };
    model = std::make_unique<AppModel>(std::move(deps));
    model->start();
    pump();
    helper->take();
    const auto refused = perform("SetPowerMode", {{"mode", std::string("high")}});
    EXPECT_EQ(refused.kind, "highPowerUnsupported");
    // Nothing may reach the helper when the Mac is refused.
    EXPECT_EQ(helper->take(), Calls{});
}

// Compares the modes in force with those asked for and sends as few commands as that takes,
// followed by a refresh of the model.
TEST_F(IntentTest, PowerModeSendsOnlyWhatChangesThenRefreshes) {
    startWithControl();
    struct Case {
        std::string name;
        // The modes in force, battery first and adapter second. Empty means that they couldn't be
        // read.
        std::optional<core::PowerModeSettings> present;
        std::string mode, source;
        Calls sent;
    };
    // In "low on adapter" the battery is already low, so after the change both sides are low and
    // one command for both, powerMode(1, -a), is expected. "high on battery" leaves the sides
    // different and addresses the battery alone with -b. The first number is 0 for automatic, 1
    // for low and 2 for high.
    const std::vector<Case> cases = {
        {"already low", core::PowerModeSettings{PowerMode::low, PowerMode::low}, "low", "both", {}},
        {"high on battery",
         core::PowerModeSettings{PowerMode::automatic, PowerMode::automatic},
         "high",
         "battery",
         {"powerMode(2, -b)"}},
        {"automatic for both",
         core::PowerModeSettings{PowerMode::low, PowerMode::automatic},
         "automatic",
         "both",
         {"powerMode(0, -a)"}},
        {"low on adapter",
         core::PowerModeSettings{PowerMode::low, PowerMode::automatic},
         "low",
         "adapter",
         {"powerMode(1, -a)"}},
        // Unreadable: the asked side's command goes out whatever it is, automatic included.
        {"unreadable, automatic for both", std::nullopt, "automatic", "both", {"powerMode(0, -a)"}},
        {"unreadable, low on battery", std::nullopt, "low", "battery", {"powerMode(1, -b)"}},
        {"unreadable, high on adapter", std::nullopt, "high", "adapter", {"powerMode(2, -c)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The one scripted answer about the present modes for this run, which the action compares
        // with what is asked.
        modeAnswers = {c.present};
        const auto out = perform("SetPowerMode", {{"mode", c.mode}, {"source", c.source}});
        ASSERT_TRUE(out.result) << out.error;
        auto calls = helper->take();
        // back() on an empty list is undefined, so the test stops here when nothing was recorded.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), "checkStatus") << "the model refreshes afterwards";
        // The calls of the refresh are taken out, and what remains has to be exactly the power
        // mode commands. In the "already low" case nothing remains, although the refresh still
        // took place.
        calls.erase(std::remove(calls.begin(), calls.end(), "checkStatus"), calls.end());
        calls.erase(std::remove(calls.begin(), calls.end(), "version"), calls.end());
        EXPECT_EQ(calls, c.sent);
    }
}

// The helper's error has to reach the caller with its own text, and no call may follow the failed
// command.
TEST_F(IntentTest, AFailedPowerModeCommandStopsLaterOnesAndTheRefresh) {
    startWithControl();
    helper->failures["powerMode"] = "pmset failed.";
    // Both sides start as automatic, so low on battery has something to change and the failing
    // command is really sent.
    modeAnswers = {core::PowerModeSettings{PowerMode::automatic, PowerMode::automatic}};
    const auto out =
        perform("SetPowerMode", {{"mode", std::string("low")}, {"source", std::string("battery")}});
    EXPECT_EQ(out.kind, "helper");
    EXPECT_EQ(out.error, "pmset failed.");
    // Nothing after the failed command: no refresh either.
    EXPECT_EQ(helper->take(), Calls{"powerMode(1, -b)"});
}

TEST_F(IntentTest, KeepAwakeHoldsForTheMinutesOrFailsWithTheModelsSentence) {
    startWith(ScriptedBatteryReader::pluggedIn(70));
    auto out = perform("KeepAwake", {{"minutes", std::int64_t{90}}});
    ASSERT_TRUE(out.result) << out.error;
    ASSERT_TRUE(model->sleepControl().activeUntil.get());
    // 90 minutes are 5400 seconds, measured on the executor's clock. That clock mustn't advance
    // between the action and this line, since the comparison allows only for rounding.
    EXPECT_DOUBLE_EQ(secondsBetween(executor.now(), *model->sleepControl().activeUntil.get()),
                     5400.0);
    EXPECT_EQ(*perform("AllowSleep").result, IntentResult::empty());
    EXPECT_FALSE(model->sleepControl().isActive.get());
    // Allowing sleep when nothing keeps the Mac awake is no error.
    EXPECT_EQ(*perform("AllowSleep").result, IntentResult::empty());

    out = perform("KeepAwake");
    ASSERT_TRUE(out.result) << out.error;
    EXPECT_TRUE(model->sleepControl().isActive.get());
    // Without minutes there is no end time, so the active state has to be checked separately; an
    // empty end time alone would also fit a Mac that isn't being kept awake.
    EXPECT_EQ(model->sleepControl().activeUntil.get(), std::nullopt);
}

TEST_F(IntentTest, KeepAwakeOnBatteryIsRefusedNotReportedAsDone) {
    startWith(ScriptedBatteryReader::onBattery(70));
    // The refusal on battery is tested with this preference switched on. Should its starting value
    // change, the test stops here and doesn't fail later for a less obvious reason.
    ASSERT_TRUE(model->preferences.get().reenableSleepOnUnplug);
    const auto out = perform("KeepAwake", {{"minutes", std::int64_t{30}}});
    // The caller gets an error with the sentence to show, and no result that would read as
    // success.
    EXPECT_EQ(out.kind, "refused");
    EXPECT_EQ(out.error, std::string(KeepAwake::sleepOnBatteryText));
    EXPECT_FALSE(model->sleepControl().isActive.get());
}

TEST_F(IntentTest, KeepAwakeFailsWhenTheSystemRefusesTheAssertion) {
    // Makes the system turn down the assertion that prevents idle sleep, while the Mac is on its
    // adapter, so the refusal can't come from running on battery.
    assertions.failing = {platform::desktop::AssertionType::preventUserIdleSystemSleep};
    startWith(ScriptedBatteryReader::pluggedIn(70));
    const auto out = perform("KeepAwake", {{"minutes", std::int64_t{30}}});
    EXPECT_EQ(out.kind, "refused");
    // Checked separately because the next line would also pass if the error and the model's
    // sentence were both empty.
    EXPECT_FALSE(out.error.empty());
    EXPECT_EQ(out.error, model->actionError.get().value_or(""));
}

}  // namespace
}  // namespace tw::model

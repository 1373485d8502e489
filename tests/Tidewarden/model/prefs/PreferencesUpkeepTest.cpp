// Resetting the preferences, and preferences that cannot be saved: kept in memory for the run and
// told once.

#include "Tidewarden/model/AppModelFixture.hpp"

namespace tw::model {
namespace {

class PreferencesUpkeepTest : public AppModelTest {};

TEST_F(PreferencesUpkeepTest, ResetKeepsOnboardingDoneAndReturnsEverySettingToItsDefault) {
    core::ChargeSettings settings;
    settings.chargeLimit = 60;
    store(PreferenceKey::chargeSettings, settings);
    AppPreferences prefs;
    prefs.popoverWidgets = {PopoverWidget::stats};
    prefs.appearance = AppearanceMode::light;
    store(PreferenceKey::preferences, prefs);
    make();
    core::ScheduledTask task;
    task.id = core::Uuid::random();
    model->schedules().addTask(task);

    model->preferencesUpkeep().resetPreferences();
    AppPreferences expected;
    expected.onboardingCompleted = true;
    EXPECT_EQ(model->preferences.get(), expected);
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences), expected);
    EXPECT_EQ(host.appearances.back(), AppearanceMode::system);
    pump();
    EXPECT_EQ(model->engine().settings().get(), core::ChargeSettings{});
    EXPECT_EQ(stored<core::ChargeSettings>(PreferenceKey::chargeSettings), core::ChargeSettings{});
    EXPECT_EQ(model->schedules().tasks.get().size(), 1u);  // tasks and history are not touched
}

// A preferences document that cannot be changed (its lock a folder, a read-only configuration
// folder) must not stop the application: it runs with its preferences in memory and says so once.
TEST_F(PreferencesUpkeepTest, PreferencesThatCannotBeSavedAreKeptInMemoryAndReportedOnce) {
    const std::string refusal =
        "The preferences lock \u201c/x/app.json.lock\u201d could not be opened: Is a directory.";
    defaults.set(PreferenceKey::notifications, platform::defaults::Value::string("old"));
    defaults.failWrites(refusal);
    platform::log::Capture log;
    ASSERT_NO_THROW(makeAndStart());

    auto notices = deliveredTitled(Notices::preferencesInMemoryTitle);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].content.body.find(refusal), std::string::npos);
    EXPECT_TRUE(log.contains("kept in memory"));
    EXPECT_FALSE(model->store().defaults().object(PreferenceKey::notifications))
        << "the removal holds for this run";

    AppPreferences changed = model->preferences.get();
    changed.showDockIcon = !changed.showDockIcon;
    model->setPreferences(changed);
    EXPECT_EQ(model->store().load(PreferenceKey::preferences, AppPreferences{}), changed);
    EXPECT_EQ(deliveredTitled(Notices::preferencesInMemoryTitle).size(), 1u);
    EXPECT_EQ(defaults.writes(), 1) << "only the set-up write reached the document";
}

}  // namespace
}  // namespace tw::model

// What the model does with the engine's reports: history samples, event notifications, and advice
// with its notices and dismissal.

#include "AppModelFixture.hpp"
#include "Tidewarden/model/notices/RecommendationTexts.hpp"

namespace tw::model {
namespace {

using core::Recommendation;

constexpr double kDay = 86400;

class AppModelNoticesTest : public AppModelTest {
  protected:
    // A snapshot read by the engine at the current virtual time.
    void tickWith(core::BatterySnapshot snapshot) {
        reader->current = snapshot;
        run(model->engine().tick());
    }
    static core::BatterySnapshot hotAndCharging(int percent = 60) {
        auto s = testing::ScriptedBatteryReader::pluggedIn(percent, true);
        s.temperatureC = 38;
        return s;
    }
    static core::BatterySnapshot cool(int percent = 60) {
        return testing::ScriptedBatteryReader::pluggedIn(percent, true);
    }
    std::vector<std::string> noticeTitles() const {
        std::vector<std::string> titles;
        for (const auto& r : notifications.delivered) titles.push_back(r.content.title);
        return titles;
    }
    static std::string title(Recommendation r) { return std::string(recommendationText(r).title); }
};

TEST_F(AppModelNoticesTest, HistorySamplesAreWrittenAtMostEvery30Seconds) {
    make();
    struct Step {
        double stamp;
        bool written;
    };
    // 29 s after the first: skipped; 31 s: written. Then the clock is set back: nothing until a
    // stamp 30 s past the last written one.
    const Step steps[] = {{0, true}, {29, false}, {31, true}, {10, false}, {60, false}, {61, true}};
    std::int64_t rows = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.stamp);
        auto snapshot = cool();
        snapshot.timestamp = at(step.stamp);
        model->handleSnapshot(snapshot);
        rows += step.written ? 1 : 0;
        EXPECT_EQ(historyStore->count(), rows);
    }
    EXPECT_EQ(model->lastHistorySample(), at(61));
}

TEST_F(AppModelNoticesTest, EventsBecomeNotificationsUnlessTurnedOff) {
    make();
    model->notifyEvents(
        {core::ChargeEvent::limitReached(), core::ChargeEvent::heatProtectionEnded()});
    ASSERT_EQ(notifications.delivered.size(), 1u);
    EXPECT_EQ(notifications.delivered[0].content.title, "Charge limit reached");
    EXPECT_TRUE(notifications.delivered[0].content.userInfo.empty());

    auto prefs = model->preferences.get();
    prefs.notificationsEnabled = false;
    model->setPreferences(prefs);
    model->notifyEvents({core::ChargeEvent::limitReached()});
    tickWith(hotAndCharging());
    EXPECT_EQ(model->recommendation.get(), Recommendation::heatProtection);
    EXPECT_EQ(notifications.delivered.size(), 1u);
    EXPECT_TRUE(model->preferences.get().notifiedRecommendations.empty());
}

TEST_F(AppModelNoticesTest, AdviceIsNotifiedAtMostOnceAWeek) {
    make();
    struct Step {
        double day;
        bool hot;
        std::optional<Recommendation> shown;
        bool notified;
    };
    const Step steps[] = {
        {0, true, Recommendation::heatProtection, true},
        {1, false, std::nullopt, false},
        {2, true, Recommendation::heatProtection, false},  // within 7 days of the notice
        {7, false, std::nullopt, false},
        {7.5, true, Recommendation::heatProtection, true},   // 7.5 days after: again
        {7.6, true, Recommendation::heatProtection, false},  // unchanged pick: nothing
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.day);
        executor.advance(step.day * kDay - executor.elapsed());
        const auto before = notifications.delivered.size();
        tickWith(step.hot ? hotAndCharging() : cool());
        EXPECT_EQ(model->recommendation.get(), step.shown);
        EXPECT_EQ(notifications.delivered.size() - before, step.notified ? 1u : 0u);
        if (step.notified) {
            const auto& request = notifications.delivered.back();
            EXPECT_EQ(request.content.title, title(Recommendation::heatProtection));
            EXPECT_EQ(request.content.userInfo["recommendation"], "heatProtection");
            EXPECT_EQ(model->preferences.get().notifiedRecommendations.at("heatProtection"),
                      executor.now());
        }
    }
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences)
                  ->notifiedRecommendations.at("heatProtection"),
              at(7.5 * kDay));
}

TEST_F(AppModelNoticesTest, DismissingHidesAdviceFor30DaysAndShowsTheNextAtOnce) {
    make();
    // Hot and well above the limit: Heat Guard first, automatic discharge next.
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->recommendation.get(), Recommendation::heatProtection);

    model->dismissRecommendation(Recommendation::heatProtection);
    EXPECT_EQ(model->recommendation.get(), Recommendation::automaticDischarge);
    EXPECT_EQ(noticeTitles(),
              (std::vector<std::string>{title(Recommendation::heatProtection),
                                        title(Recommendation::automaticDischarge)}));
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences)
                  ->dismissedRecommendations.at("heatProtection"),
              at(30 * kDay));

    executor.advance(30 * kDay - 1);
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->recommendation.get(), Recommendation::automaticDischarge);
    executor.advance(1);
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->recommendation.get(), Recommendation::heatProtection);
    EXPECT_EQ(noticeTitles().size(), 3u);  // the last notice was 30 days ago
}

TEST_F(AppModelNoticesTest, AdviceAMacCannotFollowIsNeverShown) {
    smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitchB)};
    core::ChargeSettings settings;
    settings.lastCalibrationDate = at(-200 * kDay);
    store(PreferenceKey::chargeSettings, settings);
    make();
    ASSERT_FALSE(model->canDischargePluggedIn.get());

    // Well above the limit and not calibrated for 200 days: both need the charger switched off.
    tickWith(cool(90));
    EXPECT_EQ(model->recommendation.get(), std::nullopt);
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->recommendation.get(), Recommendation::heatProtection);
    EXPECT_EQ(noticeTitles(), std::vector<std::string>{title(Recommendation::heatProtection)});
}

}  // namespace
}  // namespace tw::model

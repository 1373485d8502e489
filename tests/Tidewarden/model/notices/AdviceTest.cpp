// The advice the views show: a notice at most once a week, dismissal for 30 days with the next
// advice at once, and nothing a Mac cannot follow.

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/model/notices/RecommendationTexts.hpp"

namespace tw::model {
namespace {

using core::Recommendation;

// In seconds, the unit in which the clock is advanced and shifted below.
constexpr double kDay = 86400;

// Both readings are plugged in and charging, and differ only in temperature: 38 °C brings up the
// heatProtection advice, while cool() keeps the reader's own temperature. Raising the percentage
// to 90 adds the automatic discharge advice on a Mac that can follow it.
class AdviceTest : public AppModelTest {
  protected:
    static core::BatterySnapshot hotAndCharging(int percent = 60) {
        auto s = testing::ScriptedBatteryReader::pluggedIn(percent, true);
        s.temperatureC = 38;
        return s;
    }
    static core::BatterySnapshot cool(int percent = 60) {
        return testing::ScriptedBatteryReader::pluggedIn(percent, true);
    }
    // Titles in order of delivery since the test began, so a comparison with the whole list also
    // proves that nothing else was posted.
    std::vector<std::string> noticeTitles() const {
        std::vector<std::string> titles;
        for (const auto& r : notifications.delivered) titles.push_back(r.content.title);
        return titles;
    }
    static std::string title(Recommendation r) { return std::string(recommendationText(r).title); }
};

// The cool steps take the advice away, so that the next hot step is a new pick; without them every
// later hot step would be an unchanged pick and prove nothing about the week. The limit holds back
// the notice only: on day 2 the advice is shown again without one.
TEST_F(AdviceTest, AdviceIsNotifiedAtMostOnceAWeek) {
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
        // Days count from the start of the test, so only the remainder is advanced: from day 2 to
        // day 7 that is 5 * 86400 = 432000 seconds.
        executor.advance(step.day * kDay - executor.elapsed());
        const auto before = notifications.delivered.size();
        tickWith(step.hot ? hotAndCharging() : cool());
        EXPECT_EQ(model->advice().recommendation.get(), step.shown);
        EXPECT_EQ(notifications.delivered.size() - before, step.notified ? 1u : 0u);
        if (step.notified) {
            const auto& request = notifications.delivered.back();
            EXPECT_EQ(request.content.title, title(Recommendation::heatProtection));
            EXPECT_EQ(request.content.userInfo["recommendation"], "heatProtection");
            // The date kept is that of the notice itself, and the week is measured from it.
            EXPECT_EQ(model->preferences.get().notifiedRecommendations.at("heatProtection"),
                      executor.now());
        }
    }
    // Read from the store, not the model, to show that the date was saved. It is day 7.5, the last
    // notice, and not day 7.6, when the advice was merely still showing.
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences)
                  ->notifiedRecommendations.at("heatProtection"),
              at(7.5 * kDay));
}

TEST_F(AdviceTest, AClockSetBackPostsTheNoticeAgainOnlyWhenItWentBackMoreThanAWeek) {
    make();
    struct Step {
        const char* what;
        double shiftDays;
        bool notified;
    };
    // The shifts add up. Measured from the first notice, the clock stands about 0.04 days earlier,
    // then 6.04, then 14.04. The first two lie within a week of the recorded date, so it still
    // holds the notice back; the last is further away and no longer counts.
    const Step steps[] = {
        {"first pick", 0, true},
        {"the clock set back an hour (a time sync)", -1.0 / 24, false},
        {"set back six days more", -6, false},
        {"set back eight days more: further than the week", -8, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        executor.shiftDate(step.shiftDays * kDay);
        // Clears the advice at the shifted time, so the hot reading below is a new pick. The count
        // is taken after it, leaving only the hot tick to be measured.
        tickWith(cool());
        const auto before = notifications.delivered.size();
        tickWith(hotAndCharging());
        EXPECT_EQ(model->advice().recommendation.get(), Recommendation::heatProtection);
        EXPECT_EQ(notifications.delivered.size() - before, step.notified ? 1u : 0u);
    }
}

TEST_F(AdviceTest, DismissingHidesAdviceFor30DaysAndShowsTheNextAtOnce) {
    make();
    // Hot and well above the limit: Heat Guard first, automatic discharge next.
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->advice().recommendation.get(), Recommendation::heatProtection);

    model->advice().dismissRecommendation(Recommendation::heatProtection);
    // No tick comes in between: dismissing picks the next advice itself, and posts its notice as
    // well.
    EXPECT_EQ(model->advice().recommendation.get(), Recommendation::automaticDischarge);
    EXPECT_EQ(noticeTitles(),
              (std::vector<std::string>{title(Recommendation::heatProtection),
                                        title(Recommendation::automaticDischarge)}));
    // What is stored is the end of the dismissal, 30 days ahead, and not the moment of dismissing.
    EXPECT_EQ(stored<AppPreferences>(PreferenceKey::preferences)
                  ->dismissedRecommendations.at("heatProtection"),
              at(30 * kDay));

    // One second short of the end the advice is still hidden; at exactly 30 days it is back, so
    // the end date itself is no longer part of the dismissal.
    executor.advance(30 * kDay - 1);
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->advice().recommendation.get(), Recommendation::automaticDischarge);
    executor.advance(1);
    tickWith(hotAndCharging(90));
    EXPECT_EQ(model->advice().recommendation.get(), Recommendation::heatProtection);
    EXPECT_EQ(noticeTitles().size(), 3u);  // the last notice was 30 days ago
}

TEST_F(AdviceTest, AdviceAMacCannotFollowIsNeverShown) {
    // Has to be set before make(). With this as its only key the Mac cannot discharge while
    // plugged in, which the ASSERT below confirms before the advice is judged.
    smcKeys = std::set<std::string>{std::string(smc::SMCKeys::chargingSwitchB)};
    core::ChargeSettings settings;
    // Stored before make() so that the model starts with a calibration 200 days old.
    settings.lastCalibrationDate = at(-200 * kDay);
    store(PreferenceKey::chargeSettings, settings);
    make();
    ASSERT_FALSE(model->canDischargePluggedIn.get());

    // Well above the limit and not calibrated for 200 days: both need the charger switched off.
    tickWith(cool(90));
    EXPECT_EQ(model->advice().recommendation.get(), std::nullopt);
    tickWith(hotAndCharging(90));
    // Heat advice still comes through on the same Mac, so the empty result above is down to the
    // advice that was filtered out and not to advice being off altogether.
    EXPECT_EQ(model->advice().recommendation.get(), Recommendation::heatProtection);
    EXPECT_EQ(noticeTitles(), std::vector<std::string>{title(Recommendation::heatProtection)});
}

}  // namespace
}  // namespace tw::model

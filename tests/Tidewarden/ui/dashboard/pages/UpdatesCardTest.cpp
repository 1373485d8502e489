/*
 * Checks the wording and the control states of the updates card against one fixed moment, so that
 * no result depends on the real clock. Times and states go as tables through the text functions,
 * and the version fallback is checked with direct calls. The last test builds a real card, looks
 * at it without a checker, then hands it two states in turn and reads the row and button back.
 * That card is a widget, so the design application has to exist before it.
 */
#include <gtest/gtest.h>

#include "../../design/DesignApp.hpp"
#include "Tidewarden/ui/dashboard/pages/UpdatesCard.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

const Date now = dateFromUnixSeconds(1'773'481'260);  // a Saturday morning

// A negative argument gives a moment after `now`: ago(-120) lies two minutes ahead.
Date ago(double seconds) {
    return addSeconds(now, -seconds);
}

TEST(RelativeTime, EnglishWordsForHowLongAgo) {
    struct Case {
        double secondsAgo;
        const char* text;
    };
    // Amounts are cut down to whole units, not rounded: 3599 s is almost 60 minutes but reads 59,
    // and 9000 s is 2.5 hours but reads 2. From a day upwards, a single unit gets a word of its
    // own, such as "yesterday" or "last week".
    const Case cases[] = {
        {0, "now"},
        {0.4, "now"},
        {1, "1 second ago"},
        {59, "59 seconds ago"},
        {60, "1 minute ago"},
        {300, "5 minutes ago"},
        {3599, "59 minutes ago"},
        {3600, "1 hour ago"},
        {7200 + 1800, "2 hours ago"},
        {86'400, "yesterday"},
        {86'400 * 2, "2 days ago"},
        {86'400 * 7, "last week"},
        {86'400 * 20, "2 weeks ago"},
        {86'400 * 30, "last month"},
        {86'400 * 100, "3 months ago"},
        {86'400 * 365, "last year"},
        {86'400 * 800, "2 years ago"},
        // A clock set back puts the check ahead of now.
        {-120, "in 2 minutes"},
        {-86'400, "tomorrow"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(relativeTimeText(ago(c.secondsAgo), now), QString::fromUtf8(c.text))
            << c.secondsAgo;
    }
}

TEST(UpdatesStatus, FirstRuleThatApplies) {
    struct Case {
        UpdatesState state;
        const char* text;
    };
    // The first row also has a version and a check time, so it shows that a build unable to check
    // wins over both. In the second row the version wins over the check time. The 90,000 s of the
    // last row are 25 hours, just past a day, hence "yesterday".
    const Case cases[] = {
        {{false, true, ago(300), "2.4", true}, "This build can't check for updates."},
        {{true, true, ago(300), "2.4", true}, "Version 2.4 is available."},
        {{true, true, std::nullopt, std::nullopt, true}, "Not checked yet."},
        {{true, false, ago(300), std::nullopt, false}, "Last checked 5 minutes ago."},
        {{true, false, ago(90'000), std::nullopt, false}, "Last checked yesterday."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(updateStatusText(c.state, now), QString::fromUtf8(c.text));
}

TEST(UpdatesStatus, VersionFallsBackWhenTheBundleHasNone) {
    EXPECT_EQ(versionOrDefault(std::nullopt), "1.0");
    EXPECT_EQ(versionOrDefault(std::string()), "1.0");
    EXPECT_EQ(versionOrDefault(std::string("2.3.1")), "2.3.1");
}

TEST(UpdatesCardView, ControlsFollowTheCheckerState) {
    design::testing::designApp();
    UpdatesCard card(nullptr, "2.3.1");
    card.show();
    EXPECT_EQ(child<design::SettingRow>(card, "versionRow")->titleLine()->text(), "Version 2.3.1");
    // Without a checker: a build that cannot check.
    EXPECT_FALSE(child<design::ToggleRow>(card, "automaticRow")->isEnabled());
    EXPECT_FALSE(card.shownCheckButton()->isEnabled());
    EXPECT_EQ(child<design::SettingRow>(card, "versionRow")->detailText()->text(),
              "This build can't check for updates.");

    // Both states go to the same card, so the second call must also undo what the first one set,
    // such as the primary button and the checked toggle.
    card.showState(UpdatesState{true, true, ago(300), "2.4", true}, now);
    EXPECT_TRUE(child<design::ToggleRow>(card, "automaticRow")->isEnabled());
    EXPECT_TRUE(child<design::ToggleRow>(card, "automaticRow")->toggle()->isChecked());
    EXPECT_EQ(card.shownCheckButton()->style().kind, design::BrimButtonKind::primary);
    EXPECT_TRUE(card.shownCheckButton()->isEnabled());

    card.showState(UpdatesState{true, false, ago(300), std::nullopt, false}, now);
    EXPECT_EQ(card.shownCheckButton()->style().kind, design::BrimButtonKind::secondary);
    EXPECT_FALSE(card.shownCheckButton()->isEnabled());
    EXPECT_FALSE(child<design::ToggleRow>(card, "automaticRow")->toggle()->isChecked());
}

}  // namespace
}  // namespace tw::dashboard

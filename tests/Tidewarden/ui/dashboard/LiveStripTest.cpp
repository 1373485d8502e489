#include <gtest/gtest.h>

#include <QAbstractButton>

#include "../design/DesignApp.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/ui/dashboard/LiveStrip.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::dashboard {
namespace {

using tw::testing::child;

using model::PreferenceKey::dashboardShowsPowerFlow;

// The picture is another view's; this one records what the strip tells it.
struct RecordingPicture {
    QWidget* picture = nullptr;
    std::vector<bool> active;
    FlowPanelPlace place() {
        return {[this] { return picture = new QWidget; },
                [this](QWidget* p, bool on) {
                    EXPECT_EQ(p, picture);
                    active.push_back(on);
                }};
    }
};

TEST(LiveStripFlow, ToggleStoresTheChoiceAndANewStripOpensAsLeft) {
    design::testing::designApp();
    platform::defaults::InMemoryUserDefaults defaults;
    RecordingPicture picture;
    LiveStrip strip(defaults, picture.place());
    strip.resize(900, strip.sizeHint().height());
    EXPECT_FALSE(strip.showsFlow());
    EXPECT_EQ(strip.sizeHint().height(), LiveStrip::kRowHeight);
    EXPECT_TRUE(
        child<QWidget>(strip, "flowPanel")->testAttribute(Qt::WA_TransparentForMouseEvents));

    static_cast<QAbstractButton*>(child<QWidget>(strip, "flowToggle"))->click();
    EXPECT_TRUE(strip.showsFlow());
    EXPECT_EQ(defaults.boolean(dashboardShowsPowerFlow), true);
    EXPECT_EQ(strip.sizeHint().height(), LiveStrip::kRowHeight + LiveStrip::kPanelHeight);
    EXPECT_FALSE(
        child<QWidget>(strip, "flowPanel")->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(child<QWidget>(strip, "flowToggle")->accessibleName().toStdString(),
              "Hide Live Current");

    LiveStrip again(defaults, {});
    EXPECT_TRUE(again.showsFlow());
    EXPECT_EQ(again.sizeHint().height(), LiveStrip::kRowHeight + LiveStrip::kPanelHeight);
}

TEST(LiveStripFlow, ThePictureAnimatesOnlyOpenAndOnScreen) {
    design::testing::designApp();
    platform::defaults::InMemoryUserDefaults defaults;
    RecordingPicture picture;
    LiveStrip strip(defaults, picture.place());
    ASSERT_NE(picture.picture, nullptr);
    strip.setDashboardOnScreen(true);
    EXPECT_FALSE(strip.flowActive()) << "closed panel";
    strip.toggleFlow();
    EXPECT_TRUE(strip.flowActive());
    ASSERT_FALSE(picture.active.empty());
    EXPECT_TRUE(picture.active.back());
    strip.setDashboardOnScreen(false);  // covered, or on another space
    EXPECT_FALSE(picture.active.back());
    strip.setDashboardOnScreen(true);
    EXPECT_TRUE(picture.active.back());
    strip.toggleFlow();
    EXPECT_FALSE(picture.active.back());
}

TEST(LiveStripFlow, TilesFollowTheReading) {
    design::testing::designApp();
    platform::defaults::InMemoryUserDefaults defaults;
    LiveStrip strip(defaults, {});
    EXPECT_EQ(strip.tile(0)->segment().value, QStringLiteral("\u2014"));
    OverviewInput input;
    core::BatterySnapshot s;
    s.isPluggedIn = false;
    s.timeToEmptyMinutes = 90;
    input.snapshot = s;
    strip.setInput(input);
    EXPECT_EQ(strip.tile(0)->segment().value.toStdString(), "Off");
    EXPECT_EQ(strip.tile(4)->segment().value.toStdString(), "1h 30m");
    EXPECT_EQ(strip.tile(4)->toolTip().contains("Battery time left"), true);
}

}  // namespace
}  // namespace tw::dashboard

/*
 * Checks the battery figures as text and the section that lists them. The rows come from
 * statsRows(), which must write numbers alike under every default locale tried and put a dash
 * where a figure is missing or not finite. The section has no rows until the engine has delivered
 * a snapshot.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/popover/StatsSection.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

// The values force rounding: 79.96 becomes "80.0%" and -1.234 becomes "-1.23 A". No adapter is
// set, so the sixth row is a dash.
core::BatterySnapshot reading() {
    core::BatterySnapshot s;
    s.cycleCount = 214;
    s.maxCapacity = 4382;
    s.rawPercent = 79.96;
    s.voltageV = 12.5;
    s.amperageA = -1.234;
    return s;
}

std::vector<QString> values(const core::BatterySnapshot& s) {
    std::vector<QString> out;
    for (const auto& [label, value] : statsRows(s)) out.push_back(value);
    return out;
}

// One way of writing numbers in any region: "4.382 mAh" beside "12.50 V" under a German locale
// left a reader unable to tell thousands from fractions.
TEST(StatsRows, FiguresAreWrittenOneWayInEveryRegion) {
    const QString dash = QString::fromUtf8("—");
    auto plugged = reading();
    plugged.adapter = core::AdapterInfo{};
    plugged.adapter->watts = 96;
    // A default-constructed QLocale is the current default; it is put back after the loop because
    // the setting is global and would leak into other tests.
    const QLocale before;
    for (const QLocale& region : {QLocale(QLocale::English, QLocale::UnitedStates),
                                  QLocale(QLocale::German, QLocale::Germany),
                                  QLocale(QLocale::French, QLocale::Switzerland)}) {
        QLocale::setDefault(region);
        EXPECT_EQ(values(reading()),
                  (std::vector<QString>{"214", "4,382 mAh", "80.0%", "12.50 V", "-1.23 A", dash}))
            << region.name().toStdString();
        EXPECT_EQ(values(plugged)[5], "96 W");
    }
    QLocale::setDefault(before);

    auto broken = reading();
    // Neither NaN nor infinity may reach the user as a number.
    broken.rawPercent = std::nan("");
    broken.voltageV = INFINITY;
    const auto unknown = values(broken);
    EXPECT_EQ(unknown[2], dash);
    EXPECT_EQ(unknown[3], dash);
}

class StatsSectionTest : public model::AppModelTest {
  protected:
    StatsSectionTest() { testing::qtApplication(); }
};

TEST_F(StatsSectionTest, OnlyTheTitleUntilTheFirstReading) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
    // Makes the model without starting it, so no snapshot exists when the section is built.
    make();
    StatsSection section(*model);
    EXPECT_EQ(section.rows(), nullptr);
    model->start();
    run(model->engine().tick());
    QCoreApplication::processEvents();
    ASSERT_NE(section.rows(), nullptr);
    EXPECT_EQ(section.row(0)->label(), "Cycles");
    EXPECT_EQ(section.row(0)->value(),
              QString::number(model->engine().snapshot().get()->cycleCount));
}

}  // namespace
}  // namespace tw::popover

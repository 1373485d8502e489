#include <gtest/gtest.h>

#include <cmath>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/popover/StatsSection.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

core::BatterySnapshot reading() {
    core::BatterySnapshot s;
    s.cycleCount = 214;
    s.maxCapacity = 4382;
    s.rawPercent = 79.96;
    s.voltageV = 12.5;
    s.amperageA = -1.234;
    return s;
}

std::vector<QString> values(const core::BatterySnapshot& s, const QLocale& locale) {
    std::vector<QString> out;
    for (const auto& [label, value] : statsRows(s, locale)) out.push_back(value);
    return out;
}

TEST(StatsRows, FiguresInEnglishAndElsewhere) {
    const QString dash = QString::fromUtf8("—");
    const auto en = values(reading(), QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(en, (std::vector<QString>{"214", "4,382 mAh", "80.0%", "12.50 V", "-1.23 A", dash}));

    // Only the capacity follows the locale's grouping; the printf figures keep their full stop.
    auto plugged = reading();
    plugged.adapter = core::AdapterInfo{};
    plugged.adapter->watts = 96;
    const auto de = values(plugged, QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(de,
              (std::vector<QString>{"214", "4.382 mAh", "80.0%", "12.50 V", "-1.23 A", "96 W"}));

    auto broken = reading();
    broken.rawPercent = std::nan("");
    broken.voltageV = INFINITY;
    const auto unknown = values(broken, QLocale::c());
    EXPECT_EQ(unknown[2], dash);
    EXPECT_EQ(unknown[3], dash);
}

class StatsSectionTest : public model::AppModelTest {
  protected:
    StatsSectionTest() { testing::qtApplication(); }
};

TEST_F(StatsSectionTest, OnlyTheTitleUntilTheFirstReading) {
    reader->current = testing::ScriptedBatteryReader::pluggedIn(64);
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

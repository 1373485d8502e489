/*
 * Tests the text for the end of a keep-awake, then the section that starts and ends one. The
 * section swaps two rows: choices while nothing is active, and an active row with the end time and
 * a button to allow sleep. A click reaches the model at once, but the rows change only after
 * deliver(). When the model refuses, the choices stay and the reason is in actionError.
 */
#include <gtest/gtest.h>

#include <QTest>

#include "Tidewarden/model/AppModelFixture.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/popover/SleepControlSection.hpp"
#include "support/qt/NamedChild.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::popover {
namespace {

using tw::testing::child;

// Whether any text line inside `root` reads `text`.
bool showsText(const QWidget& root, const QString& text) {
    // Root itself is not searched, only the widgets below it at any depth.
    for (auto* w : root.findChildren<QWidget*>()) {
        if (auto* line = dynamic_cast<design::TextLine*>(w); line && line->text() == text)
            return true;
    }
    return false;
}

TEST(KeepAwakeUntilText, ShortTimeOfTheUsersLocale) {
    const Date end = dateFromUnixSeconds(
        QDateTime(QDate(2026, 3, 14), QTime(14, 30), QTimeZone::utc()).toSecsSinceEpoch());
    // The zone is passed in, so the expected times hold on a machine set to any time zone.
    const QTimeZone utc = QTimeZone::utc();
    EXPECT_EQ(keepAwakeUntilText(std::nullopt, QLocale::c(), utc), "Until you stop it");
    EXPECT_EQ(keepAwakeUntilText(end, QLocale::c(), utc), "Until 14:30");
    EXPECT_EQ(keepAwakeUntilText(end, QLocale(QLocale::German, QLocale::Germany), utc),
              "Until 14:30");
    const QString us =
        keepAwakeUntilText(end, QLocale(QLocale::English, QLocale::UnitedStates), utc);
    // Only the two ends are compared, because the space before "PM" differs between versions of
    // the locale data.
    EXPECT_TRUE(us.startsWith("Until 2:30")) << us.toStdString();
    EXPECT_TRUE(us.endsWith("PM")) << us.toStdString();
    // Berlin is one hour ahead of UTC on 14 March, before summer time starts, so 14:30 becomes
    // 15:30.
    EXPECT_EQ(keepAwakeUntilText(end, QLocale(QLocale::German, QLocale::Germany),
                                 QTimeZone("Europe/Berlin")),
              "Until 15:30");
}

class SleepControlSectionTest : public model::AppModelTest {
  protected:
    SleepControlSectionTest() { testing::qtApplication(); }
    void deliver() {
        pump();
        QCoreApplication::processEvents();
    }
};

TEST_F(SleepControlSectionTest, ChoiceStartsAKeepAwakeThatAllowSleepEnds) {
    makeAndStart();
    SleepControlSection section(*model, false);
    EXPECT_FALSE(showsText(section, "Keep awake"));
    // The section is never shown, so isVisible() would be false for both rows; isHidden() tells
    // which one was hidden on purpose.
    EXPECT_TRUE(child<QWidget>(section, "activeRow")->isHidden());
    EXPECT_FALSE(child<QWidget>(section, "choiceRow")->isHidden());

    QTest::mouseClick(child<design::BrimButton>(section, "choiceButton0"), Qt::LeftButton);
    ASSERT_TRUE(model->sleepControl().isActive.get());
    // An assertion, because the next line dereferences the optional; the first choice must end
    // 1800 seconds from the executor's clock.
    ASSERT_TRUE(model->sleepControl().activeUntil.get());
    EXPECT_NEAR(secondsBetween(executor.now(), *model->sleepControl().activeUntil.get()), 1800,
                1e-6);
    deliver();
    EXPECT_FALSE(child<QWidget>(section, "activeRow")->isHidden());
    EXPECT_TRUE(child<QWidget>(section, "choiceRow")->isHidden());
    EXPECT_TRUE(child<design::TextLine>(section, "untilLine")->text().startsWith("Until "));
    // The open-ended text also starts with "Until ", so the check above would not tell the two
    // apart.
    EXPECT_NE(child<design::TextLine>(section, "untilLine")->text(), "Until you stop it");

    QTest::mouseClick(child<design::BrimButton>(section, "allowSleepButton"), Qt::LeftButton);
    EXPECT_FALSE(model->sleepControl().isActive.get());
    deliver();
    EXPECT_FALSE(child<QWidget>(section, "choiceRow")->isHidden());

    // The third choice has no end: the model is active with an empty activeUntil.
    QTest::mouseClick(child<design::BrimButton>(section, "choiceButton2"), Qt::LeftButton);
    deliver();
    EXPECT_EQ(model->sleepControl().activeUntil.get(), std::nullopt);
    EXPECT_EQ(child<design::TextLine>(section, "untilLine")->text(), "Until you stop it");
}

TEST_F(SleepControlSectionTest, RefusedOnBatteryKeepsTheChoices) {
    reader->current = testing::ScriptedBatteryReader::onBattery(60);
    makeAndStart();
    // The engine takes a reading on battery before the click, which the refusal depends on.
    run(model->engine().tick());
    SleepControlSection section(*model, true);
    EXPECT_TRUE(showsText(section, "Keep awake"));
    QTest::mouseClick(child<design::BrimButton>(section, "choiceButton1"), Qt::LeftButton);
    deliver();
    EXPECT_FALSE(model->sleepControl().isActive.get());
    EXPECT_EQ(model->actionError.get(), std::string(model::KeepAwake::sleepOnBatteryText));
    EXPECT_FALSE(child<QWidget>(section, "choiceRow")->isHidden());
}

}  // namespace
}  // namespace tw::popover

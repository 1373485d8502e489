#include <gtest/gtest.h>

#include <QObject>
#include <QWidget>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/CountingText.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::design {
namespace {

TEST(CountingText, CountsBetweenTextsOfTheSameShape) {
    struct Case {
        QString from;
        QString to;
        double progress;
        QString expected;
    };
    const Case cases[] = {
        {"36.0 °C", "38.0 °C", 0.5, "37.0 °C"},
        {"79%", "89%", 0.25, "82%"},          // 81.5 written as printf does: the even neighbour
        {"+2.0 W", "-3.0 W", 0.2, "+1.0 W"},  // written the way the new text writes it
        {"-3.0 W", "+2.0 W", 0.2, "-2.0 W"},
        {"12 W", "12.5 W", 0.5, "12.2 W"},  // the new text's decimals
        {"0.0 W", "+2.0 W", 0, "+0.0 W"},
        {"10.0 W", "20.0 W", 1, "20.0 W"},
        {"10.0 W", "20.0 W", 7, "20.0 W"},
        // Other shapes show the new text at once.
        {"Off", "2.0 W", 0.5, "2.0 W"},
        {"2.0 W", "Off", 0.5, "Off"},
        {"2.0 W", "20 °C", 0.5, "20 °C"},
        {"1 of 2", "2 of 2", 0.5, "2 of 2"},
        {"nan °C", "36.0 °C", 0.5, "36.0 °C"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(countingText(c.from, c.to, c.progress), c.expected)
            << c.from.toStdString() << " → " << c.to.toStdString() << " at " << c.progress;
    }
}

// With animations on, a change counts over time and ends on the new text; a change while the
// desktop asks for less motion, or one that cannot count, lands at once.
TEST(CountingText, CountToRespectsMotionSettings) {
    testing::designApp();
    Motion::setEnabled(true);
    QObject owner;
    std::optional<QString> shown = QStringLiteral("10.0 W");
    auto set = [&](std::optional<QString> text) { shown = std::move(text); };

    countTo(&owner, "v", shown, QStringLiteral("20.0 W"), set);
    EXPECT_NE(shown, QStringLiteral("20.0 W"));
    std::vector<QString> seen;
    EXPECT_TRUE(testing::processEventsUntil([&] {
        if (seen.empty() || seen.back() != *shown) seen.push_back(*shown);
        return shown == QStringLiteral("20.0 W");
    }));
    for (const auto& text : seen) {
        const double value = text.left(text.indexOf(' ')).toDouble();
        EXPECT_GE(value, 10.0) << text.toStdString();
        EXPECT_LE(value, 20.0) << text.toStdString();
    }

    // A change that cannot count stops the running count: it must not overwrite "Off".
    countTo(&owner, "v", shown, QStringLiteral("30.0 W"), set);
    countTo(&owner, "v", shown, QStringLiteral("Off"), set);
    EXPECT_EQ(shown, QStringLiteral("Off"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(shown, QStringLiteral("Off"));

    platform::qt::FixedReduceMotion lessMotion(true);
    Motion::setReduceMotion(&lessMotion);
    shown = QStringLiteral("10.0 W");
    countTo(&owner, "v", shown, QStringLiteral("20.0 W"), set);
    EXPECT_EQ(shown, QStringLiteral("20.0 W"));
    Motion::setReduceMotion(nullptr);

    Motion::setEnabled(false);
    countTo(&owner, "v", shown, QStringLiteral("25.0 W"), set);
    EXPECT_EQ(shown, QStringLiteral("25.0 W"));
}

// A count steps at the display's frame rate, but hands on only the frames whose text is new:
// each text it sets differs from the one before, starting with the one shown.
TEST(CountingText, HandsOnOnlyANewText) {
    testing::designApp();
    QWidget owner;
    owner.show();
    Motion::setEnabled(true);
    std::vector<QString> handed{QStringLiteral("36.2 \u00B0C")};
    countTo(&owner, "t", handed.back(), QStringLiteral("37.0 \u00B0C"),
            [&](std::optional<QString> text) { handed.push_back(*text); });
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return handed.back() == QStringLiteral("37.0 \u00B0C"); }));
    for (std::size_t i = 1; i < handed.size(); ++i)
        EXPECT_NE(handed[i], handed[i - 1]) << "frame " << i << " repeats its text";
    // 36.3 to 37.0 are the only texts on the way.
    EXPECT_LE(handed.size(), 9u);
    Motion::setEnabled(false);
}

}  // namespace
}  // namespace tw::design

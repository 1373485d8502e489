/*
 * Gives one text widget a short text, an overlong one and one that looks like markup, and checks
 * that the height hint stays at two lines while the shown lines are cut to the width.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>

#include "Tidewarden/ui/design/CappedText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::design {
namespace {

TEST(CappedTextTest, AtMostTwoLinesAndAlwaysTwoLinesHigh) {
    testing::qtApplication();
    const QFont font = Typography::font(Face::regular, 11.4);
    CappedText text(QStringLiteral("Anchored."), font, Palette::textMuted(), 2);
    // The spacing may be fractional, so it is doubled before rounding up: 13.4 gives 27, where
    // rounding each line first would give 28.
    const int twoLines = static_cast<int>(std::ceil(2 * QFontMetricsF(font).lineSpacing()));
    EXPECT_EQ(text.sizeHint().height(), twoLines);
    EXPECT_EQ(text.shownLines(260), QStringList{"Anchored."});

    const QString longer = QStringLiteral(
        "Battery is 41.2 °C. Charging resumes at 34.5 °C. Meanwhile the adapter powers your Mac "
        "directly and the battery rests where it is.");
    text.setPlainText(longer);
    EXPECT_EQ(text.sizeHint().height(), twoLines) << "a long text keeps the same height";
    const auto lines = text.shownLines(260);
    ASSERT_EQ(lines.size(), 2);
    // The first line must be an unchanged start of the text; the ellipsis (U+2026) belongs at the
    // end of the second.
    EXPECT_TRUE(longer.startsWith(lines[0]));
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
    for (const auto& line : lines) EXPECT_LE(QFontMetricsF(font).horizontalAdvance(line), 260);

    // Markup is text.
    text.setPlainText(QStringLiteral("<b>bold</b>"));
    EXPECT_EQ(text.shownLines(260), QStringList{"<b>bold</b>"});
}

}  // namespace
}  // namespace tw::design

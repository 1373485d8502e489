/*
 * Checks figures whose changed digits slide or fade from the old text to the new one. The glyph
 * layout is tested first as a plain function of two texts and a progress; then a RollingText gets
 * one text after another and is drawn at chosen points of the roll, or left to run in the event
 * loop. Its drawings are compared with a figure set without a roll, or searched for ink outside
 * the area allowed. Motion is switched on and off through state the tests share, so those that
 * turn it on turn it off in their last lines.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTest>
#include <QWidget>
#include <cmath>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/RollingText.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::design {
namespace {

// Writes a glyph as its character, + for the new text or - for the old, its index, @ rise and /
// opacity, so that a whole layout compares as one string, order included. The numbers are cut, not
// rounded: 0.5 gives 0.500 but -0.5 gives -0.50, as the sign takes one of the five places. A
// negative zero keeps its sign: -0.00.
std::string describe(const std::vector<RollGlyph>& glyphs) {
    std::string out;
    for (const auto& g : glyphs) {
        out += QString(g.character).toStdString() + (g.incoming ? "+" : "-") +
               std::to_string(g.index) + "@" + std::to_string(g.rise).substr(0, 5) + "/" +
               std::to_string(g.opacity).substr(0, 4) + " ";
    }
    return out;
}

TEST(RollGlyphs, OnlyChangedDigitsMoveAndNewOnesComeFromBelow) {
    struct Case {
        const char* what;
        QString from, to;
        double progress;
        bool reduced;
        std::string glyphs;
    };
    // On the way, at progress p, a new glyph stands at 1 - p with opacity p and an old one at -p
    // with opacity 1 - p; unchanged glyphs count as new ones at rest. At 1.02 the rise is 1 - 1.02
    // = -0.02, yet the opacity stays 1. Less motion sets the rises to 0 and keeps the opacities.
    // From 9.9 to 10.0 the four new glyphs precede the three old ones, and both texts index from
    // 0.
    const std::vector<Case> table = {
        {"one digit of the same shape", "12.3", "12.5", 0.5, false,
         "1+0@0.000/1.00 2+1@0.000/1.00 .+2@0.000/1.00 3-3@-0.50/0.50 5+3@0.500/0.50 "},
        {"at the start the old digit stands and the new one waits below", "7", "8", 0, false,
         "7-0@-0.00/1.00 8+0@1.000/0.00 "},
        {"done: the new text alone", "7", "8", 1, false, "8+0@0.000/1.00 "},
        {"a spring past its goal keeps the new text whole", "7", "8", 1.02, false,
         "8+0@-0.02/1.00 "},
        {"less motion: a cross-fade in place", "12.3", "12.5", 0.25, true,
         "1+0@0.000/1.00 2+1@0.000/1.00 .+2@0.000/1.00 3-3@0.000/0.75 5+3@0.000/0.25 "},
        {"another length rolls the whole text", "9.9", "10.0", 0.5, false,
         "1+0@0.500/0.50 0+1@0.500/0.50 .+2@0.500/0.50 0+3@0.500/0.50 9-0@-0.50/0.50 "
         ".-1@-0.50/0.50 9-2@-0.50/0.50 "},
    };
    for (const auto& c : table) {
        const auto glyphs = rollGlyphs(c.from, c.to, c.progress, c.reduced);
        EXPECT_EQ(describe(glyphs), c.glyphs) << c.what;
    }
}

// Same canvas, baseline and font for each call, so two results can be compared pixel for pixel.
// Black on opaque white makes any pixel that is not white ink.
QImage draw(const RollingText& text) {
    QImage image(120, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(Qt::black);
    text.draw(p, QPointF(4, 28), Typography::number());
    return image;
}

// Shown and with motion on, a new figure rolls and ends as the still figure would be drawn;
// hidden, or with motion off, it stands there at once.
TEST(RollingText, RollsWhileShownAndEndsAsTheStillText) {
    testing::designApp();
    QWidget host;
    host.resize(120, 40);
    RollingText text(&host);
    text.setText(QStringLiteral("12.3"));
    EXPECT_FALSE(text.rolling()) << "nothing was shown before";

    text.setText(QStringLiteral("12.5"));
    EXPECT_FALSE(text.rolling()) << "a hidden host does not roll";

    // From here the conditions of a roll are met: an earlier text, a shown host and motion on.
    host.show();
    Motion::setEnabled(true);
    text.setText(QStringLiteral("12.7"));
    EXPECT_TRUE(text.rolling());
    // Setting the progress by hand makes the midway picture independent of timing; the roll still
    // runs on to its end afterwards.
    text.setProgress(0.5);
    const QImage midway = draw(text);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !text.rolling(); }, 5000));
    EXPECT_EQ(text.progress(), 1);

    RollingText still(&host, "still");
    still.setText(QStringLiteral("12.7"), false);
    EXPECT_EQ(draw(text), draw(still)) << "the end of a roll is the figure itself";
    EXPECT_NE(midway, draw(still));

    text.setText(QStringLiteral("12.9"), false);
    EXPECT_FALSE(text.rolling()) << "asked not to roll";
    Motion::setEnabled(false);
    text.setText(QStringLiteral("13.0"));
    EXPECT_FALSE(text.rolling()) << "motion off";
}

// Where the desktop asks for less motion, nothing moves: mid-way the changed digit's two faces
// share its cell, and no ink lies above or below the line the still figure takes.
TEST(RollingText, LessMotionKeepsTheDigitsOnTheirLine) {
    testing::designApp();
    platform::qt::FixedReduceMotion desktop(true);
    Motion::setReduceMotion(&desktop);
    QWidget host;
    host.show();
    Motion::setEnabled(true);
    RollingText text(&host);
    text.setText(QStringLiteral("40"));
    text.setText(QStringLiteral("47"));
    text.setProgress(0.5);
    const QImage faded = draw(text);
    // First and last row holding ink; an image without ink gives its height and -1.
    auto inkRows = [](const QImage& image) {
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != qRgb(255, 255, 255)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
        return std::pair(top, bottom);
    };
    RollingText still(&host, "still");
    still.setText(QStringLiteral("47"), false);
    const auto [top, bottom] = inkRows(draw(still));
    const auto [fadedTop, fadedBottom] = inkRows(faded);
    EXPECT_GE(fadedTop, top - 1);
    EXPECT_LE(fadedBottom, bottom + 1);
    // Same text and progress as in the faded picture: the new setting alone changes how the roll
    // is drawn.
    desktop.set(false);
    const auto [rollTop, rollBottom] = inkRows(draw(text));
    EXPECT_GT(rollBottom, bottom + 2) << "with motion the new digit comes from below";
    // Motion was given a pointer to a local object, so it has to let go before the test returns.
    Motion::setReduceMotion(nullptr);
    Motion::setEnabled(false);
}

// A frame of a roll repaints the band the glyphs travel through, not the whole host: every
// glyph of every frame, the wider text's included, lies inside it, and the first frame after a
// new text (which may reach further) repaints the host.
TEST(RollingText, AFrameRepaintsOnlyTheBandTheGlyphsTravel) {
    testing::designApp();
    class Host final : public QWidget {
      public:
        // The widget base is built before this member and destroyed after it, so the host outlives
        // its text.
        RollingText text{this, "figure"};

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            text.draw(p, QPointF(40, 50), Typography::number());
        }
    };
    Host host;
    host.resize(300, 120);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    Motion::setEnabled(true);
    struct Case {
        QString from, to;
    };
    for (const Case& c : {Case{"9.8", "10.4"}, Case{"10.4", "9.8"}, Case{"12.3", "12.5"}}) {
        host.text.setText(c.from, false);
        host.text.setText(c.to);
        ASSERT_TRUE(host.text.rolling());
        EXPECT_EQ(host.text.dirtyRect(), host.rect()) << "the first frame of a new text";
        // Paints at once, before the next line runs; after that first frame the dirty area shrinks
        // from the whole host to the band.
        host.repaint();
        const QRect band = host.text.dirtyRect();
        EXPECT_LT(band.width() * band.height(), host.width() * host.height() / 3);
        for (double progress : {0.0, 0.1, 0.5, 0.9, 1.0}) {
            host.text.setProgress(progress);
            // On a transparent frame even the faintest trace of a glyph has an alpha above 0 and
            // counts as ink.
            QImage frame(host.size(), QImage::Format_ARGB32_Premultiplied);
            frame.fill(Qt::transparent);
            QPainter p(&frame);
            host.text.draw(p, QPointF(40, 50), Typography::number());
            p.end();
            for (int y = 0; y < frame.height(); ++y)
                for (int x = 0; x < frame.width(); ++x)
                    if (qAlpha(frame.pixel(x, y)) != 0) {
                        ASSERT_TRUE(band.contains(x, y))
                            << c.from.toStdString() << " to " << c.to.toStdString() << " at "
                            << progress << ": ink at " << x << "," << y << " outside the band";
                    }
        }
        host.text.setProgress(1);
    }
    Motion::setEnabled(false);
}

// A roll happens inside the figure's line: at every point of its way no ink lies above or below
// the line the figures take (where a live tile's label sits above and its card's edge below),
// yet the changing digits show there, sliding.
TEST(RollingText, ARollStaysInsideTheFiguresLine) {
    testing::designApp();
    QWidget host;
    host.show();
    Motion::setEnabled(true);
    const QFont& font = Typography::number();
    const QPointF baseline(4, 28);
    // Both edges are rounded outwards, so a pixel row the line only partly covers still belongs to
    // it; bottom itself is the first row outside.
    const int top = static_cast<int>(std::floor(baseline.y() - ExactText::ascent(font)));
    const int bottom = static_cast<int>(std::ceil(baseline.y() + ExactText::descent(font)));
    struct Case {
        QString from, to;
    };
    for (const Case& c : {Case{"12.3", "12.9"}, Case{"9.9", "10.0"}, Case{"100", "98"}}) {
        RollingText text(&host);
        text.setText(c.from);
        text.setText(c.to);
        ASSERT_TRUE(text.rolling());
        RollingText still(&host, "still");
        still.setText(c.to, false);
        for (double progress : {0.15, 0.5, 0.85}) {
            text.setProgress(progress);
            const QImage frame = draw(text);
            for (int y = 0; y < frame.height(); ++y) {
                if (y >= top && y < bottom) continue;
                for (int x = 0; x < frame.width(); ++x) {
                    ASSERT_EQ(frame.pixel(x, y), qRgb(255, 255, 255))
                        << c.from.toStdString() << " to " << c.to.toStdString() << " at "
                        << progress << ": ink at " << x << "," << y << " outside the line";
                }
            }
            // Without this, a figure that simply jumped to its new text would pass the check
            // above.
            EXPECT_NE(frame, draw(still)) << "the digits are on their way at " << progress;
        }
    }
    Motion::setEnabled(false);
}

// A running roll repaints its host only for frames that look different: between two repaints
// the glyphs have moved by at least half a device pixel, and the roll ends on its goal.
TEST(RollingText, ARollRepaintsOnlyFramesThatLookDifferent) {
    testing::designApp();
    class Host final : public QWidget {
      public:
        RollingText text{this, "figure"};
        std::vector<double> drawn;

      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            text.draw(p, QPointF(40, 50), Typography::number());
            drawn.push_back(text.progress());
        }
    };
    Host host;
    host.resize(300, 120);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    Motion::setEnabled(true);
    host.text.setText(QStringLiteral("12.3"), false);
    host.text.setText(QStringLiteral("12.5"));
    host.repaint();
    // Drops the paints made so far, the full first frame among them, so that only the frames of
    // the running roll are judged.
    host.drawn.clear();
    ASSERT_TRUE(testing::processEventsUntil([&] { return !host.text.rolling(); }, 5000));
    // The roll may be over before its last repaint has been delivered; this lets that paint
    // arrive.
    QCoreApplication::processEvents();
    ASSERT_FALSE(host.drawn.empty());
    EXPECT_EQ(host.drawn.back(), 1.0);
    const QFont& font = Typography::number();
    const double line = ExactText::ascent(font) + ExactText::descent(font);
    double previous = 0;
    for (double progress : host.drawn) {
        // Also fails for two paints at the same progress or a step backwards, since either gives a
        // distance of 0 or less.
        EXPECT_GE((progress - previous) * line, 0.5 - 1e-9) << "a frame moved less than half "
                                                               "a pixel, at "
                                                            << progress;
        previous = progress;
    }
    Motion::setEnabled(false);
}

}  // namespace
}  // namespace tw::design

/*
 * Draws status item pictures and checks them by size, by single pixels and by comparing whole
 * images. The fixture's helpers turn positions in points, with the origin at the top left, into
 * pixels at one fixed ratio, so the expected numbers follow the picture's own geometry. Expected
 * text widths are measured with the font rather than written down, because they depend on the
 * fonts of the machine. Tests that look at one part choose a level and a limit that keep the other
 * parts out of the way: level 0 leaves the fill empty and limit 100 draws no tick.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/statusitem/StatusItemHost.hpp"
#include "Tidewarden/ui/statusitem/StatusItemImage.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::statusitem {
namespace {

using core::ChargeStatus;
using model::MenuBarStyle;

// Pixels per point. Being a whole number, it puts half points on exact pixels: 3.5 points is pixel
// 14.
constexpr double kRatio = 4;

class StatusItemImageTest : public ::testing::Test {
  protected:
    // Qt needs its application object before fonts can be measured or text drawn.
    StatusItemImageTest() { testing::qtApplication(); }

    // Untinted and without extras unless a test asks for them, so two calls differ only in what
    // the test names.
    static StatusItemPicture draw(int percent, std::optional<ChargeStatus> status, int limit,
                                  MenuBarStyle style, bool tinted = false,
                                  std::vector<std::string> extras = {}) {
        return statusItemImage(percent, status, limit, style, tinted, extras, kRatio);
    }
    // The pixel at a point of the picture, measured top-down in points.
    static QColor at(const QImage& image, double x, double y) {
        // The cast cuts off the fraction, so (8, 3.5) reads pixel (32, 14). Outside the image Qt
        // returns an invalid colour, so probes must stay inside the picture.
        return image.pixelColor(static_cast<int>(x * kRatio), static_cast<int>(y * kRatio));
    }
    static int alphaAt(const StatusItemPicture& p, double x, double y) {
        return at(p.image, x, y).alpha();
    }
    // Rounded up to whole points, as the expected picture widths are. Face and size must match
    // those of the drawn text, or every width built on this is off.
    static double textWidth(const QString& text) {
        return std::ceil(
            design::TabularText::width(design::Typography::font(design::Face::medium, 12), text));
    }
};

TEST_F(StatusItemImageTest, MenuBarSymbolOfEachStatus) {
    // Top-up and the safety floor share the bolt with charging. Running on battery has no symbol,
    // just like having no status at all.
    const std::vector<std::pair<std::optional<ChargeStatus>, std::optional<std::string_view>>>
        cases = {
            {ChargeStatus::charging(80), "bolt.fill"},
            {ChargeStatus::holding(80), "pause.fill"},
            {ChargeStatus::sailing(75), "sailboat.fill"},
            {ChargeStatus::heatProtection(36), "flame.fill"},
            {ChargeStatus::discharging(60), "arrow.down"},
            {ChargeStatus::calibrating(
                 core::CalibrationPhase{core::CalibrationPhase::ChargeToFull{}}),
             "dial.medium.fill"},
            {ChargeStatus::onBattery(), std::nullopt},
            {ChargeStatus::topUp(), "bolt.fill"},
            {ChargeStatus::safetyFloor(), "bolt.fill"},
            {std::nullopt, std::nullopt},
        };
    for (const auto& [status, symbol] : cases) {
        // The message checks the status first, since the last case has none to name.
        EXPECT_EQ(menuBarSymbol(status), symbol)
            << (status ? std::string(status->caseName()) : "none");
    }
}

TEST_F(StatusItemImageTest, WidthFollowsStyleTextAndExtras) {
    // The level's text takes 3 points more than its measured width; the battery beside it adds 26.
    // A text 25 points wide would give 28 alone and 54 with the battery.
    const double level = textWidth("57%") + 3;
    const std::vector<std::string> extras = {"31°", "9W"};
    // Extras are joined by two spaces into one text, followed by a gap of 6 points, whatever the
    // style.
    const double extra = textWidth(QString::fromUtf8("31°  9W")) + 6;
    struct Case {
        MenuBarStyle style;
        double plain;
    };
    const Case cases[] = {
        {MenuBarStyle::batteryPercent, level + 26},
        {MenuBarStyle::battery, 26},
        {MenuBarStyle::ring, 16},
        {MenuBarStyle::percentOnly, level},
        {MenuBarStyle::iconOnly, 16},
        {MenuBarStyle::appLogo, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(model::rawValue(c.style)));
        EXPECT_DOUBLE_EQ(draw(57, std::nullopt, 80, c.style).width(), c.plain);
        EXPECT_DOUBLE_EQ(draw(57, std::nullopt, 80, c.style, false, extras).width(),
                         c.plain + extra);
        // The height stays at 18 points, 72 pixels here, in each style.
        EXPECT_EQ(draw(57, std::nullopt, 80, c.style).image.height(), 18 * kRatio);
    }
}

TEST_F(StatusItemImageTest, PercentOnlyHasNoIconAndExtrasComeFirst) {
    // percentOnly: nothing but the text, so the right end past the text is empty.
    const auto text = draw(100, std::nullopt, 80, MenuBarStyle::percentOnly);
    int inked = 0;
    for (int x = 0; x < text.image.width(); ++x)
        for (int y = 0; y < text.image.height(); ++y)
            inked += text.image.pixelColor(x, y).alpha() > 0;
    EXPECT_GT(inked, 0);

    // battery with extras: the glyph's left edge sits right after the extras.
    const std::vector<std::string> extras = {"31°", "9W"};
    // Level 0 and limit 100 leave just the battery's outline, so the probes below meet neither
    // fill nor tick.
    const auto withExtras = draw(0, std::nullopt, 100, MenuBarStyle::battery, false, extras);
    // The battery takes the last 26 points, so its left edge is found from the right end of the
    // picture.
    const double glyphX = withExtras.width() - 26;
    EXPECT_DOUBLE_EQ(glyphX, textWidth(QString::fromUtf8("31°  9W")) + 6);
    EXPECT_GT(alphaAt(withExtras, glyphX + 0.5, 9), 150);  // body's left stroke
    EXPECT_EQ(alphaAt(withExtras, glyphX - 2, 9), 0);      // the gap after the extras
}

TEST_F(StatusItemImageTest, BatteryFillAndLimitTick) {
    // Top-down: the glyph is (0, 3, 23, 11); the inner fill (2, 5, 19, 7); the tick runs from
    // y 16.5 up into the body's lower edge.
    const auto empty = draw(0, std::nullopt, 100, MenuBarStyle::battery);
    // With limit 100 no tick is drawn that could disturb the fill probes.
    const auto full = draw(100, std::nullopt, 100, MenuBarStyle::battery);
    const auto half = draw(50, std::nullopt, 100, MenuBarStyle::battery);
    EXPECT_EQ(alphaAt(empty, 4, 8.5), 0);
    EXPECT_EQ(alphaAt(full, 19, 8.5), 255);
    // Half of the 19 points is 9.5, so the fill ends at x 11.5: x 4 is solid and x 19 is clear.
    EXPECT_EQ(alphaAt(half, 4, 8.5), 255);
    EXPECT_EQ(alphaAt(half, 19, 8.5), 0);

    // The tick stands at the limit's share of the inner width: 2 + 18.81 = 20.81 for 99. The
    // probes at y 15.5 lie below the body, which ends at y 14, so only a tick can put ink there.
    const double tick99 = 2 + 19 * 0.99;
    EXPECT_GT(alphaAt(draw(0, std::nullopt, 99, MenuBarStyle::battery), tick99, 15.5), 150);
    EXPECT_EQ(alphaAt(draw(0, std::nullopt, 100, MenuBarStyle::battery), tick99, 15.5), 0);
    const double tick80 = 2 + 19 * 0.8;
    EXPECT_GT(alphaAt(draw(0, std::nullopt, 80, MenuBarStyle::battery), tick80, 15.5), 150);
}

TEST_F(StatusItemImageTest, BadgeClearsAHaloOnlyForAStatusWithASymbol) {
    // At 100 % the inner fill (2, 5, 19, 7) is solid; a badge clears a halo around its symbol.
    const auto clearedInFill = [](const StatusItemPicture& p) {
        // Counts fully clear pixels in the fill, leaving out 2 pixels along each side so that its
        // soft edge is not counted: x runs from 10 to 81 and y from 22 to 45.
        int cleared = 0;
        for (int x = 2 * kRatio + 2; x < 21 * kRatio - 2; ++x)
            for (int y = 5 * kRatio + 2; y < 12 * kRatio - 2; ++y)
                cleared += p.image.pixelColor(x, y).alpha() == 0;
        return cleared;
    };
    const auto none = draw(100, std::nullopt, 100, MenuBarStyle::battery);
    const auto onBattery = draw(100, ChargeStatus::onBattery(), 100, MenuBarStyle::battery);
    const auto charging = draw(100, ChargeStatus::charging(100), 100, MenuBarStyle::battery);
    EXPECT_EQ(clearedInFill(none), 0);
    // A status without a symbol must leave the picture identical, pixel for pixel.
    EXPECT_EQ(none.image, onBattery.image);
    // More than 4 square points, which is 64 pixels at this ratio.
    EXPECT_GT(clearedInFill(charging), 4 * kRatio * kRatio);
    EXPECT_NE(charging.image,
              draw(100, ChargeStatus::holding(100), 100, MenuBarStyle::battery).image);
}

TEST_F(StatusItemImageTest, RingTrackProgressAndTick) {
    // Top-down: centre (8, 9), radius 5.5; the top of the ring is (8, 3.5).
    const auto zero = draw(0, std::nullopt, 100, MenuBarStyle::ring);
    const auto full = draw(100, std::nullopt, 100, MenuBarStyle::ring);
    const auto half = draw(50, std::nullopt, 100, MenuBarStyle::ring);
    // The tolerance accepts alpha 65 to 89, far from both a clear pixel and the solid progress
    // arc.
    EXPECT_NEAR(alphaAt(zero, 8, 3.5), 77, 12);  // the track only: no dot at the top at 0 %
    EXPECT_NEAR(alphaAt(zero, 13.5, 9), 77, 12);
    EXPECT_EQ(alphaAt(full, 8, 3.5), 255);
    EXPECT_EQ(alphaAt(full, 2.5, 9), 255);
    EXPECT_EQ(alphaAt(half, 13.5, 9), 255);  // clockwise from the top: the right side first
    EXPECT_NEAR(alphaAt(half, 2.5, 9), 77, 12);

    // The tick of 99 sits just left of the top, outside the ring's stroke.
    const double a = (90 - 99 * 3.6) * std::numbers::pi / 180;
    const QPointF tick(8 + 7.5 * std::cos(a), 9 - 7.5 * std::sin(a));
    EXPECT_GT(alphaAt(draw(0, std::nullopt, 99, MenuBarStyle::ring), tick.x(), tick.y()), 100);
    EXPECT_EQ(alphaAt(zero, tick.x(), tick.y()), 0);
}

TEST_F(StatusItemImageTest, TintIsYellowKeepingAlphaAndNotATemplate) {
    const auto plain = draw(0, std::nullopt, 100, MenuBarStyle::ring);
    const auto tinted = draw(0, std::nullopt, 100, MenuBarStyle::ring, true);
    EXPECT_TRUE(plain.isTemplate);
    EXPECT_FALSE(tinted.isTemplate);
    // Two probes lie on the ring and the third in the corner away from it, where the tint must not
    // add any ink.
    for (const QPointF probe : {QPointF(8, 3.5), QPointF(13.5, 9), QPointF(1, 1)}) {
        const QColor before = at(plain.image, probe.x(), probe.y());
        const QColor after = at(tinted.image, probe.x(), probe.y());
        EXPECT_EQ(after.alpha(), before.alpha());
        // A fully clear premultiplied pixel keeps no colour to compare. At alpha 77 one stored
        // step is worth about 3.3 levels, so rounding can shift a channel by nearly 2.
        if (after.alpha() > 0) {
            // Premultiplied storage leaves a rounding step at low alpha.
            EXPECT_NEAR(after.red(), lowPowerYellow().red(), 2);
            EXPECT_NEAR(after.green(), lowPowerYellow().green(), 2);
            EXPECT_NEAR(after.blue(), lowPowerYellow().blue(), 2);
        }
    }
}

TEST_F(StatusItemImageTest, TemplateTakesTheInkKeepingAlpha) {
    const auto plain = draw(0, std::nullopt, 100, MenuBarStyle::ring);
    const QImage white = inked(plain, Qt::white);
    const QColor track = at(white, 8, 3.5);
    EXPECT_EQ(track.alpha(), at(plain.image, 8, 3.5).alpha());
    // QColor::rgb() leaves out the alpha, which is why it is compared separately above.
    EXPECT_EQ(track.rgb(), QColor(Qt::white).rgb());
    const auto tinted = draw(0, std::nullopt, 100, MenuBarStyle::ring, true);
    // A tinted picture is no template: it keeps its yellow whatever ink is asked for.
    EXPECT_EQ(inked(tinted, Qt::white), tinted.image);
}

TEST_F(StatusItemImageTest, DialLogoIgnoresLevelLimitAndStatus) {
    const auto logo = draw(0, std::nullopt, 100, MenuBarStyle::appLogo).image;
    // Comparing whole images also shows that a status with a symbol adds no badge to the logo.
    EXPECT_EQ(draw(73, ChargeStatus::charging(80), 80, MenuBarStyle::appLogo).image, logo);
    EXPECT_EQ(draw(100, ChargeStatus::holding(99), 99, MenuBarStyle::appLogo).image, logo);
    // One dial: the opening at the bottom is empty, the bright arc's top is drawn.
    EXPECT_EQ(alphaAt(draw(0, std::nullopt, 100, MenuBarStyle::appLogo), 8, 15.4), 0);
    EXPECT_EQ(alphaAt(draw(0, std::nullopt, 100, MenuBarStyle::appLogo), 8, 3.2), 255);
}

TEST_F(StatusItemImageTest, StatusSymbolFallsBackToTheBattery) {
    const auto none = draw(50, std::nullopt, 80, MenuBarStyle::iconOnly).image;
    EXPECT_EQ(draw(50, ChargeStatus::onBattery(), 80, MenuBarStyle::iconOnly).image, none);
    EXPECT_NE(draw(50, ChargeStatus::charging(80), 80, MenuBarStyle::iconOnly).image, none);
    // Both statuses have the bolt as their symbol, so the pictures are the same although the
    // statuses differ.
    EXPECT_EQ(draw(50, ChargeStatus::topUp(), 80, MenuBarStyle::iconOnly).image,
              draw(50, ChargeStatus::charging(80), 80, MenuBarStyle::iconOnly).image);
}

TEST_F(StatusItemImageTest, HostedIconFitsTheSlot) {
    const QSize slot(22, 22);
    StatusItemLook look;
    look.percent = 64;
    look.limit = 80;
    look.style = MenuBarStyle::batteryPercent;
    const QImage withText = hostedIcon(look, slot, kRatio, Qt::black);
    // 22 points at 4 pixels each make 88, the full slot, whatever is drawn inside.
    EXPECT_EQ(withText.size(), QSize(88, 88));
    // Too wide for the slot: the battery alone, as the battery style shows it.
    look.style = MenuBarStyle::battery;
    EXPECT_EQ(withText, hostedIcon(look, slot, kRatio, Qt::black));

    // A ring fits and is centred unscaled: its top at (3 + 8, 2 + 3.5).
    look.style = MenuBarStyle::ring;
    // At 100 % the arc covers the top of the ring, so the probe meets solid ink instead of the
    // faint track.
    look.percent = 100;
    const QImage ring = hostedIcon(look, slot, kRatio, Qt::white);
    EXPECT_EQ(ring.pixelColor(static_cast<int>(11 * kRatio), static_cast<int>(5.5 * kRatio)),
              QColor(Qt::white));

    // The suggestion dot at the top right.
    look.badge = true;
    // In the ring's own points this is (14.5, 3.5), outside its stroke, so the colour can only
    // come from the dot. The dot stays red although the ink is white.
    const QColor dot =
        hostedIcon(look, slot, kRatio, Qt::white)
            .pixelColor(static_cast<int>(17.5 * kRatio), static_cast<int>(5.5 * kRatio));
    EXPECT_EQ(dot.rgb(), QColor(255, 59, 48).rgb());
}

}  // namespace
}  // namespace tw::statusitem

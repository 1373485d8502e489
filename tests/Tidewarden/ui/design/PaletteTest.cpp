/*
 * Covers the colour system from raw values up to repainted widgets. A Color pairs a light and a
 * dark value, Palette names the pairs, and resolving one against a widget looks for an appearance
 * on the widget, then on its ancestors, then in the shared ApplicationAppearance. That last one
 * takes an explicit choice first and otherwise follows the desktop, which the final test plays
 * through a fake settings portal on a private D-Bus session. As the application's appearance is
 * shared state, the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include <QPainter>
#include <QWidget>
#include <array>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Color.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/qt/ColorScheme.hpp"
#include "support/FakeSettingsPortal.hpp"

namespace tw::design {
namespace {

// HexArgb puts alpha first, and the upper case matches the way the expected strings are written.
std::string hex(const QColor& c) {
    return c.name(QColor::HexArgb).toUpper().toStdString();
}

TEST(Color, TakesTheLowTwentyFourBitsAsExactChannels) {
    struct Case {
        std::uint32_t value;
        int r, g, b;
    };
    const Case cases[] = {
        {0x0485F7, 0x04, 0x85, 0xF7},   {0xF5F5F5, 245, 245, 245},
        {0x1FFFFFF, 255, 255, 255},  // bits above 23 ignored
        {0xAB123456, 0x12, 0x34, 0x56}, {0x000000, 0, 0, 0},
    };
    // For 0xAB123456 the top byte AB is dropped: it does not become the alpha, which stays at 255.
    for (const auto& c : cases) {
        QColor color = Color::fromRgb24(c.value);
        EXPECT_EQ(color.red(), c.r) << std::hex << c.value;
        EXPECT_EQ(color.green(), c.g) << std::hex << c.value;
        EXPECT_EQ(color.blue(), c.b) << std::hex << c.value;
        EXPECT_EQ(color.alpha(), 255) << std::hex << c.value;
        EXPECT_NEAR(color.redF(), c.r / 255.0, 1e-7) << std::hex << c.value;
    }
    // The surplus bits are gone before the comparison, so two colours written differently are
    // equal when their low 24 bits are.
    EXPECT_EQ(Color(0x1FFFFFF, 0x1FFFFFF), Color(0xFFFFFF, 0xFFFFFF));
    Color same(0x0485F7, 0x0485F7);
    EXPECT_EQ(same.resolve(Appearance::light), same.resolve(Appearance::dark));
    EXPECT_EQ(same, Palette::accent());
}

TEST(Palette, EveryColourHasItsPairInEachAppearance) {
    struct Case {
        std::string_view name;
        const char* light;
        const char* dark;
    };
    // #AARRGGBB
    const std::array<Case, 18> cases = {{
        {"background", "#FFF5F5F5", "#FF060607"},
        {"card", "#FFFFFFFF", "#FF18181B"},
        {"raised", "#FFFFFFFF", "#FF232325"},
        {"fill", "#FFEBEBEC", "#FF27272A"},
        {"fillPressed", "#FFE4E4E7", "#FF2E2E32"},
        {"divider", "#FFEFEFF0", "#FF232325"},
        {"stroke", "#FFDDDEE1", "#FF28282C"},
        {"strokeStrong", "#FFD4D4D8", "#FF3F3F46"},
        {"cardBorder", "#12000000", "#0DFFFFFF"},  // black at 0.07, white at 0.05
        {"cardShadow", "#0F000000", "#00000000"},  // black at 0.06, then fully clear
        {"textPrimary", "#FF18181B", "#FFFCFCFC"},
        {"textSecondary", "#FF3F3F46", "#FFD4D4D8"},
        {"textMuted", "#FF71717A", "#FF9F9FA9"},
        {"textFaint", "#FFA1A1AA", "#FF71717A"},
        {"accent", "#FF0485F7", "#FF0485F7"},
        {"accentSoft", "#FFE1EFFE", "#FF0B2741"},
        {"onAccent", "#FFFFFFFF", "#FFFFFFFF"},
        {"track", "#FFE4E4E7", "#FF3F3F46"},
    }};
    const auto& all = Palette::all();
    // Stops here on a mismatch because the loop indexes both lists together. Entries are compared
    // by position, so adding or moving a palette colour means changing the table at the same
    // place.
    ASSERT_EQ(all.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(all[i].name, cases[i].name);
        EXPECT_EQ(hex(all[i].color().resolve(Appearance::light)), cases[i].light) << cases[i].name;
        EXPECT_EQ(hex(all[i].color().resolve(Appearance::dark)), cases[i].dark) << cases[i].name;
    }
    EXPECT_EQ(Palette::cardShadow().dark().alpha(), 0);
}

TEST(Palette, ColoursAreSharedAndCreatedOnceEvenWhenFirstReadTogether) {
    // Read first from several threads at once: all see the one object.
    std::vector<const Color*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // Each thread writes only its own slot, so the vector needs no lock, and the joins below
        // make the slots ready to read.
        threads.emplace_back([&seen, i] { seen[i] = &Palette::track(); });
    }
    for (auto& t : threads) t.join();
    for (const Color* c : seen) EXPECT_EQ(c, &Palette::track());
    // Coinciding values stay separate colours.
    EXPECT_NE(&Palette::card(), &Palette::onAccent());
}

// Records the colour a palette entry resolved to the last time the widget painted.
class Probe final : public QWidget {
  public:
    using QWidget::QWidget;
    QColor painted;
    int paints = 0;

  protected:
    void paintEvent(QPaintEvent*) override {
        // Resolved during painting and not stored beforehand, so a new appearance shows up here
        // only if the widget is really repainted.
        painted = Palette::background().resolve(this);
        ++paints;
        QPainter(this).fillRect(rect(), painted);
    }
};

class AppearanceTest : public ::testing::Test {
  protected:
    void SetUp() override { testing::designApp(); }
    // Both settings live in an object shared by the whole process, so a source or choice left
    // behind would decide the colours of later tests.
    void TearDown() override {
        ApplicationAppearance::shared().setSystemSource(nullptr);
        ApplicationAppearance::shared().setChoice(std::nullopt);
    }
    static QColor light() { return Palette::background().light(); }
    static QColor dark() { return Palette::background().dark(); }
};

TEST_F(AppearanceTest, AWidgetDrawsInItsOwnItsAncestorsOrTheApplicationsAppearance) {
    auto window = std::make_unique<QWidget>();
    auto* middle = new QWidget(window.get());
    auto* inner = new QWidget(middle);
    auto& app = ApplicationAppearance::shared();

    struct Case {
        const char* what;
        std::optional<Appearance> choice, window, inner;
        Appearance middleExpected, innerExpected;
    };
    const Case cases[] = {
        {"nothing set, following a desktop without a source",
         std::nullopt,
         {},
         {},
         Appearance::light,
         Appearance::light},
        {"application dark", Appearance::dark, {}, {}, Appearance::dark, Appearance::dark},
        {"dark window in a light application",
         Appearance::light,
         Appearance::dark,
         {},
         Appearance::dark,
         Appearance::dark},
        {"light view inside a dark window", Appearance::light, Appearance::dark, Appearance::light,
         Appearance::dark, Appearance::light},
        {"dark view in a dark application's light window", Appearance::dark, Appearance::light,
         Appearance::dark, Appearance::light, Appearance::dark},
    };
    // Each row sets all three levels, with nullopt clearing one, so nothing carries over from the
    // row before. The middle widget never gets an appearance of its own and shows what is
    // inherited from the window.
    for (const auto& c : cases) {
        app.setChoice(c.choice);
        setAppearance(window.get(), c.window);
        setAppearance(inner, c.inner);
        EXPECT_EQ(appearanceOf(middle), c.middleExpected) << c.what;
        EXPECT_EQ(appearanceOf(inner), c.innerExpected) << c.what;
        // Resolving against a widget must give the same colour as resolving against the appearance
        // found for it.
        EXPECT_EQ(Palette::textPrimary().resolve(inner),
                  Palette::textPrimary().resolve(c.innerExpected))
            << c.what;
    }

    // An appearance that is neither light nor dark resolves to light, even in a dark application.
    app.setChoice(Appearance::dark);
    setAppearance(window.get(), std::nullopt);
    setAppearance(inner, std::nullopt);
    // Written as a raw property because the Appearance type has no such value to pass to
    // setAppearance(). The unknown text still counts as set on the window, so the search ends
    // there and does not go on to the dark application.
    window->setProperty("tidewardenAppearance", QStringLiteral("highContrast"));
    EXPECT_EQ(appearanceOf(inner), Appearance::light);
}

TEST_F(AppearanceTest, StandardWidgetsGetTheMatchingPaletteExceptWhereAWidgetSetsItsOwn) {
    auto& app = ApplicationAppearance::shared();
    QWidget plain;
    QWidget forcedLight;
    setAppearance(&forcedLight, Appearance::light);

    app.setChoice(Appearance::dark);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), dark());
    EXPECT_EQ(plain.palette().color(QPalette::Window), dark());
    EXPECT_EQ(plain.palette().color(QPalette::WindowText), Palette::textPrimary().dark());
    // The application's change to dark must not overwrite the palette of a widget that has its own
    // appearance.
    EXPECT_EQ(forcedLight.palette().color(QPalette::Window), light());

    // The children of a window with its own appearance take its palette.
    QWidget forcedDark;
    auto* child = new QWidget(&forcedDark);
    setAppearance(&forcedDark, Appearance::dark);

    app.setChoice(Appearance::light);
    EXPECT_EQ(plain.palette().color(QPalette::Window), light());
    EXPECT_EQ(plain.palette().color(QPalette::Disabled, QPalette::Text),
              Palette::textFaint().light());
    // The child has no appearance set itself; its dark palette comes from the window, although the
    // application has just turned light.
    EXPECT_EQ(child->palette().color(QPalette::Window), dark());

    // Given back to the application, a widget follows it again.
    app.setChoice(Appearance::dark);
    setAppearance(&forcedLight, std::nullopt);
    EXPECT_EQ(forcedLight.palette().color(QPalette::Window), dark());
}

TEST_F(AppearanceTest, SystemFollowsThePortalOnAPrivateBusAndRepaintsOnChange) {
    // A bus of its own keeps the desktop's real colour scheme out of the test.
    tw::testing::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started()) << "dbus-daemon did not start (scripts/setup installs dbus-daemon)";
    tw::testing::FakeSettingsPortal portal(bus.connect("portal"), 1);
    ASSERT_TRUE(portal.publish());

    Probe probe;
    probe.resize(40, 40);
    probe.show();
    ASSERT_TRUE(testing::processEventsUntil([&] { return probe.paints > 0; }));
    // No source is connected yet, so the probe paints light although the portal already offers
    // dark. This makes the later change to dark attributable to the portal.
    EXPECT_EQ(probe.painted, light());

    auto& app = ApplicationAppearance::shared();
    app.setChoice(std::nullopt);
    app.setSystemSource(std::make_unique<platform::qt::PortalColorScheme>(bus.connect("reader")));
    // The answer arrives over D-Bus and the repaint is an event as well, so the event loop has to
    // run before the colour can change.
    ASSERT_TRUE(testing::processEventsUntil([&] { return probe.painted == dark(); }))
        << "the portal's scheme 1 (prefer dark) did not reach the widget";
    EXPECT_EQ(app.effective(), Appearance::dark);

    const int paintsBefore = probe.paints;
    portal.setScheme(2);
    ASSERT_TRUE(testing::processEventsUntil([&] { return probe.painted == light(); }))
        << "a change of the portal's scheme did not repaint";
    EXPECT_GT(probe.paints, paintsBefore);

    // An explicit setting wins over the desktop's.
    portal.setScheme(1);
    // Waits for dark first: the probe was light from scheme 2, so without this step the light
    // expected below could be a leftover and not the effect of the choice.
    ASSERT_TRUE(testing::processEventsUntil([&] { return probe.painted == dark(); }));
    app.setChoice(Appearance::light);
    ASSERT_TRUE(testing::processEventsUntil([&] { return probe.painted == light(); }));
}

}  // namespace
}  // namespace tw::design

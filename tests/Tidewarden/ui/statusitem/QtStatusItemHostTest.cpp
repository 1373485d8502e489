#include <gtest/gtest.h>

#include <QIcon>
#include <QPainter>
#include <memory>

#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/statusitem/QtStatusItemHost.hpp"
#include "platform/qt/ColorScheme.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::statusitem {
namespace {

using design::Appearance;
using platform::qt::ColorScheme;

// The desktop's scheme, as the test sets it.
class DesktopScheme final : public platform::qt::ColorSchemeSource {
  public:
    ColorScheme scheme = ColorScheme::preferLight;
    ColorScheme colorScheme() const override { return scheme; }
    void set(ColorScheme value) {
        scheme = value;
        Q_EMIT colorSchemeChanged();
    }
};

// The colour of the picture's fully opaque pixels (the icon has no other colour).
QColor inkOf(const QImage& icon) {
    for (int y = 0; y < icon.height(); ++y) {
        for (int x = 0; x < icon.width(); ++x) {
            const QColor c = icon.pixelColor(x, y);
            if (c.alpha() == 255) return c;
        }
    }
    return {};
}

// The picture a tray gets from the icon when it asks for its 22-point slot.
QImage drawn(const QIcon& icon) {
    return icon.pixmap(QSize(22, 22), 1.0).toImage();
}

// The same picture, whatever format or pixel ratio the image was handed on in.
bool samePixels(QImage a, QImage b) {
    a = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    b = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    a.setDevicePixelRatio(1);
    b.setDevicePixelRatio(1);
    return a == b;
}

class QtStatusItemHostTest : public ::testing::Test {
  protected:
    QtStatusItemHostTest() { testing::qtApplication(); }
    ~QtStatusItemHostTest() override {
        auto& appearance = design::ApplicationAppearance::shared();
        appearance.setSystemSource(nullptr);
        appearance.setChoice(std::nullopt);
    }
};

TEST_F(QtStatusItemHostTest, ThePictureFollowsTheDesktopsSchemeWhateverTheApplicationsAppearance) {
    const QColor onLight = QtStatusItemHost::ink(Appearance::light);
    const QColor onDark = QtStatusItemHost::ink(Appearance::dark);
    ASSERT_NE(onLight, onDark);

    auto& appearance = design::ApplicationAppearance::shared();
    auto source = std::make_unique<DesktopScheme>();
    DesktopScheme* desktop = source.get();
    appearance.setSystemSource(std::move(source));
    // The application set to dark on a light panel: the picture stays dark, readable on it.
    appearance.setChoice(Appearance::dark);

    QtStatusItemHost host;
    StatusItemLook look;
    look.style = model::MenuBarStyle::ring;
    look.percent = 100;
    host.setLook(look);
    EXPECT_EQ(inkOf(drawn(host.shownIcon())), onLight);

    desktop->set(ColorScheme::preferDark);
    EXPECT_EQ(inkOf(drawn(host.shownIcon())), onDark);
    appearance.setChoice(Appearance::light);
    EXPECT_EQ(inkOf(drawn(host.shownIcon())), onDark);

    // No stated preference reads as the light panel "system" assumes.
    desktop->set(ColorScheme::noPreference);
    EXPECT_EQ(inkOf(drawn(host.shownIcon())), onLight);
}

// The picture is drawn when the tray asks for it, so whenever it asks it must get the newest
// look, as the item draws it, whether it asks for a pixmap or paints the icon into its slot.
TEST_F(QtStatusItemHostTest, TheTrayGetsThePictureOfTheNewestLookWhenItAsks) {
    const QColor ink = QtStatusItemHost::ink(design::ApplicationAppearance::shared().desktop());
    const QSize slot(22, 22);
    StatusItemLook full;
    full.style = model::MenuBarStyle::batteryPercent;
    full.percent = 100;
    StatusItemLook low = full;
    low.percent = 12;
    low.badge = true;

    QtStatusItemHost host;
    host.setLook(full);
    const QImage first = drawn(host.shownIcon());
    EXPECT_TRUE(samePixels(first, hostedIcon(full, slot, 1.0, ink)));
    EXPECT_TRUE(samePixels(drawn(host.shownIcon()), first));

    host.setLook(low);
    const QImage second = drawn(host.shownIcon());
    EXPECT_TRUE(samePixels(second, hostedIcon(low, slot, 1.0, ink)));
    EXPECT_FALSE(samePixels(first, second));

    QImage painted(slot, QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    {
        QPainter painter(&painted);
        host.shownIcon().paint(&painter, painted.rect());
    }
    EXPECT_TRUE(samePixels(painted, second));
    EXPECT_EQ(host.shownIcon().actualSize(QSize(64, 64)), slot);
    EXPECT_EQ(host.shownIcon().actualSize(QSize(16, 16)), QSize(16, 16));
}

// The model changes with every reading; a look like the one shown hands the tray no new picture
// (which it would draw and send again), and the same tip is not set again either.
TEST_F(QtStatusItemHostTest, TheSameLookHandsTheTrayNoNewPicture) {
    StatusItemLook look;
    look.percent = 64;
    QtStatusItemHost host;
    host.setLook(look);
    host.setToolTip(QStringLiteral("Anchored at 80% — 64%"));
    const auto shown = host.shownIcon().cacheKey();
    host.setLook(look);
    host.setToolTip(QStringLiteral("Anchored at 80% — 64%"));
    EXPECT_EQ(host.shownIcon().cacheKey(), shown);

    look.percent = 65;
    host.setLook(look);
    EXPECT_NE(host.shownIcon().cacheKey(), shown);
    EXPECT_TRUE(samePixels(
        drawn(host.shownIcon()),
        hostedIcon(look, QSize(22, 22), 1.0,
                   QtStatusItemHost::ink(design::ApplicationAppearance::shared().desktop()))));
}

}  // namespace
}  // namespace tw::statusitem

#include <gtest/gtest.h>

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
    EXPECT_EQ(inkOf(host.shownIcon()), onLight);

    desktop->set(ColorScheme::preferDark);
    EXPECT_EQ(inkOf(host.shownIcon()), onDark);
    appearance.setChoice(Appearance::light);
    EXPECT_EQ(inkOf(host.shownIcon()), onDark);

    // No stated preference reads as the light panel "system" assumes.
    desktop->set(ColorScheme::noPreference);
    EXPECT_EQ(inkOf(host.shownIcon()), onLight);
}

}  // namespace
}  // namespace tw::statusitem

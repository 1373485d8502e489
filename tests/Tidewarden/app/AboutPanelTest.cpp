#include <gtest/gtest.h>

#include <QLabel>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/AboutPanel.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::app {
namespace {

using tw::testing::child;

// Name, version and copyright come from the bundle: shown as they are, never as markup, and a
// bundle without a copyright line or a version leaves that line out.
TEST(AboutPanel, ShowsTheBundlesNameVersionAndCopyrightAsPlainText) {
    design::testing::designApp();
    AboutPanel full({QStringLiteral("<b>Tidewarden</b>"), QStringLiteral("1.3.5"),
                     QStringLiteral("Copyright \u00A9 2026 <i>Someone</i> & co.")});
    EXPECT_EQ(full.windowTitle(), QStringLiteral("About <b>Tidewarden</b>"));
    EXPECT_EQ(child<design::TextLine>(full, "nameLine")->text(),
              QStringLiteral("<b>Tidewarden</b>"));
    ASSERT_NE(child<design::TextLine>(full, "versionLine"), nullptr);
    EXPECT_EQ(child<design::TextLine>(full, "versionLine")->text(),
              QStringLiteral("Version 1.3.5"));
    ASSERT_NE(child<QLabel>(full, "copyrightLabel"), nullptr);
    EXPECT_EQ(child<QLabel>(full, "copyrightLabel")->text(),
              QStringLiteral("Copyright \u00A9 2026 <i>Someone</i> & co."));
    EXPECT_EQ(child<QLabel>(full, "copyrightLabel")->textFormat(), Qt::PlainText);

    AboutPanel bare({QStringLiteral("Tidewarden"), std::nullopt, QStringLiteral("  ")});
    EXPECT_EQ(tw::testing::optionalChild<design::TextLine>(bare, "versionLine"), nullptr);
    EXPECT_EQ(tw::testing::optionalChild<QLabel>(bare, "copyrightLabel"), nullptr);
}

}  // namespace
}  // namespace tw::app

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOptionSlider>
#include <QToolTip>
#include <memory>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

class ScrollBarsTest : public ::testing::Test {
  protected:
    ScrollBarsTest() {
        bar.setStyle(&style);
        bar.setRange(0, 100);
        bar.setPageStep(50);
        bar.resize(kScrollBarExtent, 300);
    }
    QImage render() {
        QImage image(bar.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        bar.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
    QStyleOptionSlider option() const {
        QStyleOptionSlider opt;
        opt.initFrom(&bar);
        opt.orientation = Qt::Vertical;
        opt.minimum = bar.minimum();
        opt.maximum = bar.maximum();
        opt.sliderPosition = bar.value();
        opt.pageStep = bar.pageStep();
        return opt;
    }

    // The application comes first: a widget cannot be made without one.
    QApplication& app = testing::designApp();
    ApplicationStyle style;
    QScrollBar bar{Qt::Vertical};
};

TEST_F(ScrollBarsTest, AThinBarWithAThumbAndNoArrows) {
    EXPECT_EQ(bar.sizeHint().width(), kScrollBarExtent);
    const QStyleOptionSlider opt = option();
    for (auto sub : {QStyle::SC_ScrollBarAddLine, QStyle::SC_ScrollBarSubLine,
                     QStyle::SC_ScrollBarFirst, QStyle::SC_ScrollBarLast}) {
        EXPECT_TRUE(style.subControlRect(QStyle::CC_ScrollBar, &opt, sub, &bar).isEmpty()) << sub;
    }
    // The page is a third of everything: the thumb is a third of the bar, at the top.
    const QRect thumb =
        style.subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, &bar);
    EXPECT_EQ(thumb, QRect(0, 0, kScrollBarExtent, 100));
    bar.setValue(100);
    const QStyleOptionSlider end = option();
    EXPECT_EQ(style.subControlRect(QStyle::CC_ScrollBar, &end, QStyle::SC_ScrollBarSlider, &bar),
              QRect(0, 200, kScrollBarExtent, 100));
    EXPECT_EQ(style.hitTestComplexControl(QStyle::CC_ScrollBar, &end, QPoint(5, 250), &bar),
              QStyle::SC_ScrollBarSlider);
}

TEST_F(ScrollBarsTest, TheThumbTakesItsGreyFromTheAppearanceAndNothingElseIsDrawn) {
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        setAppearance(&bar, appearance);
        const QImage image = render();
        EXPECT_EQ(image.pixelColor(kScrollBarExtent / 2, 50),
                  Palette::textFaint().resolve(appearance))
            << appearanceName(appearance);
        EXPECT_EQ(image.pixelColor(kScrollBarExtent / 2, 250).alpha(), 0) << "no track";
        EXPECT_EQ(image.pixelColor(0, 50).alpha(), 0) << "the thumb keeps off the bar's sides";
    }
    // Nothing to scroll: the bar keeps its place and draws nothing.
    bar.setRange(0, 0);
    const QImage empty = render();
    for (int y = 0; y < empty.height(); y += 10) {
        EXPECT_EQ(empty.pixelColor(kScrollBarExtent / 2, y).alpha(), 0) << y;
    }
}

// The overflow arrows the style reads itself are the very pictures the style underneath draws, in
// each direction, size and mode; any other picture is still the underlying style's.
TEST(ApplicationStyleIcons, OverflowArrowsKeepTheUnderlyingStylesPixels) {
    testing::designApp();
    ApplicationStyle own(QStyleFactory::create(QStringLiteral("Fusion")));
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    const auto pixels = [](const QIcon& icon, int size, QIcon::Mode mode) {
        return icon.pixmap(QSize(size, size), 1.0, mode).toImage();
    };
    for (auto direction : {Qt::LeftToRight, Qt::RightToLeft}) {
        QStyleOption option;
        option.direction = direction;
        for (auto which : {QStyle::SP_ToolBarHorizontalExtensionButton,
                           QStyle::SP_ToolBarVerticalExtensionButton, QStyle::SP_DialogOkButton}) {
            const QIcon ours = own.standardIcon(which, &option);
            const QIcon theirs = fusion->standardIcon(which, &option);
            ASSERT_FALSE(theirs.isNull()) << which;
            EXPECT_EQ(ours.availableSizes(), theirs.availableSizes()) << which;
            for (int size : {5, 8, 10, 12, 16, 20, 24, 32, 48}) {
                for (auto mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                    EXPECT_EQ(pixels(ours, size, mode), pixels(theirs, size, mode))
                        << which << " at " << size << " in mode " << mode << ", direction "
                        << direction;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tw::design

namespace tw::design {
namespace {

// Menus and menu bars are Qt's own windows: they take the kit's Inter face, not the platform's
// stock font.
TEST(ApplicationStyleMenus, MenusAndMenuBarsAreSetInTheKitsFace) {
    testing::designApp();
    ApplicationStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    QMenu menu;
    QMenuBar bar;
    for (QWidget* widget : std::initializer_list<QWidget*>{&menu, &bar}) {
        widget->setStyle(&style);
        widget->ensurePolished();
        EXPECT_EQ(widget->font().family(), Typography::base().family())
            << widget->metaObject()->className();
        EXPECT_DOUBLE_EQ(widget->font().pointSizeF(), Typography::base().pointSizeF());
    }
}

// A menu is the kit's raised plate with a hairline in the appearance of the window it opens
// from, and the item under the pointer lies on an accent plate.
TEST(ApplicationStyleMenus, AMenuIsARaisedPlateInItsOwnersAppearance) {
    testing::designApp();
    ApplicationStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget owner;
        setAppearance(&owner, appearance);
        QMenu menu(&owner);
        menu.setStyle(&style);
        menu.addAction(QStringLiteral("Edit…"));
        QAction* run = menu.addAction(QStringLiteral("Run Now"));
        menu.addSeparator();
        menu.addAction(QStringLiteral("Delete"));
        menu.setActiveAction(run);
        menu.resize(menu.sizeHint());
        const QImage drawn = menu.grab().toImage();
        EXPECT_EQ(drawn.pixelColor(0, 0).rgb(), Palette::stroke().resolve(appearance).rgb())
            << appearanceName(appearance);
        EXPECT_EQ(drawn.pixelColor(2, 2).rgb(), Palette::raised().resolve(appearance).rgb())
            << appearanceName(appearance);
        const QRect chosen = menu.actionGeometry(run);
        EXPECT_EQ(drawn.pixelColor(chosen.left() + 3, chosen.center().y()).rgb(),
                  Palette::accent().resolve(appearance).rgb())
            << appearanceName(appearance);
        EXPECT_GE(chosen.height(), 26);
    }
}

// A combo box's list lies on the menus' panel (the plain pop-up pickers), framed by its hairline,
// which no frame of a menu draws there.
TEST(ApplicationStyleMenus, AComboBoxsListHasTheMenusHairline) {
    testing::designApp();
    ApplicationStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget owner;
        setAppearance(&owner, appearance);
        QComboBox box(&owner);
        box.setStyle(&style);
        box.addItems({QStringLiteral("Battery"), QStringLiteral("Ring")});
        QWidget* list = box.view()->parentWidget();
        ASSERT_NE(list, nullptr);
        list->setStyle(&style);
        list->resize(160, 80);
        const QImage drawn = list->grab().toImage();
        EXPECT_EQ(drawn.pixelColor(0, 0).rgb(), Palette::stroke().resolve(appearance).rgb())
            << appearanceName(appearance);
        EXPECT_EQ(drawn.pixelColor(0, 40).rgb(), Palette::stroke().resolve(appearance).rgb())
            << appearanceName(appearance);
    }
}

// A tooltip tells of the widget it opens over: its plate and its text are both in that widget's
// appearance, whichever the application shows elsewhere.
TEST(ApplicationStyleMenus, ATooltipsTextAndPlateAreInItsWidgetsAppearance) {
    testing::designApp();
    ApplicationStyle style(QStyleFactory::create(QStringLiteral("Fusion")));
    const Appearance application = ApplicationAppearance::shared().effective();
    for (Appearance appearance : {Appearance::light, Appearance::dark}) {
        QWidget owner;
        setAppearance(&owner, appearance);
        owner.resize(200, 60);
        owner.show();
        QToolTip::showText(owner.mapToGlobal(QPoint(20, 20)), QStringLiteral("Charge limit"),
                           &owner);
        QWidget* tip = nullptr;
        for (QWidget* child : owner.findChildren<QWidget*>()) {
            if (child->inherits("QTipLabel")) tip = child;
        }
        ASSERT_NE(tip, nullptr) << "the tooltip is not the widget's child";
        tip->setStyle(&style);  // polished by the kit's style, as the application's tips are
        const QPalette palette = tip->palette();
        EXPECT_EQ(palette.color(QPalette::ToolTipText).rgb(),
                  Palette::textPrimary().resolve(appearance).rgb())
            << appearanceName(appearance) << " over an application in "
            << appearanceName(application);
        EXPECT_EQ(palette.color(QPalette::ToolTipBase).rgb(),
                  Palette::card().resolve(appearance).rgb())
            << appearanceName(appearance);
        const QImage drawn = tip->grab().toImage();
        EXPECT_EQ(drawn.pixelColor(2, 2).rgb(), Palette::card().resolve(appearance).rgb())
            << appearanceName(appearance);
        QToolTip::hideText();
    }
}

}  // namespace
}  // namespace tw::design

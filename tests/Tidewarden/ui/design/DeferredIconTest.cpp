/*
 * Counts how often the picture maker handed to deferredIcon() runs, to show that an icon can
 * exist, be copied and answer size questions before a pixel is drawn. Both tests raise a counter
 * inside the maker and read it between calls on the QIcon, so the order of those calls is the
 * test.
 */
#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/DeferredIcon.hpp"

namespace tw::design {
namespace {

QIcon redSquare(int side) {
    QPixmap square(side, side);
    square.fill(Qt::red);
    return QIcon(square);
}

TEST(DeferredIconTest, MakesItsPicturesOnceOnFirstUse) {
    testing::designApp();
    int makes = 0;
    const QIcon icon = deferredIcon("test-square", [&] {
        ++makes;
        return redSquare(16);
    });
    EXPECT_EQ(makes, 0) << "made before it was used";

    // With no size function given, asking for the sizes already has to run the maker. The pixmaps
    // requested afterwards, the disabled one included, reuse that result.
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(16, 16)});
    EXPECT_EQ(makes, 1);
    const QImage drawn = icon.pixmap(QSize(16, 16)).toImage();
    EXPECT_EQ(drawn.pixelColor(8, 8), QColor(Qt::red));
    EXPECT_EQ(icon.pixmap(QSize(16, 16), QIcon::Disabled).size(), QSize(16, 16));
    EXPECT_EQ(makes, 1);
}

TEST(DeferredIconTest, AKnownSizeIsAnsweredWithoutMakingAnythingAndCopiesShareOneMaking) {
    testing::designApp();
    int makes = 0;
    const QIcon icon = deferredIcon(
        "test-square",
        [&] {
            ++makes;
            return redSquare(44);
        },
        [] { return QSize(44, 44); });
    EXPECT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes(), QList<QSize>{QSize(44, 44)});
    EXPECT_EQ(icon.actualSize(QSize(22, 22)), QSize(22, 22));
    EXPECT_EQ(icon.actualSize(QSize(64, 64)), QSize(44, 44));
    QIcon copy = icon;
    copy.detach();  // a copy of its own, as Qt makes when it changes one
    EXPECT_EQ(makes, 0);
    // The detached copy is asked first and triggers the making, and the original then draws from
    // the same result, which keeps the counter at 1.
    EXPECT_EQ(copy.pixmap(QSize(44, 44)).toImage().pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(icon.pixmap(QSize(44, 44)).toImage().pixelColor(20, 20), QColor(Qt::red));
    EXPECT_EQ(makes, 1);
}

}  // namespace
}  // namespace tw::design

/*
 * Renders each scene in the light and the dark appearance and inspects the pixels that come back.
 * The renders share one pinned context. For each image the checks go from its existence through
 * its size and background to the variety of its colours.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "../../ui/design/DesignApp.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::screenshots {
namespace {

// Every scene renders in both appearances, at twice the pixels, as more than a blank page.
TEST(Scenes, EachSceneRendersInBothAppearances) {
    design::testing::designApp();
    const auto context = pinnedContext();
    QSet<QString> names;
    for (const Scene& scene : scenes()) {
        const QString name =
            QString::fromLatin1(scene.name.data(), static_cast<qsizetype>(scene.name.size()));
        EXPECT_FALSE(names.contains(name)) << "two scenes named " << scene.name;
        names.insert(name);
        for (auto appearance : {design::Appearance::light, design::Appearance::dark}) {
            QImage image = renderScene(scene, appearance, context);
            // Fatal, unlike the checks below, because a null image has no pixels to read.
            ASSERT_FALSE(image.isNull()) << scene.name;
            EXPECT_EQ(image.devicePixelRatio(), 2.0);
            EXPECT_GT(image.width(), 200) << scene.name;
            EXPECT_GT(image.height(), 100) << scene.name;
            // The page behind the scene is the appearance's background.
            const QColor background = design::Palette::background().resolve(appearance);
            // pixelColor counts device pixels, so at a ratio of 2 this one still lies in the first
            // logical point of the corner.
            EXPECT_EQ(image.pixelColor(1, 1), background)
                << scene.name << " " << design::appearanceName(appearance);
            // Every third pixel both ways is about a ninth of the image.
            QSet<QRgb> colours;
            for (int y = 0; y < image.height(); y += 3) {
                for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
            }
            EXPECT_GT(colours.size(), 20) << scene.name << " looks blank";
        }
    }
}

}  // namespace
}  // namespace tw::screenshots

/*
 * Tests what stands for a process in the dashboard: an image from a file or an icon theme, a
 * letter, or a gear. The fixture points Qt's icon theme at a temporary folder holding one red icon
 * and puts the former theme back afterwards. Tests register applications in a fake list, then ask
 * appIconLook or appIconFactory with a cache of their own. The choice of letter is also tested
 * alone, without the fixture.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "Tidewarden/ui/dashboard/AppIcon.hpp"
#include "Tidewarden/ui/design/DesignApp.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "support/TempDir.hpp"

namespace tw::dashboard {
namespace {

namespace fs = std::filesystem;
using platform::apps::ActivationPolicy;
using platform::apps::FakeRunningApplications;
using platform::apps::RunningApplication;

// A private icon theme and an image file, both plain red.
class AppIconTest : public ::testing::Test {
  protected:
    AppIconTest() {
        design::testing::designApp();
        QImage red(32, 32, QImage::Format_ARGB32);
        red.fill(QColor(0xE0, 0x10, 0x10));
        imagePath = dir.path() / "red.png";
        red.save(QString::fromStdString(imagePath.string()));
        const fs::path theme = dir.path() / "icons" / "twtest";
        fs::create_directories(theme / "32x32" / "apps");
        // The index lists 32x32/apps as a folder of fixed size 32, which is how a lookup by theme
        // comes to tw-red.png from its bare name.
        testing::writeFile(theme / "index.theme",
                           "[Icon Theme]\nName=twtest\nDirectories=32x32/apps\n\n"
                           "[32x32/apps]\nSize=32\nType=Fixed\n");
        red.save(QString::fromStdString((theme / "32x32/apps/tw-red.png").string()));
        // Search paths and theme name are global to the process, so both are kept before they are
        // replaced. Otherwise later tests would still look icons up in this fixture's folder.
        savedPaths = QIcon::themeSearchPaths();
        savedTheme = QIcon::themeName();
        QIcon::setThemeSearchPaths({QString::fromStdString((dir.path() / "icons").string())});
        QIcon::setThemeName(QStringLiteral("twtest"));
    }
    // The body runs before the members are destroyed, so Qt has its former theme back before dir
    // goes.
    ~AppIconTest() override {
        QIcon::setThemeSearchPaths(savedPaths);
        QIcon::setThemeName(savedTheme);
    }

    // The name also goes into the org.example string. The default Mail makes M the letter expected
    // when an icon cannot be found.
    void addApp(std::int32_t pid, std::optional<std::string> icon, std::string name = "Mail") {
        apps.add(RunningApplication{pid, "org.example." + name, name, ActivationPolicy::regular,
                                    std::move(icon)});
    }

    testing::TempDir dir;
    fs::path imagePath;
    QStringList savedPaths;
    QString savedTheme;
    FakeRunningApplications apps;
};

TEST_F(AppIconTest, ApplicationsShowTheirIconOthersTheLetterOrTheGear) {
    addApp(10, imagePath.string());
    addApp(11, "tw-red");
    addApp(12, std::nullopt, "élan");
    addApp(13, "/nowhere/missing.png");
    addApp(14, "no-such-icon-anywhere");
    // A theme name may not climb out of the theme's folders.
    addApp(15, "../../red");
    struct Case {
        const char* name;
        std::int32_t pid;
        bool isApp;
        AppIconLook::Kind kind;
        QString letter;
    };
    // Pid 10 comes twice: as an application it shows its image, and with isApp false the same pid
    // gets the gear. Pid 99 was never added, which is how an application that has quit looks to
    // the list.
    const Case cases[] = {
        {"icon file by absolute path", 10, true, AppIconLook::image, {}},
        {"icon by theme name", 11, true, AppIconLook::image, {}},
        {"application without an icon", 12, true, AppIconLook::letter, "É"},
        {"icon file that is not there", 13, true, AppIconLook::letter, "M"},
        {"theme name the theme lacks", 14, true, AppIconLook::letter, "M"},
        {"relative path as a name", 15, true, AppIconLook::letter, "M"},
        {"a plain process", 10, false, AppIconLook::gear, {}},
        {"an application that has quit", 99, true, AppIconLook::gear, {}},
    };
    AppIconCache cache;
    for (const auto& c : cases) {
        const auto look = appIconLook(c.pid, c.isApp, apps, cache);
        EXPECT_EQ(look.kind, c.kind) << c.name;
        EXPECT_EQ(look.initial, c.letter) << c.name;
        // The icon is filled in exactly when the kind is image; a letter or a gear leaves it null.
        EXPECT_EQ(look.icon.isNull(), c.kind != AppIconLook::image) << c.name;
    }
}

TEST_F(AppIconTest, EachNameIsLookedUpOnce) {
    addApp(10, imagePath.string());
    addApp(11, imagePath.string(), "Other");
    addApp(12, "no-such-icon-anywhere");
    AppIconCache cache;
    for (int round = 0; round < 3; ++round) {
        for (std::int32_t pid : {10, 11, 12}) (void)appIconLook(pid, true, apps, cache);
    }
    // Nine calls make two lookups: pids 10 and 11 share one path, and the name that is not found
    // is the second. A failed lookup must therefore be remembered like a successful one.
    EXPECT_EQ(cache.lookups(), 2);
}

TEST_F(AppIconTest, TheIconFillsItsFrame) {
    addApp(10, imagePath.string());
    AppIconCache cache;
    core::AppEnergyUsage usage;
    usage.pid = 10;
    usage.isApp = true;
    std::unique_ptr<QWidget> icon(appIconFactory(apps, 18, cache)(usage, nullptr));
    EXPECT_EQ(icon->size(), QSize(18, 18));
    const QImage image = icon->grab().toImage();
    // Two opposite corners and the middle of the 18 point square must all be the file's red, so a
    // margin left around the icon would show at (1, 1) or (16, 16). Points are multiplied by the
    // pixel ratio because the image counts device pixels.
    for (QPoint probe : {QPoint(1, 1), QPoint(9, 9), QPoint(16, 16)}) {
        EXPECT_EQ(image.pixelColor(probe * image.devicePixelRatio()).rgb(),
                  QColor(0xE0, 0x10, 0x10).rgb())
            << probe.x();
    }
}

TEST(IconLetter, FirstWholeCharacterInUpperCase) {
    // Leading spaces are skipped, a base letter keeps its combining accent, and a character
    // outside the 16-bit range keeps both halves of its surrogate pair. An empty name, or one of
    // dashes alone, gives a question mark.
    const std::pair<QString, QString> cases[] = {
        {"mail", "M"},
        {"  42 apps", "4"},
        {QString::fromUtf8("e\u0301cole"), QString::fromUtf8("E\u0301")},
        {QString::fromUtf8("\U0001D49C math"), QString::fromUtf8("\U0001D49C")},
        {"", "?"},
        {"---", "?"},
    };
    for (const auto& [name, letter] : cases)
        EXPECT_EQ(iconLetter(name), letter) << name.toStdString();
}

}  // namespace
}  // namespace tw::dashboard

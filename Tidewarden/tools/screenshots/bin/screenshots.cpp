// Renders the interface's named scenes to <out>/<scene>-light.png and <out>/<scene>-dark.png
// without a desktop: offscreen, in US English, with the application's own fonts, a pinned clock,
// no animations and two device pixels per point.
//
//   tw_screenshots [--out DIR] [--list] [SCENE...]

#include <QApplication>
#include <QDir>
#include <QLocale>
#include <QStyleFactory>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/ApplicationIcon.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace {

// Has to run before the QApplication is made, because Qt picks its platform and scaling then. The
// final 1 replaces values the caller's shell has set.
void pinEnvironment() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "en_US.UTF-8", 1);
    setenv("LANG", "en_US.UTF-8", 1);
    // Scaling comes from the pixel ratio of each render alone.
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_FONT_DPI",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_STYLE_OVERRIDE"}) {
        unsetenv(name);
    }
}

// Returns 2 for wrong arguments; main() returns 1 when a folder or picture cannot be written, so a
// script can tell the two apart.
int usage(const char* message) {
    std::fprintf(stderr,
                 "tw_screenshots: %s\nusage: tw_screenshots [--out DIR] [--list] [SCENE...]\n",
                 message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    pinEnvironment();
    QString outDir = QStringLiteral("build/screenshots");
    bool list = false;
    std::vector<std::string> wanted;
    for (int i = 1; i < argc; ++i) {
        // Arguments are read before Qt sees them, so Qt's own options, such as -platform, are
        // refused as unknown.
        std::string_view arg = argv[i];
        if (arg == "--out") {
            // Takes the next argument whatever it looks like: `--out --list` names a folder
            // "--list".
            if (++i >= argc) return usage("--out needs a folder");
            outDir = QString::fromLocal8Bit(argv[i]);
        } else if (arg == "--list") {
            // Only noted here, so a wrong option later on the line is still reported.
            list = true;
        } else if (arg.starts_with("-")) {
            return usage(("unknown option " + std::string(arg)).c_str());
        } else {
            wanted.emplace_back(arg);
        }
    }

    // Symbols come from the font the application carries, as in the application.
    tw::design::useCarriedSymbolFont();
    QApplication app(argc, argv);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    tw::design::installApplicationStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    // Stops menus, tooltips and the like from fading or sliding in, which could be caught halfway.
    QApplication::setEffectEnabled(Qt::UI_General, false);
    // Comes after the application exists and before the base font is set, which relies on the
    // registered families.
    tw::design::registerFonts();
    QApplication::setFont(tw::design::Typography::base());
    QApplication::setWindowIcon(tw::design::ApplicationIcon::icon());

    const auto all = tw::screenshots::scenes();
    if (list) {
        // A string_view need not end in a zero byte, so its length is passed along.
        for (const auto& scene : all)
            std::printf("%.*s\n", static_cast<int>(scene.name.size()), scene.name.data());
        return 0;
    }
    // Every name is checked before anything is drawn, so a typo in the last one leaves no files
    // behind.
    for (const auto& name : wanted) {
        bool known = false;
        for (const auto& scene : all) known = known || scene.name == name;
        if (!known) return usage(("there is no scene named \"" + name + "\" (see --list)").c_str());
    }
    // Creates missing parent folders too, and succeeds if the folder is already there.
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "tw_screenshots: cannot create the folder %s\n", qPrintable(outDir));
        return 1;
    }

    const auto context = tw::screenshots::pinnedContext();
    int failures = 0;
    for (const auto& scene : all) {
        // No names means all scenes. The order is that of the scene list, and a name given twice
        // is drawn once.
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), scene.name) == wanted.end())
            continue;
        for (auto appearance : {tw::design::Appearance::light, tw::design::Appearance::dark}) {
            QImage image = tw::screenshots::renderScene(scene, appearance, context);
            const QString file = QDir(outDir).filePath(
                QString::fromLatin1(scene.name.data(), static_cast<qsizetype>(scene.name.size())) +
                QLatin1Char('-') +
                QString::fromLatin1(tw::design::appearanceName(appearance).data()) +
                QStringLiteral(".png"));
            // A failure is counted and the rest go on. If one of six pictures fails, five paths go
            // to standard output, one message to standard error, and the exit code is 1.
            if (image.isNull() || !image.save(file, "PNG")) {
                std::fprintf(stderr, "tw_screenshots: could not write %s\n", qPrintable(file));
                ++failures;
                continue;
            }
            std::printf("%s\n", qPrintable(file));
        }
    }
    return failures == 0 ? 0 : 1;
}

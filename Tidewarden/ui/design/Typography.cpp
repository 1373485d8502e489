#include "Tidewarden/ui/design/Typography.hpp"

#include <fontconfig/fontconfig.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QResource>
#include <QScreen>
#include <QSet>
#include <algorithm>
#include <functional>
#include <vector>

namespace tw::design {
namespace {

// Measured text by font and string. The same labels and figures are measured on every repaint
// (a live page repaints every second), and shaping them again each time was most of the cost of
// drawing text. Fonts only change when files are registered, which empties it. It is kept by
// font and then by text: a font is found by comparing it with the dozen the views use, which
// costs far less than spelling out its description as a key.
struct Measured {
    QFont font;
    QHash<QString, qreal> widths;
};

std::vector<Measured>& measured() {
    static std::vector<Measured> cache;
    return cache;
}

constexpr qsizetype kMeasuredLimit = 8192;
constexpr std::size_t kMeasuredFonts = 64;

// Registers one font file. A font compiled into the program uncompressed is handed over where it
// lies: Qt and FreeType read it in place, so only the parts of it they touch take memory. Opened
// by its resource path, Qt would copy the whole file to the heap once on registering and again
// for each face it draws with, and keep the copies for the whole run (more than 3 MB for the
// five files).
bool registerFont(const QString& path) {
    if (path.startsWith(QLatin1Char(':'))) {
        const QResource resource(path);
        if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression &&
            resource.size() > 0) {
            const auto data =
                QByteArray::fromRawData(reinterpret_cast<const char*>(resource.data()),
                                        static_cast<qsizetype>(resource.size()));
            return QFontDatabase::addApplicationFontFromData(data) >= 0;
        }
    }
    return QFontDatabase::addApplicationFont(path) >= 0;
}

}  // namespace

void useCarriedSymbolFont() {
    // A system with the symbol font installed has it as TrueType and as web fonts (woff, woff2),
    // all of one family and style, and the font list handed Qt the woff2: every start then
    // unpacked it (brotli) into more than a megabyte of memory, about a fifth of the launch's
    // work, before the menu-bar item could be drawn. The copy compiled into the program is read
    // in place instead.
    static constexpr char kRule[] =
        "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>"
        "<selectfont><rejectfont><pattern><patelt name=\"family\"><string>Material Icons"
        "</string></patelt></pattern></rejectfont></selectfont></fontconfig>";
    FcConfig* config = FcInitLoadConfig();
    if (!config) return;
    if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRule), FcFalse) &&
        FcConfigBuildFonts(config)) {
        FcConfigSetCurrent(config);
    }
    // The current configuration holds its own reference.
    FcConfigDestroy(config);
}

namespace {

// Whether the system's font list already has the face a carried file holds, named after the
// file ("Inter-Medium.otf" holds "Inter-Medium"). Qt draws with the system's face then, and
// registering the carried copy only made fontconfig read the whole file (about 1 MB resident for
// the four Inter faces) for nothing.
bool systemHasFace(const QFileInfo& file) {
    const QByteArray name = file.completeBaseName().toUtf8();
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return false;
    FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.data()));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool has = found && found->nfont > 0;
    if (found) FcFontSetDestroy(found);
    if (objects) FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return has;
}

QStringList registerFontsIn(const QString& trustedFolder,
                            const std::function<bool(const QFileInfo&)>& skip);

}  // namespace

void registerFonts() {
    registerFontsIn(QString::fromLatin1(kFontResourceFolder), systemHasFace);
}

QStringList registerFontsFrom(const QString& trustedFolder) {
    return registerFontsIn(trustedFolder, nullptr);
}

namespace {

QStringList registerFontsIn(const QString& trustedFolder,
                            const std::function<bool(const QFileInfo&)>& skip) {
    // Files registered before, by absolute path: registering one again would add its families
    // a second time.
    static QSet<QString> registered;
    QStringList added;
    QFileInfo root(trustedFolder);
    if (!root.isDir() || root.isSymLink()) return added;
    QDirIterator it(trustedFolder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        QFileInfo file = it.fileInfo();
        if (file.isSymLink()) continue;
        const QString suffix = file.suffix();
        if (suffix != QLatin1String("otf") && suffix != QLatin1String("ttf") &&
            suffix != QLatin1String("woff2")) {
            continue;
        }
        const QString path = file.absoluteFilePath();
        if (registered.contains(path)) continue;
        if (skip && skip(file)) continue;
        if (!registerFont(path)) continue;
        registered.insert(path);
        added.append(path);
    }
    if (!added.isEmpty()) measured().clear();
    return added;
}

}  // namespace

std::string_view postScriptName(Face face) {
    switch (face) {
        case Face::regular:
            return "Inter-Regular";
        case Face::medium:
            return "Inter-Medium";
        case Face::semibold:
            return "Inter-SemiBold";
        case Face::bold:
            return "Inter-Bold";
    }
    return "Inter-Regular";
}

double qtPointSize(double points) {
    double dpi = 96.0;
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        if (QScreen* screen = app->primaryScreen()) dpi = screen->logicalDotsPerInchY();
    }
    return points * 72.0 / dpi;
}

QFont Typography::font(Face face, double points) {
    QFont f;
    // Faces are chosen by weight within the one family, as the font database knows it.
    f.setFamilies({QStringLiteral("Inter")});
    switch (face) {
        case Face::regular:
            f.setWeight(QFont::Normal);
            break;
        case Face::medium:
            f.setWeight(QFont::Medium);
            break;
        case Face::semibold:
            f.setWeight(QFont::DemiBold);
            break;
        case Face::bold:
            f.setWeight(QFont::Bold);
            break;
    }
    f.setStyle(QFont::StyleNormal);
    f.setPointSizeF(qtPointSize(points));
    // Hinting would snap glyphs to whole pixels and undo the fractional sizes.
    f.setHintingPreference(QFont::PreferNoHinting);
    return f;
}

qreal ExactText::scale(const QFont& font) {
    if (font.pointSizeF() <= 0) return 1.0;  // given in pixels: whole already
    const qreal exact = font.pointSizeF() / qtPointSize(1.0);
    const int loaded = QFontInfo(font).pixelSize();
    return loaded > 0 ? exact / loaded : 1.0;
}

qreal ExactText::width(const QFont& font, const QString& text) {
    auto& fonts = measured();
    // Equal fonts ask for the same face, size, weight and hinting (which changes advances).
    auto entry = std::find_if(fonts.begin(), fonts.end(), [&](const Measured& m) {
        return m.font == font && m.font.hintingPreference() == font.hintingPreference();
    });
    if (entry == fonts.end()) {
        if (fonts.size() >= kMeasuredFonts) fonts.clear();
        fonts.push_back({font, {}});
        entry = fonts.end() - 1;
    }
    auto& cache = entry->widths;
    if (auto it = cache.constFind(text); it != cache.constEnd()) return *it;
    const qreal w = QFontMetricsF(font).horizontalAdvance(text) * scale(font);
    // Live figures make new strings every second; a full cache starts afresh rather than grow.
    if (cache.size() >= kMeasuredLimit) cache.clear();
    cache.insert(text, w);
    return w;
}

qreal ExactText::ascent(const QFont& font) {
    return QFontMetricsF(font).ascent() * scale(font);
}

qreal ExactText::descent(const QFont& font) {
    return QFontMetricsF(font).descent() * scale(font);
}

qreal ExactText::capHeight(const QFont& font) {
    return QFontMetricsF(font).capHeight() * scale(font);
}

void ExactText::draw(QPainter& painter, QPointF baseline, const QFont& font, const QString& text) {
    const qreal s = scale(font);
    painter.save();
    painter.setFont(font);
    painter.translate(baseline);
    if (s != 1.0) painter.scale(s, s);
    painter.drawText(QPointF(0, 0), text);
    painter.restore();
}

#define TW_TYPOGRAPHY_FONT(name, face, points)                    \
    const QFont& Typography::name() {                             \
        static const QFont font = Typography::font(face, points); \
        return font;                                              \
    }

TW_TYPOGRAPHY_FONT(pageTitle, Face::semibold, 15.2)
TW_TYPOGRAPHY_FONT(heading, Face::semibold, 13.3)
TW_TYPOGRAPHY_FONT(cardTitle, Face::semibold, 12.35)
TW_TYPOGRAPHY_FONT(body, Face::regular, 12.35)
TW_TYPOGRAPHY_FONT(base, Face::regular, 12.35)
TW_TYPOGRAPHY_FONT(label, Face::medium, 12.35)
TW_TYPOGRAPHY_FONT(labelSmall, Face::medium, 11.4)
TW_TYPOGRAPHY_FONT(caption, Face::regular, 11.4)
TW_TYPOGRAPHY_FONT(number, Face::semibold, 12.35)

#undef TW_TYPOGRAPHY_FONT

const std::array<Typography::Entry, 9>& Typography::all() {
    static const std::array<Entry, 9> entries = {{
        {"pageTitle", &pageTitle, Face::semibold, 15.2},
        {"heading", &heading, Face::semibold, 13.3},
        {"cardTitle", &cardTitle, Face::semibold, 12.35},
        {"body", &body, Face::regular, 12.35},
        {"base", &base, Face::regular, 12.35},
        {"label", &label, Face::medium, 12.35},
        {"labelSmall", &labelSmall, Face::medium, 11.4},
        {"caption", &caption, Face::regular, 11.4},
        {"number", &number, Face::semibold, 12.35},
    }};
    return entries;
}

QString ExactText::elided(const QFont& font, const QString& text, qreal width) {
    if (!(ExactText::width(font, text) > width + 0.01)) return text;
    // Measured at the size Qt loaded, so the width is scaled back to it.
    return QFontMetricsF(font).elidedText(text, Qt::ElideRight, width / scale(font));
}

}  // namespace tw::design

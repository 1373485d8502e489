/*
 * Chooses and paints the picture beside a process: an icon, a letter tile or the gear tile. The
 * factory's function calls appIconLook for a usage row, which asks the running applications for
 * the process, then the cache for its icon, and falls back to iconLetter. The resulting look goes
 * to a widget that only paints it. The cache has no lock and makes pixmaps, so it belongs on the
 * GUI thread.
 */
#include "Tidewarden/ui/dashboard/AppIcon.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTextBoundaryFinder>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::dashboard {
namespace {

std::optional<QIcon> lookUp(const std::string& name) {
    if (name.empty()) return std::nullopt;
    const QString text = QString::fromStdString(name);
    if (name.front() == '/') {
        // Read now, so a missing or broken file counts as no icon rather than a blank one.
        const QImage image(text);
        if (image.isNull()) return std::nullopt;
        return QIcon(QPixmap::fromImage(image));
    }
    // A theme name is a file name without its extension; one with a slash would be a path
    // relative to each theme folder, which a desktop entry may not use to reach elsewhere.
    if (text.contains(QLatin1Char('/'))) return std::nullopt;
    QIcon icon = QIcon::fromTheme(text);
    // A theme lookup can give an icon that is not null yet has no picture in any size. Painted, it
    // would leave an empty square, so it counts as not found.
    if (icon.isNull() || icon.availableSizes().isEmpty()) return std::nullopt;
    return icon;
}

}  // namespace

std::optional<QIcon> AppIconCache::icon(const std::string& name) {
    // A hit may hold nullopt: failures are stored like icons, so a name that found nothing stays
    // that way even if a theme or file supplies it later.
    if (auto it = icons_.find(name); it != icons_.end()) return it->second;
    ++lookups_;
    return icons_.emplace(name, lookUp(name)).first->second;
}

AppIconCache& AppIconCache::shared() {
    static AppIconCache cache;
    return cache;
}

QString iconLetter(const QString& name) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, name);
    qsizetype start = 0;
    // Tests the first code point of each grapheme. For "(é)" the bracket at 0 is skipped, start
    // moves to 1, and "é" comes back as "É". An empty name never enters the loop.
    while (start < name.size()) {
        finder.setPosition(start);
        qsizetype end = finder.toNextBoundary();
        if (end < 0) end = name.size();
        const QString grapheme = name.mid(start, end - start);
        const auto codePoints = grapheme.toUcs4();
        if (!codePoints.isEmpty() && QChar::isLetterOrNumber(codePoints.front())) {
            return grapheme.toUpper();
        }
        start = end;
    }
    return QStringLiteral("?");
}

AppIconLook appIconLook(std::int32_t pid, bool isApp,
                        const platform::apps::RunningApplications& applications,
                        AppIconCache& cache) {
    if (!isApp) return {};
    const auto application = applications.applicationWithProcessIdentifier(pid);
    if (!application) return {};
    if (application->icon) {
        // A name that resolves to nothing falls through to the letter, taken from the localized
        // name, else the bundle identifier, else an empty string, which gives "?".
        if (auto icon = cache.icon(*application->icon)) {
            return {AppIconLook::image, *icon, QString()};
        }
    }
    const QString name = QString::fromStdString(
        application->localizedName.value_or(application->bundleIdentifier.value_or("")));
    return {AppIconLook::letter, QIcon(), iconLetter(name)};
}

AppIcon::AppIcon(AppIconLook look, qreal size, QWidget* parent)
    : QWidget(parent), look_(std::move(look)), size_(size) {
    setFixedSize(QSizeF(size, size).toSize());
    setAttribute(Qt::WA_TranslucentBackground);
}

QSize AppIcon::sizeHint() const {
    return QSizeF(size_, size_).toSize();
}

void AppIcon::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, width(), height());
    if (look_.kind == AppIconLook::image) {
        // Stretched to the frame, as the row gives it.
        const QSize pixels = (box.size() * devicePixelRatioF()).toSize();
        // The pixmap's size may differ from the one requested, so all of it is the source and is
        // scaled to the box. At size 20 and a pixel ratio of 2 the request is 40 by 40.
        QPixmap pixmap = look_.icon.pixmap(pixels);
        p.drawPixmap(box, pixmap, QRectF(QPointF(0, 0), pixmap.size()));
        return;
    }
    const design::Tone tone = design::Tone::neutral;
    const qreal side = std::min(box.width(), box.height());
    p.setPen(Qt::NoPen);
    p.setBrush(tone.soft().resolve(this));
    p.drawPath(design::continuousRoundedRect(box, design::IconTile::cornerRadius(side)));
    const QColor ink = tone.foreground().resolve(this);
    if (look_.kind == AppIconLook::gear) {
        design::SymbolIcon::draw(p, box, "gearshape.2", design::IconTile::symbolPoints(side), ink);
        return;
    }
    p.setPen(ink);
    p.setFont(design::Typography::font(design::Face::semibold, 0.5 * side));
    // Plain text: the letter of a name from outside is drawn as it is, never as markup.
    p.drawText(box, Qt::AlignCenter, look_.initial);
}

AppIconFactory appIconFactory(const platform::apps::RunningApplications& applications, qreal size,
                              AppIconCache& cache) {
    // Captures applications and cache by reference, so both must outlive the returned function and
    // its copies.
    return [&applications, size, &cache](const core::AppEnergyUsage& usage,
                                         QWidget* parent) -> QWidget* {
        return new AppIcon(appIconLook(usage.pid, usage.isApp, applications, cache), size, parent);
    };
}

}  // namespace tw::dashboard

/*
 * Draws the menu-bar picture from the charge level, status, limit, style and extra texts.
 * Measuring and painting share the same text builders and font, so the columns (extras, level,
 * icon) land where the computed width expects them. Everything is first painted in black on a
 * transparent image. A tinted picture is then turned yellow at once, while any other is marked as
 * a template, whose colour inked() replaces later. The helpers paint in layout units, and the
 * image's device pixel ratio turns these into pixels.
 */
#include "Tidewarden/ui/statusitem/StatusItemImage.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::statusitem {

namespace {

using model::MenuBarStyle;

// The layout is given bottom-up (y grows upwards from the picture's lower edge); the painter
// draws top-down.
double flipY(double y) {
    return kImageHeight - y;
}
// Takes the lower left corner in layout terms, while a painter rectangle starts at its top, so it
// is the upper edge that gets flipped: y 4 with height 11 gives a top of kImageHeight - 15.
QRectF flipRect(double x, double y, double w, double h) {
    return {x, flipY(y + h), w, h};
}

// Just the alpha of what is drawn in this colour survives: both the yellow tint and inked()
// replace the black and keep the coverage.
const QColor kInk(0, 0, 0);

QColor inkAlpha(double alpha) {
    QColor c = kInk;
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

// Built on first use and then shared by measuring and drawing; with two different fonts the text
// would no longer fit its column.
const QFont& textFont() {
    static const QFont font = design::Typography::font(design::Face::medium, 12);
    return font;
}

// Empty for styles that show no level, which callers take as "no text column". The number is not
// clamped here.
QString levelText(int percent, MenuBarStyle style) {
    if (style != MenuBarStyle::batteryPercent && style != MenuBarStyle::percentOnly) return {};
    return QString::number(percent) + QLatin1Char('%');
}

// Joins the texts with two spaces, so "A" and "B" become "A  B". An empty list gives an empty
// text, and then no column is reserved.
QString extrasText(const std::vector<std::string>& extras) {
    QString text;
    for (const auto& e : extras) {
        if (!text.isEmpty()) text += QStringLiteral("  ");
        text += QString::fromStdString(e);
    }
    return text;
}

// Draws a one-line text whose line box has its lower left corner at (x, y) bottom-up.
void drawText(QPainter& p, double x, double y, const QString& text) {
    const QFont& f = textFont();
    const double descent = design::ExactText::descent(f);
    p.setPen(kInk);
    // Lifting the flipped lower edge of the line box by the font's descent gives the baseline.
    design::TabularText::draw(p, QPointF(x, flipY(y) - descent), f, text);
}

// Angles run counter-clockwise from three o'clock. The sine is subtracted because painter y grows
// downwards, so 90 degrees gives the point straight above the centre.
QPointF polar(QPointF c, double radius, double degrees) {
    const double a = degrees * std::numbers::pi / 180;
    return {c.x() + radius * std::cos(a), c.y() - radius * std::sin(a)};
}

QRectF circleRect(QPointF c, double radius) {
    return {c.x() - radius, c.y() - radius, 2 * radius, 2 * radius};
}

// Qt's arcs run counter-clockwise from three o'clock in 1/16 degree, as the layout's angles do.
void strokeArc(QPainter& p, QPointF c, double radius, double startDeg, double spanDeg) {
    // Rounded rather than cut off, to stay closest to the wanted angle: 1 percent of a ring is
    // -3.6 degrees, or -57.6 sixteenths, drawn as -58. A negative span runs clockwise.
    p.drawArc(circleRect(c, radius), static_cast<int>(std::lround(startDeg * 16)),
              static_cast<int>(std::lround(spanDeg * 16)));
}

void drawBatteryGlyph(QPainter& p, int percent, int limit, const QRectF& rect) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(kInk, 1));
    // The half-unit inset keeps the whole 1-unit outline inside the rectangle.
    p.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);

    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // The battery's terminal lies outside the body and ends 2.1 past its right edge; iconWidth()
    // leaves room for it.
    p.drawRoundedRect(QRectF(rect.right() + 0.5, rect.center().y() - 2, 1.6, 4), 0.8, 0.8);

    const QRectF inner = rect.adjusted(2, 2, -2, -2);
    // A 23-wide body has 19 units inside, so 50 percent fills 9.5. The clamp keeps a level outside
    // 0 to 100 from spilling over the outline.
    const double fill = inner.width() * std::clamp(percent, 0, 100) / 100.0;
    if (fill > 0)
        p.drawRoundedRect(QRectF(inner.left(), inner.top(), fill, inner.height()), 1.2, 1.2);

    // A limit of 100 means no mark. At 80 in a 23-wide body the mark stands 15.2 units from the
    // inner left edge.
    if (limit <= 99) {
        // From below the body into its lower edge; `rect` is top-down, so its lower edge is bottom.
        const double tx = inner.left() + inner.width() * limit / 100.0;
        QPen pen(kInk, 1.4);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(QPointF(tx, rect.bottom() + 2.5), QPointF(tx, rect.bottom() - 1));
    }
}

// The symbol's own size at a point size: the glyph's inked bounds, so the halo around it hugs
// the symbol rather than its font's em square.
QSizeF symbolSize(std::string_view name, double points) {
    const auto glyph = design::SymbolIcon::glyph(name);
    if (!glyph) return {};
    return QFontMetricsF(design::SymbolIcon::font(points))
        .tightBoundingRect(QString(QChar(*glyph)))
        .size();
}

// Must run after the battery is drawn, since it erases part of it before placing the symbol.
void drawStatusBadge(QPainter& p, const std::optional<core::ChargeStatus>& status, QPointF centre) {
    auto name = menuBarSymbol(status);
    // Checked before anything is erased; otherwise a status without a drawable symbol would leave
    // a bare hole in the battery.
    if (!name || !design::SymbolIcon::glyph(*name)) return;
    const QSizeF size = symbolSize(*name, 7.5);
    const QRectF r(centre.x() - size.width() / 2, centre.y() - size.height() / 2, size.width(),
                   size.height());
    // Clears a halo in the glyph so the symbol stands apart from the level fill.
    p.setCompositionMode(QPainter::CompositionMode_DestinationOut);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(r.adjusted(-1.6, -1.6, 1.6, 1.6));
    // Without this return to normal painting the symbol would erase pixels too instead of
    // appearing.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    design::SymbolIcon::draw(p, r, *name, 7.5, kInk);
}

void drawRingGauge(QPainter& p, int percent, int limit, const QRectF& rect) {
    const QPointF c = rect.center();
    // For the 14-unit ring the radius is 5.5. The limit tick reaches 2.5 further, to 8 from the
    // centre, which is exactly half of the 16-unit icon width.
    const double radius = rect.width() / 2 - 1.5;
    p.setBrush(Qt::NoBrush);
    QPen track(inkAlpha(0.3), 2.2);
    p.setPen(track);
    p.drawEllipse(circleRect(c, radius));

    // A zero-length arc with round caps would still leave a dot at the top.
    if (percent != 0) {
        QPen progress(kInk, 2.2);
        progress.setCapStyle(Qt::RoundCap);
        p.setPen(progress);
        // Starts at the top and runs clockwise: 25 percent spans -90 degrees and ends at three
        // o'clock.
        strokeArc(p, c, radius, 90, -percent * 3.6);
    }

    if (limit <= 99) {
        // The same scale as the progress arc: a limit of 80 gives -198 degrees, which is 162, at
        // the upper left.
        const double a = 90 - limit * 3.6;
        QPen pen(kInk, 1.3);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.drawLine(polar(c, radius - 2.5, a), polar(c, radius + 2.5, a));
    }
}

void drawStatusSymbol(QPainter& p, const std::optional<core::ChargeStatus>& status,
                      const QRectF& rect) {
    // No status, or one without a symbol, falls back to a plain battery, because in this style the
    // symbol is the whole icon.
    const auto name = menuBarSymbol(status).value_or("battery.75percent");
    design::SymbolIcon::draw(p, rect, name, 13, kInk);
}

// A fixed picture that shows neither level nor status. The two arcs meet at 9 degrees, where the
// marker sits, and together cover 270 degrees, leaving the gap at the bottom.
void drawDialLogo(QPainter& p, const QRectF& rect) {
    const QPointF c = rect.center();
    const double radius = rect.width() / 2 - 2.2;
    p.setBrush(Qt::NoBrush);
    QPen dim(inkAlpha(0.35), 2);
    dim.setCapStyle(Qt::RoundCap);
    p.setPen(dim);
    strokeArc(p, c, radius, 9, -54);
    QPen bright(kInk, 2);
    bright.setCapStyle(Qt::RoundCap);
    p.setPen(bright);
    // Drawn after the dim arc so that its round end lies on top where they meet: 225 - 216 = 9
    // degrees.
    strokeArc(p, c, radius, 225, -216);
    QPen marker(kInk, 1.4);
    marker.setCapStyle(Qt::RoundCap);
    p.setPen(marker);
    p.drawLine(polar(c, radius - 2.2, 9), polar(c, radius + 1.4, 9));
    const QSizeF size = symbolSize("bolt.fill", 7.5);
    design::SymbolIcon::draw(
        p, QRectF(c.x() - size.width() / 2, c.y() - size.height() / 2, size.width(), size.height()),
        "bolt.fill", 7.5, kInk);
}

}  // namespace

std::optional<std::string_view> menuBarSymbol(const std::optional<core::ChargeStatus>& status) {
    if (!status) return std::nullopt;
    using S = core::ChargeStatus;
    // The choice is made by type, so a status kind not named here still compiles and gets no
    // symbol. The views point at string literals and stay valid after the return.
    return std::visit(
        [](const auto& c) -> std::optional<std::string_view> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, S::Charging> || std::is_same_v<T, S::TopUp> ||
                          std::is_same_v<T, S::SafetyFloor>)
                return "bolt.fill";
            else if constexpr (std::is_same_v<T, S::Holding>)
                return "pause.fill";
            else if constexpr (std::is_same_v<T, S::Sailing>)
                return "sailboat.fill";
            else if constexpr (std::is_same_v<T, S::HeatProtection>)
                return "flame.fill";
            else if constexpr (std::is_same_v<T, S::Discharging>)
                return "arrow.down";
            else if constexpr (std::is_same_v<T, S::Calibrating>)
                return "dial.medium.fill";
            else
                return std::nullopt;
        },
        status->value);
}

double iconWidth(MenuBarStyle style) {
    switch (style) {
        case MenuBarStyle::batteryPercent:
        case MenuBarStyle::battery:
            // The 23-unit body plus the 2.1 units its terminal takes, with a little space left
            // over.
            return 26;
        case MenuBarStyle::ring:
        case MenuBarStyle::iconOnly:
        case MenuBarStyle::appLogo:
            return 16;
        case MenuBarStyle::percentOnly:
            return 0;
    }
    return 0;
}

double StatusItemMetrics::width() const {
    // At least one unit, since a QImage of zero width is null and cannot be painted on.
    return std::max(extrasWidth + textWidth + iconWidth, 1.0);
}

// Text widths are rounded up to whole units before the gap is added: a level text 27.3 wide takes
// 28 + 3 = 31, and with the battery the picture is 57 wide. The gap stays even when no icon
// follows.
StatusItemMetrics statusItemMetrics(int percent, MenuBarStyle style,
                                    const std::vector<std::string>& extras) {
    const QString level = levelText(percent, style);
    const QString extra = extrasText(extras);
    StatusItemMetrics m;
    if (!level.isEmpty())
        m.textWidth = std::ceil(design::TabularText::width(textFont(), level)) + 3;
    if (!extra.isEmpty())
        m.extrasWidth = std::ceil(design::TabularText::width(textFont(), extra)) + 6;
    m.iconWidth = iconWidth(style);
    return m;
}

QColor lowPowerYellow() {
    return QColor(255, 204, 0);
}

StatusItemPicture statusItemImage(int percent, const std::optional<core::ChargeStatus>& status,
                                  int limit, MenuBarStyle style, bool tinted,
                                  const std::vector<std::string>& extras, double ratio) {
    const StatusItemMetrics m = statusItemMetrics(percent, style, extras);
    // Rounded up so that no edge is cut off: 57 units at a ratio of 1.5 are 85.5, giving 86
    // pixels.
    const QSize pixels(static_cast<int>(std::ceil(m.width() * ratio)),
                       static_cast<int>(std::ceil(kImageHeight * ratio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and any leftover alpha would show up as ink.
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    {
        // This painter has to finish before the image is moved into the result, hence the inner
        // block.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        // The left edge of the next column. It advances by the measured widths, in the order
        // extras, level, icon.
        double x = 0;
        const QString extra = extrasText(extras);
        if (!extra.isEmpty()) {
            drawText(p, 0, 2, extra);
            x = m.extrasWidth;
        }
        const QString level = levelText(percent, style);
        if (!level.isEmpty()) {
            drawText(p, x, 2, level);
            x += m.textWidth;
        }
        switch (style) {
            case MenuBarStyle::batteryPercent:
            case MenuBarStyle::battery:
                drawBatteryGlyph(p, percent, limit, flipRect(x, 4, 23, 11));
                // The middle of the body just drawn: half of 23 across, and 4 + 5.5 = 9.5 up.
                drawStatusBadge(p, status, QPointF(x + 11.5, flipY(9.5)));
                break;
            case MenuBarStyle::ring:
                drawRingGauge(p, percent, limit, flipRect(x + 1, 2, 14, 14));
                break;
            case MenuBarStyle::iconOnly:
                drawStatusSymbol(p, status, flipRect(x, 1, 16, 16));
                break;
            case MenuBarStyle::appLogo:
                drawDialLogo(p, flipRect(x, 1, 16, 16));
                break;
            case MenuBarStyle::percentOnly:
                break;
        }
    }
    StatusItemPicture picture{std::move(image), !tinted};
    if (tinted) {
        // The yellow takes the place of the ink wherever there are pixels, keeping their alpha.
        QPainter p(&picture.image);
        p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
        p.fillRect(QRectF(0, 0, m.width(), kImageHeight), lowPowerYellow());
    }
    return picture;
}

// Recolours a template for the panel it appears on; a tinted picture is returned as it is.
// Painting detaches the copy, so the caller's picture keeps its black ink.
QImage inked(const StatusItemPicture& picture, const QColor& ink) {
    if (!picture.isTemplate) return picture.image;
    QImage image = picture.image;
    QPainter p(&image);
    // Keeps the ink just where the picture has pixels, scaled by their alpha, so smooth edges and
    // the faint ring track survive.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), image.deviceIndependentSize()), ink);
    return image;
}

}  // namespace tw::statusitem

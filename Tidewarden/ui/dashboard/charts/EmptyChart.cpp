/*
 * Shows a centred stack of icon tile, one-line title and wrapped message in place of chart
 * content. One placement function computes all three boxes from a width and height; the size hint,
 * the resize handler and painting all go through it, so they agree. The tile is a child widget
 * moved on resize, while the two texts are painted directly.
 */
#include "Tidewarden/ui/dashboard/charts/EmptyChart.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::dashboard {
namespace {

constexpr qreal kTileSize = 32;
constexpr qreal kSpacing = 8;
constexpr qreal kSideInset = 8;
// Shared by measuring and drawing, so the message wraps at the same places in both.
constexpr int kMessageFlags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap;

// Built on the first call and then reused, not during static initialisation.
const QFont& titleFont() {
    static const QFont font = design::Typography::font(design::Face::semibold, 12.825);
    return font;
}

const QFont& messageFont() {
    static const QFont font = design::Typography::font(design::Face::regular, 11.4);
    return font;
}

}  // namespace

EmptyChart::EmptyChart(const QString& title, const QString& message, std::string symbol,
                       QWidget* parent)
    : QWidget(parent),
      title_(title),
      message_(message),
      tile_(
          new design::IconTile(std::move(symbol), design::Tone::neutral, kTileSize, false, this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setAccessibleName(title_);
    setAccessibleDescription(message_);
}

EmptyChart::Placement EmptyChart::place(qreal width, qreal height) const {
    // At width 320 this is 320 - 16 = 304; below 17 it stays at 1, so the boxes never get a
    // negative width.
    const qreal textWidth = std::max<qreal>(1, width - 2 * kSideInset);
    const qreal titleHeight = QFontMetricsF(titleFont()).height();
    // The 1e6 height leaves the wrapped text room to grow, so the result is its full height at
    // this width.
    const qreal messageHeight =
        QFontMetricsF(messageFont())
            .boundingRect(QRectF(0, 0, textWidth, 1e6), kMessageFlags, message_)
            .height();
    const qreal total = kTileSize + kSpacing + titleHeight + kSpacing + messageHeight;
    // When the stack is taller than the widget, it starts at the top and runs past the bottom,
    // keeping the tile in view.
    qreal y = std::max<qreal>(0, (height - total) / 2);
    Placement out;
    out.tile = QRectF((width - kTileSize) / 2, y, kTileSize, kTileSize);
    y += kTileSize + kSpacing;
    out.title = QRectF(kSideInset, y, textWidth, titleHeight);
    y += titleHeight + kSpacing;
    out.message = QRectF(kSideInset, y, textWidth, messageHeight);
    return out;
}

QSize EmptyChart::sizeHint() const {
    // Height 0 pins the stack to the top, so the message's bottom edge equals the total height
    // needed.
    const Placement p = place(320, 0);
    return QSize(320, static_cast<int>(std::ceil(p.message.bottom())));
}

QSize EmptyChart::minimumSizeHint() const {
    return QSize(120, sizeHint().height());
}

void EmptyChart::resizeEvent(QResizeEvent*) {
    tile_->setGeometry(place(width(), height()).tile.toRect());
}

void EmptyChart::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    const Placement placed = place(width(), height());
    p.setFont(titleFont());
    p.setPen(design::Palette::textPrimary().resolve(this));
    // The title has a single line's height, so a long one is shortened with an ellipsis instead of
    // wrapping.
    const QString title =
        QFontMetricsF(titleFont()).elidedText(title_, Qt::ElideRight, placed.title.width());
    p.drawText(placed.title, Qt::AlignHCenter | Qt::AlignTop, title);
    p.setFont(messageFont());
    p.setPen(design::Palette::textMuted().resolve(this));
    p.drawText(placed.message, kMessageFlags, message_);
}

}  // namespace tw::dashboard

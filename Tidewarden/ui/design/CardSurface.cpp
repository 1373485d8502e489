#include "Tidewarden/ui/design/CardSurface.hpp"

#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {

QPainterPath continuousRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    const qreal r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
    if (r <= 0) {
        path.addRect(rect);
        return path;
    }
    // The curve starts 1.28 r from the corner (less where the side is too short), and its
    // control points sit close to the corner, so the curvature rises gently from the edge.
    const qreal half = std::min(rect.width(), rect.height()) / 2;
    const qreal k = std::min(r * 1.28, half);
    const qreal c = k * 0.36;  // distance of the control points from the corner
    const qreal l = rect.left(), t = rect.top(), rt = rect.right(), b = rect.bottom();
    path.moveTo(l + k, t);
    path.lineTo(rt - k, t);
    path.cubicTo(rt - c, t, rt, t + c, rt, t + k);
    path.lineTo(rt, b - k);
    path.cubicTo(rt, b - c, rt - c, b, rt - k, b);
    path.lineTo(l + k, b);
    path.cubicTo(l + c, b, l, b - c, l, b - k);
    path.lineTo(l, t + k);
    path.cubicTo(l, t + c, l + c, t, l + k, t);
    path.closeSubpath();
    return path;
}

namespace {

struct SurfaceColors {
    QColor shadow;
    QColor card;
    QColor border;
};

void drawSurface(QPainter& p, const SurfaceColors& colors, const QRectF& rect, qreal cornerRadius) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath plate = continuousRoundedRect(rect, cornerRadius);
    const QColor& shadow = colors.shadow;
    if (shadow.alpha() > 0) {
        // A 2 pt blur approximated by rings of falling strength around the plate moved 1 pt
        // down; the plate covers all but what shows below and beside it.
        p.setBrush(Qt::NoBrush);
        const QPainterPath moved = plate.translated(0, 1);
        for (int i = 2; i >= 1; --i) {
            QColor ring = shadow;
            ring.setAlphaF(shadow.alphaF() * (i == 2 ? 0.35f : 0.7f));
            p.setPen(QPen(ring, i * 1.0));
            p.drawPath(moved);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawPath(moved);
    }
    p.setPen(Qt::NoPen);
    p.setBrush(colors.card);
    p.drawPath(plate);
    QPen border(colors.border, 0.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(10);
    p.setPen(border);
    p.setBrush(Qt::NoBrush);
    p.drawPath(continuousRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius - 0.25));
    p.restore();
}

// How far the shadow reaches beyond the plate: the 2 pt ring around the plate moved 1 pt down.
constexpr int kShadowReach = 4;

bool whole(qreal v) {
    return std::abs(v - std::round(v)) < 1e-6;
}

}  // namespace

void cardSurface(QPainter& p, const QWidget* widget, const QRectF& rect, qreal cornerRadius) {
    cardSurface(p, appearanceOf(widget), rect, cornerRadius);
}

void cardSurface(QPainter& p, Appearance appearance, const QRectF& rect, qreal cornerRadius) {
    const SurfaceColors colors{Palette::cardShadow().resolve(appearance),
                               Palette::card().resolve(appearance),
                               Palette::cardBorder().resolve(appearance)};
    // A card repaints its surface under every child that changes, every second on a live page,
    // and rasterising the antialiased plate and its shadow each time was the larger part of a
    // repaint. Drawn once per size and colours and then copied, it costs a blit. Only where the
    // copy lands on whole device pixels (a translated painter, as widgets paint) is it the same
    // picture; anything else is drawn directly.
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    const QTransform& t = p.worldTransform();
    const QPointF origin = t.map(rect.topLeft()) * dpr;
    if (t.type() > QTransform::TxTranslate || !whole(origin.x()) || !whole(origin.y()) ||
        !whole(rect.width() * dpr) || !whole(rect.height() * dpr) || rect.isEmpty()) {
        drawSurface(p, colors, rect, cornerRadius);
        return;
    }
    const QString key = QStringLiteral("tw.card:%1x%2:%3:%4:%5:%6:%7")
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(cornerRadius)
                            .arg(dpr)
                            .arg(colors.shadow.rgba())
                            .arg(colors.card.rgba())
                            .arg(colors.border.rgba());
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        const QSizeF logical = rect.size() + QSizeF(2 * kShadowReach, 2 * kShadowReach);
        pixmap = QPixmap((logical * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawSurface(painter, colors, QRectF(QPointF(kShadowReach, kShadowReach), rect.size()),
                    cornerRadius);
        painter.end();
        // The overview alone keeps about a dozen cards at two device pixels per point.
        if (QPixmapCache::cacheLimit() < 48 * 1024) QPixmapCache::setCacheLimit(48 * 1024);
        QPixmapCache::insert(key, pixmap);
    }
    p.drawPixmap(rect.topLeft() - QPointF(kShadowReach, kShadowReach), pixmap);
}

CardPlate::CardPlate(qreal cornerRadius, QWidget* parent)
    : QWidget(parent), radius_(cornerRadius) {}

void CardPlate::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The appearance is looked up at each paint: it lives on an ancestor, and a plate hears of
    // neither that ancestor's property nor its move under another window.
    cardSurface(p, appearanceOf(this), QRectF(rect()), radius_);
}

BrimCard::BrimCard(Fields fields, QWidget* parent) : QWidget(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(8);
    if (fields.title) {
        header_ =
            new SectionHeader({*fields.title, fields.subtitle, fields.symbol, fields.help}, this);
        outer->addWidget(header_);
    }
    plate_ = new CardPlate(16, this);
    content_ = new QVBoxLayout(plate_);
    const int h = static_cast<int>(fields.padding);
    const int v = static_cast<int>(fields.padding - 2);
    content_->setContentsMargins(h, v, h, v);
    content_->setSpacing(12);
    content_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    outer->addWidget(plate_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void BrimCard::addContent(QWidget* widget) {
    // What can grow takes the card's width (a row stack); the rest keeps to the leading edge.
    const bool grows = widget->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
    content_->addWidget(widget, 0, grows ? Qt::Alignment() : Qt::AlignLeft);
}

void BrimCard::setAccessory(QWidget* accessory) {
    if (header_) {
        header_->setAccessory(accessory);
    } else if (accessory) {
        accessory->setParent(this);
        accessory->hide();
    }
}

}  // namespace tw::design

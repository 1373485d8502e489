#include "Tidewarden/ui/design/ApplicationIcon.hpp"

#include <QIconEngine>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {

namespace {

// The plate and the battery are laid out on a 100-unit square.
void paintPicture(QPainter& p, qreal side) {
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(side / 100.0, side / 100.0);

    // The plate: the accent, deepening towards the bottom.
    QLinearGradient plate(0, 0, 0, 100);
    plate.setColorAt(0, Palette::accent().light().lighter(118));
    plate.setColorAt(1, QColor(0x0350B8));
    p.setPen(Qt::NoPen);
    p.setBrush(plate);
    p.drawRoundedRect(QRectF(4, 4, 92, 92), 22, 22);

    // The battery, standing upright: a white outline with its cap.
    const QRectF body(31, 24, 38, 60);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 5.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawRoundedRect(body, 8, 8);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(42, 15, 16, 7), 2.5, 2.5);

    // Charged to its limit, four fifths of the way, with the limit drawn as a line above.
    const QRectF inner = body.adjusted(7, 7, -7, -7);
    const qreal limitY = inner.bottom() - inner.height() * 0.8;
    QPainterPath charge;
    charge.addRoundedRect(
        QRectF(inner.left(), limitY + 4, inner.width(), inner.bottom() - limitY - 4), 3, 3);
    p.fillPath(charge, QColor(255, 255, 255, 235));
    p.setPen(QPen(QColor(255, 255, 255, 200), 2.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(inner.left() + 1, limitY), QPointF(inner.right() - 1, limitY));
}

// The sizes a window offers the desktop. On X11 every window the application makes carries the
// picture at each of them, the tray item's own window and every menu as much as the dashboard: Qt
// draws, converts and sends them to the display server twice while it makes the window. No
// desktop there shows a window's icon larger than 256 pixels; with 512 as well, the list was
// 1.4 MB per window and making a window took about 110 ms instead of 20 ms.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64, 128, 256};

// Draws the picture at the size it is asked for, when it is asked for. Kept as finished pixmaps
// from 16 to 512 pixels, the icon held about 1.4 MB for the whole run, though most runs show no
// window at all and a window asks for one or two sizes once.
class ApplicationIconEngine final : public QIconEngine {
  public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = qMin(rect.width(), rect.height());
        if (side <= 0) return;
        painter->save();
        painter->translate(rect.x() + (rect.width() - side) / 2.0,
                           rect.y() + (rect.height() - side) / 2.0);
        paintPicture(*painter, side);
        painter->restore();
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        return ApplicationIcon::pixmap(qMax(1, qMin(size.width(), size.height())));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = qMin(size.width(), size.height());
        return QSize(side, side);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (int size : kIconSizes) sizes.append(QSize(size, size));
        return sizes;
    }
    QIconEngine* clone() const override { return new ApplicationIconEngine; }
    QString key() const override { return QStringLiteral("tidewarden-application"); }
};

}  // namespace

QPixmap ApplicationIcon::pixmap(int points, qreal pixelRatio) {
    const int pixels = qMax(1, qRound(points * pixelRatio));
    QPixmap image(pixels, pixels);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        paintPicture(p, pixels);
    }
    image.setDevicePixelRatio(pixelRatio);
    return image;
}

QIcon ApplicationIcon::icon() {
    return QIcon(new ApplicationIconEngine);
}

}  // namespace tw::design

#include "Tidewarden/ui/statusitem/QtStatusItemHost.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/DeferredIcon.hpp"

namespace tw::statusitem {

namespace {

// The slot trays give an icon, in points; a wider picture is shrunk into it.
constexpr QSize kSlot(22, 22);

double screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

}  // namespace

QImage hostedIcon(const StatusItemLook& look, QSize slot, double ratio, const QColor& ink) {
    StatusItemPicture picture = look.picture(ratio);
    if (picture.width() > slot.width()) {
        StatusItemLook alone = look;
        alone.extras.clear();
        if (alone.style == model::MenuBarStyle::batteryPercent)
            alone.style = model::MenuBarStyle::battery;
        picture = alone.picture(ratio);
    }
    const QImage drawn = inked(picture, ink);

    QImage icon(QSize(static_cast<int>(std::ceil(slot.width() * ratio)),
                      static_cast<int>(std::ceil(slot.height() * ratio))),
                QImage::Format_ARGB32_Premultiplied);
    icon.fill(Qt::transparent);
    icon.setDevicePixelRatio(ratio);
    QPainter p(&icon);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = picture.width();
    const double scale = std::min(1.0, slot.width() / w);
    const QSizeF size(w * scale, kImageHeight * scale);
    const QRectF target((slot.width() - size.width()) / 2, (slot.height() - size.height()) / 2,
                        size.width(), size.height());
    p.drawImage(target, drawn);
    if (look.badge) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(QRectF(slot.width() - 1 - 7, 2, 7, 7));
    }
    return icon;
}

QtStatusItemHost::QtStatusItemHost(QObject* parent) : QObject(parent) {
    connect(&tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                const QPoint at = QCursor::pos();
                if (reason == QSystemTrayIcon::Context) {
                    if (onRightClick) onRightClick(at);
                } else if (reason == QSystemTrayIcon::Trigger) {
                    if (onLeftClick) onLeftClick(at);
                }
            });
    connect(&design::ApplicationAppearance::shared(),
            &design::ApplicationAppearance::desktopChanged, this, [this] { redraw(); });
    redraw();
    tray_.show();
}

QtStatusItemHost::~QtStatusItemHost() {
    tray_.hide();
}

bool QtStatusItemHost::available() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtStatusItemHost::setLook(const StatusItemLook& look) {
    // The model changes with every reading, which at a fast Mac is twice a second, and the
    // picture seldom with it: each new icon is drawn and sent to the tray again.
    if (look == look_) return;
    look_ = look;
    redraw();
}

void QtStatusItemHost::setToolTip(const QString& text) {
    if (text == tray_.toolTip()) return;
    tray_.setToolTip(text);
}

std::optional<QRect> QtStatusItemHost::iconGeometry() const {
    const QRect r = tray_.geometry();
    if (r.isEmpty()) return std::nullopt;
    return r;
}

void QtStatusItemHost::showMenu(QMenu& menu, QPoint at) {
    menu.popup(at);
}

QColor QtStatusItemHost::ink(design::Appearance panel) {
    return design::standardPalette(panel).color(QPalette::WindowText);
}

void QtStatusItemHost::redraw() {
    // Drawn the first time the tray asks for the picture. Without a tray to host the item (no
    // display, or a panel that has not started yet) nothing asks: no picture is drawn and the
    // fonts of its figures are never loaded, which was nearly 3 MB of an idle application without
    // a tray. The picture fills the slot at the screen's ratio, so its size is known undrawn.
    const double ratio = screenRatio();
    const QColor drawnInk = ink(design::ApplicationAppearance::shared().desktop());
    tray_.setIcon(design::deferredIcon(
        QStringLiteral("tidewarden-tray-picture"),
        [look = look_, drawnInk, ratio] {
            return QIcon(QPixmap::fromImage(hostedIcon(look, kSlot, ratio, drawnInk)));
        },
        [ratio] {
            return QSize(static_cast<int>(std::ceil(kSlot.width() * ratio)),
                         static_cast<int>(std::ceil(kSlot.height() * ratio)));
        }));
}

}  // namespace tw::statusitem

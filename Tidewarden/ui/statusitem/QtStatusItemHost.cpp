#include "Tidewarden/ui/statusitem/QtStatusItemHost.hpp"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QIconEngine>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <memory>

namespace tw::statusitem {

namespace {

// The slot trays give an icon, in points; a wider picture is shrunk into it.
constexpr QSize kSlot(22, 22);

double screenRatio() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->devicePixelRatio() : 1.0;
}

// The tray's picture, drawn the first time the tray asks for it and then kept, as an icon made
// from that one pixmap would be. Without a tray to host the item (no display, or a panel that has
// not started yet) nothing asks: no picture is drawn and the fonts of its figures are never
// loaded, which was nearly 3 MB of an idle application without a tray.
class TrayPictureEngine final : public QIconEngine {
  public:
    TrayPictureEngine(StatusItemLook look, QColor ink) : picture_(std::make_shared<Picture>()) {
        picture_->look = std::move(look);
        picture_->ink = ink;
        picture_->ratio = screenRatio();
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        drawn().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return drawn().pixmap(size, 1.0, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        return drawn().pixmap(size / scale, scale, mode, state);
    }
    // Sizes are known without drawing: the picture fills the slot at the screen's ratio.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        QSize actual = pixelSize();
        if (actual.width() > size.width() || actual.height() > size.height())
            actual.scale(size, Qt::KeepAspectRatio);
        return actual;
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {pixelSize()}; }
    bool isNull() override { return false; }
    QIconEngine* clone() const override { return new TrayPictureEngine(*this); }
    QString key() const override { return QStringLiteral("tidewarden-tray-picture"); }

  private:
    struct Picture {
        StatusItemLook look;
        QColor ink;
        double ratio = 1.0;
        QIcon drawn;
    };

    QSize pixelSize() const {
        return QSize(static_cast<int>(std::ceil(kSlot.width() * picture_->ratio)),
                     static_cast<int>(std::ceil(kSlot.height() * picture_->ratio)));
    }
    QIcon& drawn() {
        if (picture_->drawn.isNull()) {
            picture_->drawn = QIcon(QPixmap::fromImage(
                hostedIcon(picture_->look, kSlot, picture_->ratio, picture_->ink)));
        }
        return picture_->drawn;
    }

    // Copies of the icon (Qt detaches them freely) share one drawing.
    std::shared_ptr<Picture> picture_;
};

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
    look_ = look;
    redraw();
}

void QtStatusItemHost::setToolTip(const QString& text) {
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
    tray_.setIcon(QIcon(
        new TrayPictureEngine(look_, ink(design::ApplicationAppearance::shared().desktop()))));
}

}  // namespace tw::statusitem

#include "Tidewarden/ui/statusitem/StatusPanel.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"

namespace tw::statusitem {

StatusPanel::StatusPanel() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    resize(360, 400);
}

void StatusPanel::setTranslucent(bool translucent) {
    if (translucent == translucent_ || isVisible()) return;
    translucent_ = translucent;
    setAttribute(Qt::WA_TranslucentBackground, translucent);
    // An opaque window draws its own background before its content paints.
    setAttribute(Qt::WA_NoSystemBackground, translucent);
    // The window's visual (with or without alpha) is chosen when it is made: made again at the
    // next show.
    if (testAttribute(Qt::WA_WState_Created)) destroy();
    cutToShape();
}

void StatusPanel::cutToShape() {
    if (translucent_) {
        clearMask();
        return;
    }
    const QPainterPath shape =
        design::continuousRoundedRect(QRectF(rect()), design::kPopoverCornerRadius);
    setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (!translucent_) cutToShape();
}

void StatusPanel::paintEvent(QPaintEvent*) {
    if (translucent_) return;
    // Under the content's rounded plate, in its colour: the mask's stair-stepped edge and the
    // plate's smoothed one then meet without a dark seam.
    QPainter p(this);
    p.fillRect(rect(), design::Palette::background().resolve(this));
}

void StatusPanel::setContent(QWidget* content) {
    if (content_) {
        layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content_) layout()->addWidget(content_);
}

void StatusPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (onCancel) onCancel();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void StatusPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    Q_EMIT hidden();
}

}  // namespace tw::statusitem

#include "Tidewarden/ui/statusitem/StatusPanel.hpp"

#include <QKeyEvent>
#include <QVBoxLayout>

namespace tw::statusitem {

StatusPanel::StatusPanel() : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    resize(360, 400);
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

#pragma once

// The frameless panel that holds the popover under the menu-bar item. It is a popup: a click
// anywhere outside it (the icon's included) closes it, and so does Escape, through `onCancel`.

#include <QWidget>
#include <functional>

namespace tw::statusitem {

class StatusPanel final : public QWidget {
    Q_OBJECT
  public:
    StatusPanel();

    // Escape; closes nothing by itself.
    std::function<void()> onCancel;

    // Takes `content` as the panel's one child, filling it.
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }

  Q_SIGNALS:
    // The panel left the screen, however it was closed.
    void hidden();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* content_ = nullptr;
};

}  // namespace tw::statusitem

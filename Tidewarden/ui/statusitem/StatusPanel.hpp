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

    // Where the desktop draws translucent windows, the panel is clear and its content's rounded
    // plate casts the shape; where it does not (X11 without a compositor), clear pixels show
    // black, so the panel paints the popover's background itself and cuts its window to the
    // rounded shape. Takes effect while the panel is hidden: the window is made anew.
    void setTranslucent(bool translucent);
    bool translucent() const { return translucent_; }

  Q_SIGNALS:
    // The panel left the screen, however it was closed.
    void hidden();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    void cutToShape();

    QWidget* content_ = nullptr;
    bool translucent_ = true;
};

}  // namespace tw::statusitem

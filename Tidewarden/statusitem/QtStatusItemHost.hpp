#pragma once

// The menu-bar item in the desktop's system tray (StatusNotifierItem, else an XEmbed tray).
// Trays have no template images: the picture is drawn in the colour scheme's text colour and
// redrawn when the scheme changes.

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "Tidewarden/statusitem/StatusItemHost.hpp"

namespace tw::statusitem {

class QtStatusItemHost final : public QObject, public StatusItemHost {
    Q_OBJECT
  public:
    explicit QtStatusItemHost(QObject* parent = nullptr);
    ~QtStatusItemHost() override;

    void setLook(const StatusItemLook& look) override;
    void setToolTip(const QString& text) override;
    std::optional<QRect> iconGeometry() const override;
    void showMenu(QMenu& menu, QPoint at) override;

    // The tray has a slot for the icon.
    static bool available();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void redraw();

    QSystemTrayIcon tray_;
    StatusItemLook look_;
};

}  // namespace tw::statusitem

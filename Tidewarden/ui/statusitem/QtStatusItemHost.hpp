#pragma once

// The menu-bar item in the desktop's system tray (StatusNotifierItem, else an XEmbed tray).
// Trays have no template images: the picture is drawn in the text colour of the desktop's own
// colour scheme, which the panel is drawn in, whatever appearance the application itself is set
// to, and redrawn when that scheme changes.

#include <QColor>
#include <QIcon>
#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/statusitem/StatusItemHost.hpp"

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

    // The colour the picture is drawn in on a panel of the given appearance.
    static QColor ink(design::Appearance panel);
    // The icon as handed to the tray; its picture is drawn when the tray asks for it.
    QIcon shownIcon() const { return tray_.icon(); }

  private:
    void redraw();

    QSystemTrayIcon tray_;
    StatusItemLook look_;
};

}  // namespace tw::statusitem

#pragma once

// Where the menu-bar item lives: the tray of the desktop (QtStatusItemHost) or, in tests, a fake
// that records what it was given and plays the user's clicks. The controller decides what the
// item looks like; the host decides how that fits its slot.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "Tidewarden/ui/statusitem/StatusItemImage.hpp"
#include "core/charge/ChargeDecision.hpp"

class QMenu;

namespace tw::statusitem {

// Everything the item's picture is made from.
struct StatusItemLook {
    int percent = 0;
    std::optional<core::ChargeStatus> status;
    int limit = 100;
    model::MenuBarStyle style = model::MenuBarStyle::batteryPercent;
    bool tinted = false;
    std::vector<std::string> extras;
    bool badge = false;  // a suggestion is waiting

    bool operator==(const StatusItemLook&) const = default;

    StatusItemPicture picture(double ratio = 1) const {
        return statusItemImage(percent, status, limit, style, tinted, extras, ratio);
    }
};

class StatusItemHost {
  public:
    virtual ~StatusItemHost() = default;

    virtual void setLook(const StatusItemLook& look) = 0;
    virtual void setToolTip(const QString& text) = 0;
    // Where the icon is on screen, when the desktop tells.
    virtual std::optional<QRect> iconGeometry() const = 0;
    // Shows `menu` for the icon; `at` is where the user clicked.
    virtual void showMenu(QMenu& menu, QPoint at) = 0;

    // Set by the controller; `at` is the cursor when the click came.
    std::function<void(QPoint at)> onLeftClick;
    std::function<void(QPoint at)> onRightClick;
};

// The tray's icon for a slot: the whole picture when it fits the slot's width, else the style's
// icon alone (the level text for `percentOnly`) shrunk to fit; the suggestion dot painted in at
// the top right; a template drawn in `ink`. The result has the slot's size at `ratio`.
QImage hostedIcon(const StatusItemLook& look, QSize slot, double ratio, const QColor& ink);

}  // namespace tw::statusitem

#pragma once

// The picture of the menu-bar item: the user's extra texts, the level text and an icon in the
// chosen style. A pure function of its inputs. It is drawn in opaque black (and black with alpha)
// as a template: whoever shows it recolours the pixels in the tray's own text colour, keeping
// their alpha; only the low-power variant comes out coloured, in yellow.
//
// Coordinates follow the tray's picture: 18 points high, drawn top-down here, with each shape
// placed where the mirrored bottom-up layout puts it.

#include <QColor>
#include <QImage>
#include <QSize>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"
#include "core/charge/ChargeDecision.hpp"

namespace tw::statusitem {

inline constexpr double kImageHeight = 18;

struct StatusItemPicture {
    QImage image;  // device pixel ratio set to the ratio it was drawn at
    bool isTemplate = true;

    // Width in points.
    double width() const { return image.width() / image.devicePixelRatio(); }
};

// The symbol standing for a status in the menu bar; none for `onBattery` and for no status.
std::optional<std::string_view> menuBarSymbol(const std::optional<core::ChargeStatus>& status);

// Widths in points that make up the picture.
struct StatusItemMetrics {
    double extrasWidth = 0;
    double textWidth = 0;
    double iconWidth = 0;
    double width() const;
};
StatusItemMetrics statusItemMetrics(int percent, model::MenuBarStyle style,
                                    const std::vector<std::string>& extras);
double iconWidth(model::MenuBarStyle style);

// `limit` is already clamped to 20...100 by the caller. `ratio` is the device pixel ratio.
StatusItemPicture statusItemImage(int percent, const std::optional<core::ChargeStatus>& status,
                                  int limit, model::MenuBarStyle style, bool tinted,
                                  const std::vector<std::string>& extras, double ratio = 1);

// The yellow of the low-power variant.
QColor lowPowerYellow();

// A template picture shown in `ink`: every pixel takes that colour and keeps its alpha. A
// coloured picture is returned as it is.
QImage inked(const StatusItemPicture& picture, const QColor& ink);

}  // namespace tw::statusitem

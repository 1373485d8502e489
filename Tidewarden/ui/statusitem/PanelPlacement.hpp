#pragma once

// Where the panel goes: under the icon, centred on it, kept 8 points inside the screen's
// available area and 6 points away from the icon. A tray at the bottom of the screen leaves no
// room below, so the panel then opens above the icon.

#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <optional>

namespace tw::statusitem {

inline constexpr double kPanelGap = 6;
inline constexpr double kPanelMargin = 8;

// The height cap for content of this height: none when it fits the available height less the
// gap and the margin.
std::optional<double> panelHeightCap(double contentHeight, const QRectF& available);

// The panel's frame for `content` next to `anchor` (the icon, or the click point) inside
// `available`; the origin is rounded to whole points, halves away from zero.
QRectF panelFrame(QSizeF content, const QRectF& anchor, const QRectF& available);

}  // namespace tw::statusitem

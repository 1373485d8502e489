#include "Tidewarden/ui/statusitem/PanelPlacement.hpp"

#include <algorithm>
#include <cmath>

namespace tw::statusitem {

namespace {

double usableHeight(const QRectF& available) {
    return available.height() - kPanelGap - kPanelMargin;
}

}  // namespace

std::optional<double> panelHeightCap(double contentHeight, const QRectF& available) {
    const double usable = usableHeight(available);
    if (contentHeight > usable) return usable;
    return std::nullopt;
}

QRectF panelFrame(QSizeF content, const QRectF& anchor, const QRectF& available) {
    const double w = content.width();
    const double h = std::min(content.height(), usableHeight(available));
    double x = anchor.center().x() - w / 2;
    x = std::max(x, available.left() + kPanelMargin);
    // When the panel is wider than the room, the right margin wins.
    x = std::min(x, available.right() - w - kPanelMargin);

    // Below the icon, or below the top of the available area when the icon reaches above it.
    double y = std::max(available.top(), anchor.bottom()) + kPanelGap;
    if (y + h > available.bottom()) {
        // No room below: a tray at the bottom edge. Open above, as far from the icon.
        y = std::min(available.bottom(), anchor.top()) - kPanelGap - h;
        y = std::max(y, available.top() + kPanelMargin);
    }
    return {std::round(x), std::round(y), w, h};
}

}  // namespace tw::statusitem

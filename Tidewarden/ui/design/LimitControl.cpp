/*
 * Turns a pointer offset on a track into a whole limit value and keeps the draft of one drag.
 * LimitDrag::begin sets the drag flag and goes through move, which asks LimitTrack::valueAt for
 * the value and compares it with the draft before. Both end and abandon empty the draft, so a
 * value is handed out for commit once at most.
 */
#include "Tidewarden/ui/design/LimitControl.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tw::design {

qreal LimitTrack::fraction(double value) const {
    const double span = static_cast<double>(scaleUpper) - scaleLower;
    return span > 0 ? (value - scaleLower) / span : 1.0;
}

qreal LimitTrack::position(double value, qreal width) const {
    return (width - 2 * inset) * fraction(value) + inset;
}

int LimitTrack::valueAt(qreal x, qreal width) const {
    const qreal p = x - inset;
    const qreal usable = width - 2 * inset;
    qreal f = usable > 1 ? p / usable : p;
    // Written so that NaN, which compares false, also lands on the lower end.
    if (!(f > 0)) f = 0;
    if (f > 1) f = 1;
    const double span = static_cast<double>(scaleUpper) - scaleLower;
    // std::round rounds halves away from zero.
    double v = std::round(span * f + scaleLower);
    for (int point : snapPoints) {
        // Strictly closer than the distance: with a snap point at 80, a rounded 79 or 81 becomes
        // 80, while 78 stays.
        if (std::abs(v - point) < kSnapDistance) v = point;
    }
    // Raised to the lower end first, then lowered to the upper one.
    return static_cast<int>(std::min(std::max(v, static_cast<double>(lower)), double(upper)));
}

int LimitTrack::stepped(int value, int delta) const {
    // Widened before adding, since a value near the int limit plus delta would overflow.
    const long long v = static_cast<long long>(value) + delta;
    return static_cast<int>(std::min<long long>(std::max<long long>(v, lower), upper));
}

bool LimitTrack::isSnapPoint(int value) const {
    return std::find(snapPoints.begin(), snapPoints.end(), value) != snapPoints.end();
}

LimitDrag::Step LimitDrag::begin(qreal x, qreal width) {
    dragging_ = true;
    return move(x, width);
}

LimitDrag::Step LimitDrag::move(qreal x, qreal width) {
    Step step;
    if (!dragging_) return step;
    step.value = track_.valueAt(x, width);
    step.drafted = true;
    // An empty draft is unequal to any number, so the first step after end or abandon counts as
    // changed.
    step.changed = draft_ != step.value;
    step.snapped = step.changed && track_.isSnapPoint(step.value);
    draft_ = step.value;
    return step;
}

std::optional<int> LimitDrag::end() {
    dragging_ = false;
    return std::exchange(draft_, std::nullopt);
}

bool LimitDrag::abandon() {
    draft_.reset();
    return std::exchange(dragging_, false);
}

}  // namespace tw::design

#pragma once

// Figures that count to their new value instead of jumping ("36.2 °C" runs through 36.5 to
// 37.0), as the headline and legend values of the charts do. Only a change between two texts of
// the same shape counts: the same words around one number. Any other change ("Off" to "2.0 W")
// shows the new text at once.

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace tw::design {

// The text `progress` (0…1) of the way from `from` to `to`: the number interpolated with the
// decimals of `to` (and a "+" sign when either text shows one), the words of `to` around it.
// `to` itself at 1, and whenever the two texts do not have the same shape.
QString countingText(const QString& from, const QString& to, double progress);

// Whether a change from `from` to `to` can count.
bool countsBetween(const QString& from, const QString& to);

// Moves a shown text to `to`: counting over half a second (easing out, as a well-damped spring
// settles) when animations are on, the desktop does not ask for less motion and the change can
// count; at once otherwise. `shown` is the text on screen now, `apply` sets the text to show; a
// newer change under the same `key` of `owner` takes over from wherever the count stands.
void countTo(QObject* owner, const QByteArray& key, const std::optional<QString>& shown,
             const std::optional<QString>& to, std::function<void(std::optional<QString>)> apply);

inline constexpr int kCountingMilliseconds = 500;

}  // namespace tw::design

#pragma once

// What the kit's two limit controls (the charge bar's marker and the charge-limit slider) share:
// where a value stands on a track and which value lies under the pointer, snapping, and the drag
// that drafts a value while the pointer moves and commits it once when the drag ends. Neither
// control ever changes its own committed value: the caller stores the commit and passes it back.

#include <QtGlobal>
#include <optional>
#include <span>

namespace tw::design {

// A track `width` points wide whose ends stand for `scaleLower` and `scaleUpper`, run over from
// `inset` to width − inset (the knob's half width for a slider, 0 for a bar). A value picked on
// it is rounded (halves away from zero), snapped to a snap point within `kSnapDistance`, then
// kept inside `lower` … `upper`, the values the limit may take.
struct LimitTrack {
    static constexpr double kSnapDistance = 2;

    int lower = 0;
    int upper = 100;
    int scaleLower = 0;
    int scaleUpper = 100;
    qreal inset = 0;
    std::span<const int> snapPoints = {};

    // Where `value` lies on the scale: not clamped; 1 for a scale with equal ends.
    qreal fraction(double value) const;
    // Where `value` stands on a track `width` wide.
    qreal position(double value, qreal width) const;
    // The value under the pointer at `x`: a pointer before the run (or one that is not a number)
    // gives the scale's lower end, one past it the upper end. On a run of a point or less the
    // raw offset is the fraction.
    int valueAt(qreal x, qreal width) const;
    // A step of `delta` from `value` (an accessibility adjustment), kept inside the range.
    int stepped(int value, int delta) const;
    bool isSnapPoint(int value) const;
};

// One drag over a track: `begin` at the press (a click is a drag), `move` for each change of the
// pointer, then `end` to commit the draft, or `abandon` when the drag cannot end with a release
// (the control hidden, disabled or made inert under the pointer) and nothing is committed.
class LimitDrag {
  public:
    struct Step {
        bool drafted = false;  // the drag made a draft (true on every change of a drag)
        bool changed = false;  // the draft differs from the one before
        bool snapped = false;  // the draft changed onto a snap point
        int value = 0;
    };

    explicit LimitDrag(LimitTrack track) : track_(track) {}

    const LimitTrack& track() const { return track_; }
    bool isDragging() const { return dragging_; }
    // The value under the pointer while a drag is under way.
    std::optional<int> draft() const { return draft_; }

    // Starts a drag with its first change.
    Step begin(qreal x, qreal width);
    // A change of the pointer; nothing outside a drag.
    Step move(qreal x, qreal width);
    // Ends the drag: the draft to commit, if there was one. Nothing outside a drag.
    std::optional<int> end();
    // Drops the drag without a commit; whether there was one.
    bool abandon();

  private:
    LimitTrack track_;
    std::optional<int> draft_;
    bool dragging_ = false;
};

}  // namespace tw::design

#pragma once

// A figure that rolls to its new value: when it changes while shown, the digits that differ
// slide up and out while their successors come up from below (counting up), and the ones that
// stay keep still. The roll happens inside the figure's line: what leaves it is cut off. Where the
// desktop asks for less motion the new digits fade in over the old in place instead. Digits are
// tabular (TabularText), so only the changed cells move.

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QString>
#include <optional>
#include <vector>

class QPainter;
class QWidget;

namespace tw::design {

// One character of a roll as drawn at some moment.
struct RollGlyph {
    QChar character;
    int index = 0;          // its place in its own text (old or new), for its position
    bool incoming = false;  // of the new text
    double rise = 0;        // vertical offset in line heights, negative upwards
    double opacity = 1;

    bool operator==(const RollGlyph&) const = default;
};

// The glyphs of a roll from `from` to `to` at `progress` (0 start, 1 done; a spring may take
// it a little beyond). Texts of equal length roll the characters that differ and keep the rest;
// texts of different lengths roll as a whole. `reduced` keeps everything in place and only
// cross-fades.
std::vector<RollGlyph> rollGlyphs(const QString& from, const QString& to, double progress,
                                  bool reduced);

// What follows a figure on its baseline: its unit, in a font and colour of its own, `gap` points
// after the figure.
struct TrailingUnit {
    QString text;
    QFont font;
    QColor color;
    qreal gap = 3;
};

class RollingText {
  public:
    static constexpr double kResponse = 0.5;  // seconds; the spring is critically damped

    // `host` repaints while a roll runs and owns its animation, named `key` (a string that
    // lives as long as the program) so that several figures of one host roll on their own.
    explicit RollingText(QWidget* host, const char* key = "rollingText");

    // Shows `text`; rolls to it from what is shown when `roll` is asked, the host is visible and
    // motion is on, else shows it at once.
    void setText(const QString& text, bool roll = true);
    const QString& text() const { return to_; }
    bool rolling() const { return progress_ < 1; }
    // How far the roll has come, 1 when it is done (for tests and scenes).
    double progress() const { return progress_; }
    void setProgress(double progress);

    // Draws the text, mid-roll or still, its left end at `baseline`, in the painter's pen.
    void draw(QPainter& painter, QPointF baseline, const QFont& font) const;
    // Draws the text as above and `unit` after it. While a roll changes the figure's width the
    // unit stands after the wider of the two texts, on the same baseline, so the figure leaving
    // never runs into it, and the band a frame repaints takes it in at both of its places.
    void draw(QPainter& painter, QPointF baseline, const QFont& font,
              const TrailingUnit& unit) const;
    // Draws it on one line inside `rect`, placed by `alignment` as the new text would be.
    void draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment,
              const QFont& font) const;

    // The part of the host a frame of the roll repaints: the figure's line as last drawn on the
    // host (a roll draws nothing outside it), or the whole host before the roll was first drawn.
    QRect dirtyRect() const;

  private:
    // Where a roll drawn at `baseline` may put ink: the figure's own line, `trailing` points
    // longer for what follows it.
    QRectF cell(QPointF baseline, const QFont& font, qreal trailing) const;
    // The width the figure takes: the wider of its two texts while it rolls.
    qreal reach(const QFont& font) const;
    void drawFigure(QPainter& painter, QPointF baseline, const QFont& font, qreal trailing) const;
    // A frame of the running roll: drawn only when it looks different from the last one drawn.
    void step(double progress);

    QWidget* host_;
    const char* key_;
    QString from_;
    QString to_;
    double progress_ = 1;
    // Where the last draw on the host could have put ink, in the host's coordinates.
    mutable std::optional<QRect> drawn_;
    mutable bool wholeHost_ = true;
    // The progress last drawn on the host, and the least change of it that shows there.
    mutable std::optional<double> drawnProgress_;
    mutable double visibleStep_ = 0;
};

}  // namespace tw::design

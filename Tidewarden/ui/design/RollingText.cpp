#include "Tidewarden/ui/design/RollingText.hpp"

#include <QPainter>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The left end of each character of `text` as TabularText lays it out.
std::vector<qreal> positions(const QFont& font, const QString& text) {
    std::vector<qreal> xs;
    xs.reserve(static_cast<std::size_t>(text.size()));
    const qreal cell = TabularText::digitWidth(font);
    qreal x = 0;
    for (QChar c : text) {
        xs.push_back(x);
        x += isDigit(c) ? cell : ExactText::width(font, QString(c));
    }
    return xs;
}

}  // namespace

std::vector<RollGlyph> rollGlyphs(const QString& from, const QString& to, double progress,
                                  bool reduced) {
    std::vector<RollGlyph> glyphs;
    const double p = std::max(progress, 0.0);
    const double shown = std::min(p, 1.0);
    auto outgoing = [&](QChar c, int i) {
        if (shown < 1) glyphs.push_back({c, i, false, reduced ? 0 : -p, 1 - shown});
    };
    auto incoming = [&](QChar c, int i) {
        glyphs.push_back({c, i, true, reduced ? 0 : 1 - p, shown});
    };
    const bool sameShape = from.size() == to.size();
    for (int i = 0; i < to.size(); ++i) {
        if (sameShape && from[i] == to[i]) {
            glyphs.push_back({to[i], i, true, 0, 1});
            continue;
        }
        if (sameShape) outgoing(from[i], i);
        incoming(to[i], i);
    }
    if (!sameShape) {
        for (int i = 0; i < from.size(); ++i) outgoing(from[i], i);
    }
    return glyphs;
}

RollingText::RollingText(QWidget* host, const char* key) : host_(host), key_(key) {}

void RollingText::setText(const QString& text, bool roll) {
    if (text == to_) return;
    roll = roll && host_->isVisible() && Motion::enabled() && !to_.isEmpty();
    from_ = to_;
    to_ = text;
    // The new text may reach further than the band last drawn.
    wholeHost_ = true;
    if (!roll) {
        // Nothing was seen before, or nothing is seen now: the new figure simply stands there.
        Motion::spring(host_, key_, 1, 1, Spring{kResponse, 1},
                       [this](qreal v) { setProgress(v); });
        return;
    }
    progress_ = 0;
    drawnProgress_.reset();
    Motion::spring(host_, key_, 0, 1, Spring{kResponse, 1}, [this](qreal v) { step(v); });
}

void RollingText::setProgress(double progress) {
    progress_ = progress;
    // A roll runs at the display's frame rate; repainting the whole host (and the cards under
    // it) for a few moving digits each frame was most of a live page's cost.
    host_->update(dirtyRect());
}

void RollingText::step(double progress) {
    // The spring eases in for a long while: for the last part of its way, and between many of
    // its frames, the glyphs move by less than half a device pixel (and fade by less than a
    // visible step), which no eye tells apart from the frame before. Such a frame is not
    // drawn, and once all that is left of the way is that small, the roll ends on its goal.
    // With less motion nothing travels and only the fade counts.
    const double visible = Motion::reduced() ? 1.0 / 64 : visibleStep_;
    if (progress < 1 && drawnProgress_ && visible > 0) {
        if (1 - progress < visible) {
            Motion::spring(host_, key_, 1, 1, Spring{kResponse, 1},
                           [this](qreal v) { setProgress(v); });
            return;
        }
        if (std::abs(progress - *drawnProgress_) < visible) {
            progress_ = progress;
            return;
        }
    }
    setProgress(progress);
}

QRect RollingText::dirtyRect() const {
    if (wholeHost_ || !drawn_) return host_->rect();
    return *drawn_;
}

qreal RollingText::reach(const QFont& font) const {
    const qreal width = TabularText::width(font, to_);
    return rolling() ? std::max(width, TabularText::width(font, from_)) : width;
}

QRectF RollingText::cell(QPointF baseline, const QFont& font, qreal trailing) const {
    // The line the still figure takes, over the wider of the two texts. A glyph's side bearing
    // may reach a little past its advance; glyphs only travel up and down, so the sides get a
    // line's room and only the top and bottom cut.
    const qreal line = ExactText::ascent(font) + ExactText::descent(font);
    const qreal width = std::max(TabularText::width(font, from_), TabularText::width(font, to_));
    return {baseline.x() - line, baseline.y() - ExactText::ascent(font),
            width + trailing + 2 * line, line};
}

void RollingText::draw(QPainter& painter, QPointF baseline, const QFont& font) const {
    drawFigure(painter, baseline, font, 0);
}

void RollingText::draw(QPainter& painter, QPointF baseline, const QFont& font,
                       const TrailingUnit& unit) const {
    if (unit.text.isEmpty()) {
        drawFigure(painter, baseline, font, 0);
        return;
    }
    const qreal unitWidth = ExactText::width(unit.font, unit.text);
    // Taken before the figure is drawn: drawing it on the host may end nothing, but the roll's
    // place decides where the unit stands in this frame.
    const qreal x = baseline.x() + reach(font) + unit.gap;
    drawFigure(painter, baseline, font, unit.gap + unitWidth);
    painter.save();
    painter.setPen(unit.color);
    ExactText::draw(painter, QPointF(x, baseline.y()), unit.font, unit.text);
    painter.restore();
}

void RollingText::drawFigure(QPainter& painter, QPointF baseline, const QFont& font,
                             qreal trailing) const {
    const QRectF clip = cell(baseline, font, trailing);
    if (painter.device() == host_) {
        // Glyphs rise out of the figure's line and come up into it from below, but are cut at
        // its edges, so nothing of them is drawn over a label above or below the figure.
        drawn_ = painter.worldTransform().mapRect(clip).toAlignedRect().adjusted(-2, -2, 2, 2);
        wholeHost_ = false;
        // Half a device pixel of the glyphs' travel (a line) on this host.
        const qreal linePixels = clip.height() * std::abs(painter.deviceTransform().m22());
        visibleStep_ = linePixels > 0 ? 0.5 / linePixels : 0;
        drawnProgress_ = progress_;
    }
    if (!rolling()) {
        TabularText::draw(painter, baseline, font, to_);
        return;
    }
    const auto glyphs = rollGlyphs(from_, to_, progress_, Motion::reduced());
    const auto oldX = positions(font, from_);
    const auto newX = positions(font, to_);
    const qreal cell = TabularText::digitWidth(font);
    const qreal line = clip.height();
    const qreal opacity = painter.opacity();
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    for (const auto& g : glyphs) {
        const auto& xs = g.incoming ? newX : oldX;
        const QString c(g.character);
        qreal x = baseline.x() + xs[static_cast<std::size_t>(g.index)];
        if (isDigit(g.character)) x += (cell - ExactText::width(font, c)) / 2;
        painter.setOpacity(opacity * g.opacity);
        ExactText::draw(painter, QPointF(x, baseline.y() + g.rise * line), font, c);
    }
    painter.restore();
}

void RollingText::draw(QPainter& painter, const QRectF& rect, Qt::Alignment alignment,
                       const QFont& font) const {
    draw(painter, TabularText::baselineIn(rect, alignment, font, to_), font);
}

}  // namespace tw::design

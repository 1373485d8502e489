/*
 * Paints a small chart card and turns its fields into the model of a child chart view. Control
 * enters at setFields: it stores the new fields, starts the figures counting towards their new
 * values, gives the view a new model when the plot differs, places the view and asks for the
 * smallest repaint that covers the change. The card draws the header, the legend and the empty
 * text itself; the view draws the plot. Whether there is a plot is read back from the view's
 * model, so the model has to be set before the layout is worked out.
 */
#include "Tidewarden/ui/dashboard/charts/MiniChartCard.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "Tidewarden/ui/dashboard/charts/ChartText.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/CountingText.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::dashboard {
namespace {

constexpr qreal kStackSpacing = 6;
constexpr qreal kHeaderSpacing = 8;
constexpr qreal kLegendSpacing = 10;
constexpr qreal kItemSpacing = 4;
constexpr qreal kSwatch = 8;
constexpr qreal kLegendRow = 14;

const QFont& legendNameFont() {
    static const QFont font = design::Typography::font(design::Face::regular, 10.45);
    return font;
}
const QFont& legendValueFont() {
    static const QFont font = design::Typography::font(design::Face::semibold, 10.45);
    return font;
}
const QFont& valueFont() {
    static const QFont font = design::Typography::font(design::Face::semibold, 12.35);
    return font;
}

// Ascent plus descent, without leading, so the header band is no taller than its glyphs need.
qreal lineHeight(const QFont& font) {
    return design::ExactText::ascent(font) + design::ExactText::descent(font);
}

// Counts the headline font even when no value is shown, so the plot does not move when a headline
// comes or goes.
qreal headerHeight() {
    return std::max(lineHeight(design::Typography::labelSmall()), lineHeight(valueFont()));
}

// A missing value stays missing, so callers add neither a gap nor a width for it.
std::optional<QString> legendCurrent(const std::optional<QString>& current, bool compact) {
    if (!current) return std::nullopt;
    return compact ? compactCurrent(*current) : *current;
}

}  // namespace

// A series with no point in the domain is kept with an empty list. The result therefore matches
// the input index by index, which miniChartModel relies on when it fills the first series.
std::vector<MiniSeries> visibleSeries(const std::vector<MiniSeries>& series, DateRange domain) {
    std::vector<MiniSeries> out;
    out.reserve(series.size());
    for (const auto& s : series) {
        MiniSeries cut{s.name, s.color, {}, s.current};
        for (const auto& point : s.points) {
            if (point.time >= domain.start && point.time <= domain.end) cut.points.push_back(point);
        }
        out.push_back(std::move(cut));
    }
    return out;
}

// Points are compared in full, including those outside the domain, so a change there also counts
// as a different plot. The title is compared because the model carries it.
bool samePlot(const MiniChartCard::Fields& a, const MiniChartCard::Fields& b) {
    if (a.title != b.title || a.domain != b.domain || a.yDomain != b.yDomain || a.area != b.area ||
        a.rule != b.rule || a.series.size() != b.series.size()) {
        return false;
    }
    // The legend's current values are no part of the plot.
    for (std::size_t i = 0; i < a.series.size(); ++i) {
        const MiniSeries& s = a.series[i];
        const MiniSeries& t = b.series[i];
        if (s.name != t.name || !(s.color == t.color) || s.points != t.points) return false;
    }
    return true;
}

// The domain and the points are both converted to Unix seconds; they must stay in the same unit or
// the lines would fall outside the x range.
ChartModel miniChartModel(const MiniChartCard::Fields& fields) {
    ChartModel model;
    model.title = fields.title;
    model.x = {unixSeconds(fields.domain.start), unixSeconds(fields.domain.end)};
    model.y = fields.yDomain;
    model.timeAxis = false;
    model.clipped = true;
    if (fields.rule) {
        RuleMark rule;
        rule.value = *fields.rule;
        rule.color = design::Palette::textFaint();
        rule.dashOn = 3;
        rule.dashOff = 3;
        model.rules.push_back(std::move(rule));
    }
    const auto visible = visibleSeries(fields.series, fields.domain);
    for (std::size_t i = 0; i < visible.size(); ++i) {
        LineSeries line;
        line.name = visible[i].name;
        line.color = visible[i].color;
        line.width = 1.6;
        line.roundCaps = false;
        // Index 0 is the first series of the fields even if it has no visible points, so the fill
        // never passes to another line.
        if (i == 0 && fields.area) line.area = AreaStyle{0.22, 0.02};
        line.points.reserve(visible[i].points.size());
        for (const auto& point : visible[i].points) {
            line.points.push_back({unixSeconds(point.time), point.value});
        }
        model.series.push_back(std::move(line));
    }
    ValueAxis axis = chartValueAxis([](double v) { return chartNumberText(v); }, 3);
    axis.fontPoints = 9.5;
    model.valueAxis = std::move(axis);
    return model;
}

QString compactCurrent(const QString& current) {
    QString out = current;
    out.remove(QStringLiteral(" W"));
    return out;
}

// Adds up the same steps paintEvent takes. Two names 30 and 40 wide, each with a value 20 wide,
// give 8+4+30+4+20 = 66 and 8+4+40+4+20 = 76, and with the gap of 10 between them 152. It measures
// the final values, not the counting ones, so the choice of the compact form does not flip during
// a count.
qreal miniLegendWidth(const std::vector<MiniSeries>& series, bool compact) {
    qreal width = 0;
    for (std::size_t i = 0; i < series.size(); ++i) {
        if (i > 0) width += kLegendSpacing;
        width +=
            kSwatch + kItemSpacing + design::ExactText::width(legendNameFont(), series[i].name);
        if (const auto current = legendCurrent(series[i].current, compact)) {
            width += kItemSpacing + design::TabularText::width(legendValueFont(), *current);
        }
    }
    return width;
}

MiniChartCard::MiniChartCard(QWidget* parent) : QWidget(parent), view_(new ChartView(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The plot covers much of the card; with this, mouse events over it go to the card instead.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MiniChartCard::setFields(Fields fields) {
    // Fed once a second whether or not anything changed: the plot is redrawn only when its
    // marks change, and figures that count repaint only the header band above the plot.
    const bool legendBefore = legendShown();
    // Both answers must be taken before anything is replaced: legendShown reads fields_, and
    // showsPlot reads the model that is set further down.
    const bool plotBefore = showsPlot();
    const Fields old = std::exchange(fields_, std::move(fields));
    // A figure that stays is left alone: shown, or still counting towards it.
    if (fields_.value != old.value) {
        // The count starts from the text on screen, not from the old target, so a figure that
        // changes in the middle of a count goes on from where it stands.
        design::countTo(this, "value", shownValue_, fields_.value,
                        [this](std::optional<QString> text) {
                            shownValue_ = std::move(text);
                            update(headerRect());
                        });
    }
    // What each legend entry was counting towards. Entries are keyed by series name, so the names
    // within one card have to be distinct.
    std::map<QString, std::optional<QString>> targets;
    if (old.showsLegend) {
        for (const auto& series : old.series) targets.emplace(series.name, series.current);
    }
    std::map<QString, std::optional<QString>> previous;
    // The swap empties shownCurrents_, which the loop refills with the present series only. Each
    // series found is taken out of `previous`, so what remains there afterwards has left the
    // legend.
    previous.swap(shownCurrents_);
    for (const auto& series : fields_.series) {
        if (!fields_.showsLegend) break;
        auto it = previous.find(series.name);
        const std::optional<QString> shown = it == previous.end() ? std::nullopt : it->second;
        const bool known = it != previous.end();
        if (known) previous.erase(it);
        shownCurrents_[series.name] = shown;
        const auto target = targets.find(series.name);
        // With an unchanged target the running count is left to finish; it writes into the entry
        // that was just put back under the same name.
        if (known && target != targets.end() && target->second == series.current) continue;
        design::countTo(this, "current:" + series.name.toUtf8(), shown, series.current,
                        [this, name = series.name](std::optional<QString> text) {
                            shownCurrents_[name] = std::move(text);
                            update(headerRect());
                        });
    }
    // A series that left stops counting, so its count cannot bring its entry back.
    for (const auto& [name, shown] : previous) {
        // The same key as the entry's own count, with a callback that stores nothing. When the
        // legend is switched off, the loop above stops at once and all former entries end here.
        design::countTo(this, "current:" + name.toUtf8(), shown, std::nullopt,
                        [](std::optional<QString>) {});
    }
    // Must come before place() and the showsPlot() calls below, which look at the view's model.
    if (!samePlot(old, fields_)) view_->setModel(miniChartModel(fields_));
    setAccessibleName(fields_.title);
    place();
    // Names and colours only: a changed value repaints the header through its own count.
    const auto legend = [](const Fields& f) {
        std::vector<std::pair<QString, design::Color>> entries;
        for (const auto& s : f.series) entries.emplace_back(s.name, s.color);
        return entries;
    };
    if (legendShown() != legendBefore || showsPlot() != plotBefore ||
        (!showsPlot() && old.emptyText != fields_.emptyText)) {
        // The plot moved or a text took its place.
        update();
    } else if (old.title != fields_.title || !(old.valueColor == fields_.valueColor) ||
               old.showsLegend != fields_.showsLegend || legend(old) != legend(fields_)) {
        update(headerRect());
    }
}

QRect MiniChartCard::headerRect() const {
    // Rounded up so that a fractional last row is repainted too: a plot top of 53.3 gives a band
    // 54 high.
    return QRect(0, 0, width(), static_cast<int>(std::ceil(plotTop())));
}

std::optional<QString> MiniChartCard::shownCurrent(const QString& series) const {
    auto it = shownCurrents_.find(series);
    return it == shownCurrents_.end() ? std::nullopt : it->second;
}

bool MiniChartCard::legendShown() const {
    return fields_.showsLegend && fields_.series.size() >= 2;
}

bool MiniChartCard::compactLegend() const {
    // Compares with the room between the insets: a card 300 wide has 276, and a legend of exactly
    // 276 still shows in full.
    return legendShown() && miniLegendWidth(fields_.series, false) > width() - 2 * kInset;
}

// The model's points are already cut to the domain, so this asks for two visible points in one
// series; a single point makes no line.
bool MiniChartCard::showsPlot() const {
    for (const auto& series : view_->model().series) {
        if (series.points.size() >= 2) return true;
    }
    return false;
}

qreal MiniChartCard::legendTop() const {
    return kInset + headerHeight() + kStackSpacing;
}

// The legend row and its gap take 20 where a card without legend leaves 8, so the plot moves down
// by 12 when a legend appears.
qreal MiniChartCard::plotTop() const {
    if (legendShown()) return legendTop() + kLegendRow + kStackSpacing;
    return kInset + headerHeight() + kStackSpacing + 8;
}

void MiniChartCard::place() {
    const qreal top = plotTop();
    // At least 1 in each direction, so a card smaller than its insets does not give the view a
    // negative size.
    view_->setGeometry(QRectF(kInset, top, std::max<qreal>(1, width() - 2 * kInset),
                              std::max<qreal>(1, height() - kInset - top))
                           .toRect());
    view_->setVisible(showsPlot());
}

void MiniChartCard::resizeEvent(QResizeEvent*) {
    place();
}

void MiniChartCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    design::cardSurface(p, this, QRectF(rect()), kCornerRadius);
    const qreal inner = width() - 2 * kInset;

    // Header: title and headline value on one baseline.
    const QFont& titleFont = design::Typography::labelSmall();
    // The larger of the two ascents, so neither text rises above the inset.
    const qreal baseline = kInset + std::max(design::ExactText::ascent(titleFont),
                                             design::ExactText::ascent(valueFont()));
    qreal valueWidth = 0;
    if (shownValue_) {
        valueWidth = design::TabularText::width(valueFont(), *shownValue_);
        p.setPen(fields_.valueColor.resolve(this));
        design::TabularText::draw(p, QPointF(kInset + inner - valueWidth, baseline), valueFont(),
                                  *shownValue_);
    }
    // The value is measured first and keeps its full width; the title is elided to what is left.
    const qreal titleRoom = inner - (shownValue_ ? valueWidth + kHeaderSpacing : 0);
    // The metrics are those of the unscaled font, so the room is converted to that scale: 190 at a
    // scale of 0.95 counts as 200.
    const QString title = QFontMetricsF(titleFont).elidedText(
        fields_.title, Qt::ElideRight, titleRoom / design::ExactText::scale(titleFont));
    p.setPen(design::Palette::textMuted().resolve(this));
    design::ExactText::draw(p, QPointF(kInset, baseline), titleFont, title);

    if (legendShown()) {
        const bool compact = compactLegend();
        const qreal total = miniLegendWidth(fields_.series, compact);
        // Centred while it fits: 200 within 276 starts 38 past the inset. A row too wide even in
        // compact form starts at the inset and runs over on the right only.
        qreal x = kInset + std::max<qreal>(0, (inner - total) / 2);
        const qreal middle = legendTop() + kLegendRow / 2;
        const qreal textBaseline = middle + (design::ExactText::capHeight(legendNameFont())) / 2;
        for (const auto& series : fields_.series) {
            p.setPen(Qt::NoPen);
            p.setBrush(series.color.resolve(this));
            p.drawPath(design::continuousRoundedRect(
                QRectF(x, middle - kSwatch / 2, kSwatch, kSwatch), 2));
            x += kSwatch + kItemSpacing;
            p.setPen(design::Palette::textMuted().resolve(this));
            design::ExactText::draw(p, QPointF(x, textBaseline), legendNameFont(), series.name);
            x += design::ExactText::width(legendNameFont(), series.name);
            // Draws the counting text, while the centring above used the final values, so the
            // start of the row holds still during a count.
            if (const auto current = legendCurrent(shownCurrent(series.name), compact)) {
                x += kItemSpacing;
                p.setPen(design::Palette::textPrimary().resolve(this));
                design::TabularText::draw(p, QPointF(x, textBaseline), legendValueFont(), *current);
                x += design::TabularText::width(legendValueFont(), *current);
            }
            x += kLegendSpacing;
        }
    }

    // The view is hidden in this case, so the text takes the space below the header or the legend.
    if (!showsPlot()) {
        const qreal top = legendShown() ? legendTop() + kLegendRow : kInset + headerHeight();
        p.setPen(design::Palette::textFaint().resolve(this));
        p.setFont(design::Typography::caption());
        p.drawText(QRectF(kInset, top, inner, height() - kInset - top),
                   Qt::AlignCenter | Qt::TextWordWrap, fields_.emptyText);
    }
}

}  // namespace tw::dashboard

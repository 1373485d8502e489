#pragma once

// A small titled chart card of the overview: a headline value beside the title, a legend of
// the series with their current values (shortened to fit a narrow card), and a clipped plot of
// the lines over a time range with a value axis of about three marks; a text instead while
// nothing can be drawn.

#include <QString>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "Tidewarden/ui/dashboard/charts/ChartView.hpp"
#include "Tidewarden/ui/dashboard/charts/LiveCharts.hpp"
#include "Tidewarden/ui/design/Color.hpp"

namespace tw::dashboard {

class MiniChartCard final : public QWidget {
  public:
    struct Fields {
        QString title;
        std::vector<MiniSeries> series;
        DateRange domain;
        std::optional<ValueRange> yDomain;  // none: automatic
        bool area = false;                  // fill under the first series
        std::optional<double> rule;         // a dashed reference line
        bool showsLegend = true;
        QString emptyText;
        std::optional<QString> value;
        design::Color valueColor{0x000000, 0xFFFFFF};
    };

    static constexpr qreal kInset = 12;
    static constexpr qreal kCornerRadius = 16;

    explicit MiniChartCard(QWidget* parent = nullptr);

    void setFields(Fields fields);
    const Fields& fields() const { return fields_; }

    // A legend needs at least two series.
    bool legendShown() const;
    // Whether the full legend is too wide for the card at its current width.
    bool compactLegend() const;
    bool showsPlot() const;
    ChartView* view() const { return view_; }
    // The band over the plot that holds the header and the legend; a changed figure repaints
    // only this.
    QRect headerRect() const;
    // The headline and legend texts on screen now: a changed figure counts to its new value.
    const std::optional<QString>& shownValue() const { return shownValue_; }
    std::optional<QString> shownCurrent(const QString& series) const;

    QSize sizeHint() const override { return {300, 165}; }
    QSize minimumSizeHint() const override { return {160, 120}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void place();
    qreal legendTop() const;
    qreal plotTop() const;

    Fields fields_;
    ChartView* view_;
    std::optional<QString> shownValue_;
    std::map<QString, std::optional<QString>> shownCurrents_;  // by series name
};

// The series with only their points inside the domain, both ends included.
std::vector<MiniSeries> visibleSeries(const std::vector<MiniSeries>& series, DateRange domain);
// Whether two sets of fields draw the same plot (they may differ in the texts around it).
bool samePlot(const MiniChartCard::Fields& a, const MiniChartCard::Fields& b);
// What the plot draws: the rule first, then each visible series smoothed, the first filled with
// a fading gradient when `area` is set.
ChartModel miniChartModel(const MiniChartCard::Fields& fields);
// A current value with every " W" taken out, for the compact legend ("+1.2 W" → "+1.2").
QString compactCurrent(const QString& current);
// The natural width of the legend row, full or compact.
qreal miniLegendWidth(const std::vector<MiniSeries>& series, bool compact);

}  // namespace tw::dashboard

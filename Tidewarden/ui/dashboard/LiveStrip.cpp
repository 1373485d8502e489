/*
 * Draws a row of five figure tiles with a toggle, and a panel below that slides open to hold the
 * power-flow picture. setInput turns a reading into segments and passes each to the tile of the
 * same index, which repaints itself when its segment differs. A click on the toggle runs
 * toggleFlow, which stores the choice and calls applyFlow; that updates the toggle, the picture
 * and the panel, then drives setPanelOpening with values between 0 and 1. Each such value changes
 * the panel's height and with it the strip's own size hint, so the surrounding layout follows the
 * movement.
 */
#include "Tidewarden/ui/dashboard/LiveStrip.hpp"

#include <QAbstractButton>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace tw::dashboard {

using namespace design;

namespace {

QFont labelFont() {
    return Typography::font(Face::medium, 10.925);
}
QFont unitFont() {
    return Typography::font(Face::medium, 10.45);
}

// A 1 pt line in the divider colour, vertical or horizontal, kept 12 pt short of the edges.
class StripDivider final : public QWidget {
  public:
    explicit StripDivider(Qt::Orientation orientation, QWidget* parent)
        : QWidget(parent), orientation_(orientation) {
        // Only the thickness is fixed; the layout decides the length.
        if (orientation == Qt::Vertical) {
            setFixedWidth(1);
        } else {
            setFixedHeight(1);
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // The line is inset at both ends: a divider 50 pt high draws 26 pt of line, from 12 to 38.
        const QRectF r = orientation_ == Qt::Vertical ? QRectF(0, 12, 1, height() - 24)
                                                      : QRectF(12, 0, width() - 24, 1);
        p.fillRect(r, Palette::divider().resolve(this));
    }

  private:
    Qt::Orientation orientation_;
};

// The button that opens and closes the panel. It keeps its own copy of the open state for
// painting, and a click doesn't change that copy: LiveStrip sets it through setShown.
class FlowToggle final : public QAbstractButton {
  public:
    explicit FlowToggle(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(44, 30);
        setCursor(Qt::PointingHandCursor);
    }
    void setShown(bool shown) {
        shown_ = shown;
        // The text names what a click will do, not the present state, and serves both as tooltip
        // and as accessible name.
        const QString text =
            shown ? QStringLiteral("Hide Live Current") : QStringLiteral("Show Live Current");
        setPlainToolTip(this, text);
        setAccessibleName(text);
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush((shown_ ? Palette::accentSoft() : Palette::fill()).resolve(this));
        p.drawPath(continuousRoundedRect(QRectF(rect()), 8));
        const QColor color = (shown_ ? Palette::accent() : Palette::textMuted()).resolve(this);
        // Inside the 44 pt width the picture symbol takes 6 to 24 and the chevron 24 to 38.
        SymbolIcon::draw(p, QRectF(6, 0, 18, 30), "point.3.connected.trianglepath.dotted", 11,
                         color);
        SymbolIcon::draw(p, QRectF(24, 0, 14, 30), shown_ ? "chevron.up" : "chevron.down", 9,
                         color);
    }

  private:
    bool shown_ = false;
};

// The panel under the tiles: while it opens, the picture slides down from 14 pt above and fades
// in as the panel grows to its full height; closing runs the same way back.
class FlowPanel final : public QWidget {
  public:
    explicit FlowPanel(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
        // The content keeps its full height while the panel around it grows, so the picture is
        // uncovered and moved but never squeezed.
        content_->setFixedHeight(LiveStrip::kPanelHeight);
    }
    QWidget* content() const { return content_; }

    // 0 closed, 1 open; a spring may carry it a little past either end.
    void setOpening(qreal opening) {
        opening_ = opening;
        // A spring can overshoot, so height, offset and opacity use the clamped value, while
        // opening_ keeps the raw one as the start of the next run. At 0.5 the height is 161 * 0.5
        // = 80.5, rounded to 81.
        const qreal shown = std::clamp(opening, 0.0, 1.0);
        setFixedHeight(static_cast<int>(std::lround(LiveStrip::kPanelHeight * shown)));
        // At 0.003 the height is 161 * 0.003 = 0.48, which rounds to 0, so the panel is hidden
        // once there is nothing left to see.
        setVisible(shown > 0.003);
        // Called directly as well as from resizeEvent, because two close openings can round to the
        // same height and then no resize follows.
        placeContent();
        if (shown >= 1) {
            // Removing the effect deletes it and lets the open picture paint directly. The next
            // closing step finds none and makes a new one.
            content_->setGraphicsEffect(nullptr);
            return;
        }
        auto* fade = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect());
        if (!fade) {
            fade = new QGraphicsOpacityEffect(content_);
            content_->setGraphicsEffect(fade);
        }
        fade->setOpacity(shown);
    }
    qreal opening() const { return opening_; }

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        placeContent();
    }

  private:
    void placeContent() {
        const qreal shown = std::clamp(opening_, 0.0, 1.0);
        // The offset goes from -14 when closed to 0 when open; halfway it is -7.
        content_->setGeometry(0, static_cast<int>(std::lround(-14 * (1 - shown))), width(),
                              LiveStrip::kPanelHeight);
    }

    QWidget* content_;
    qreal opening_ = 0;
};

}  // namespace

LiveStripTile::LiveStripTile(QWidget* parent)
    : QWidget(parent), segment_{"", Palette::accent(), QString(), QString(), QString(), QString()} {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LiveStripTile::setSegment(const LiveStripSegment& segment) {
    // An equal segment leaves the figure, tooltip and accessible name alone and asks for no
    // repaint, so setInput can be called for every reading.
    if (segment == segment_) return;
    segment_ = segment;
    value_.setText(segment.value);
    setPlainToolTip(this, segment.help);
    // Reads as "Charger 45.0 W"; a segment without a unit, such as "Charger Off", gets no trailing
    // space.
    setAccessibleName(segment.label + QStringLiteral(" ") + segment.value +
                      (segment.unit.isEmpty() ? QString() : QStringLiteral(" ") + segment.unit));
    update();
}

QSize LiveStripTile::sizeHint() const {
    return {120, LiveStrip::kRowHeight};
}

QSize LiveStripTile::minimumSizeHint() const {
    return {60, LiveStrip::kRowHeight};
}

void LiveStripTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont label = labelFont();
    const QFont& number = Typography::number();
    // Centres the two lines as one block: label height, a 3 pt gap and number height are summed,
    // and half of what the tile has left goes above. Both baselines below are counted from this
    // top.
    const qreal top = (height() - (ExactText::ascent(label) + ExactText::descent(label) + 3 +
                                   ExactText::ascent(number) + ExactText::descent(number))) /
                      2;
    const qreal x = 12;
    const qreal width = this->width() - 24;
    const qreal labelBaseline = top + ExactText::ascent(label);
    SymbolIcon::draw(p,
                     QRectF(x, labelBaseline - ExactText::ascent(label), 13,
                            ExactText::ascent(label) + ExactText::descent(label)),
                     segment_.symbol, 10.5, segment_.color.resolve(this));
    p.setPen(Palette::textMuted().resolve(this));
    // The label starts 17 pt in, past the 13 pt symbol and a 4 pt gap, and loses the same 17 pt
    // from the width it may fill before it is cut with an ellipsis.
    ExactText::draw(p, QPointF(x + 17, labelBaseline), label,
                    QFontMetricsF(label).elidedText(segment_.label, Qt::ElideRight, width - 17));

    const qreal valueBaseline =
        labelBaseline + ExactText::descent(label) + 3 + ExactText::ascent(number);
    p.setPen(Palette::textPrimary().resolve(this));
    value_.draw(p, QPointF(x, valueBaseline), number,
                TrailingUnit{segment_.unit, unitFont(), Palette::textMuted().resolve(this), 3});
}

// Builds the row and the panel, then restores the stored choice. The segments start from no
// reading, so the tiles have text before the first setInput.
LiveStrip::LiveStrip(platform::defaults::UserDefaults& defaults, FlowPanelPlace flow,
                     QWidget* parent)
    : QWidget(parent),
      defaults_(defaults),
      flow_(std::move(flow)),
      segments_(liveSegments(std::nullopt, std::nullopt)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* row = new QWidget(this);
    row->setFixedHeight(kRowHeight);
    auto* tiles = new QHBoxLayout(row);
    tiles->setContentsMargins(0, 0, 10, 0);
    tiles->setSpacing(0);
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        // A divider goes before every tile but the first, which leaves none at the outer edges.
        // Dividers get no stretch while the tiles share the width equally.
        if (i > 0) tiles->addWidget(new StripDivider(Qt::Vertical, row));
        tiles_[i] = new LiveStripTile(row);
        tiles_[i]->setSegment(segments_[i]);
        tiles->addWidget(tiles_[i], 1);
    }
    auto* toggle = new FlowToggle(row);
    // Kept as a plain QWidget pointer because FlowToggle is private to this file; applyFlow casts
    // it back, so nothing else may be stored here. The same holds for panel_ and FlowPanel.
    toggle_ = toggle;
    toggle_->setObjectName(QStringLiteral("flowToggle"));
    tiles->addWidget(toggle_);
    connect(toggle, &QAbstractButton::clicked, this, [this] { toggleFlow(); });
    column->addWidget(row);

    auto* flowPanel = new FlowPanel(this);
    panel_ = flowPanel;
    panel_->setObjectName(QStringLiteral("flowPanel"));
    QWidget* content = flowPanel->content();
    auto* panel = new QVBoxLayout(content);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);
    panel->addWidget(new StripDivider(Qt::Horizontal, content));
    auto* holder = new QHBoxLayout;
    holder->setContentsMargins(16, 12, 16, 12);
    if (flow_.make) {
        picture_ = flow_.make();
        // The picture becomes a child of the panel's content, which then owns it and deletes it
        // with the strip.
        picture_->setParent(content);
        picture_->setMaximumWidth(760);
        holder->addWidget(picture_);
    } else {
        holder->addStretch(1);
    }
    panel->addLayout(holder, 1);
    column->addWidget(panel_);

    const auto stored = defaults_.boolean(model::PreferenceKey::dashboardShowsPowerFlow);
    // With no stored choice the panel starts closed.
    showsFlow_ = stored.value_or(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Must come last, since it uses the toggle, the panel and the picture made above. It places
    // the panel without an animation.
    applyFlow(false);
}

void LiveStrip::setInput(const OverviewInput& input) {
    segments_ = liveSegments(input.snapshot, input.decision);
    for (std::size_t i = 0; i < tiles_.size(); ++i) tiles_[i]->setSegment(segments_[i]);
}

void LiveStrip::setDashboardOnScreen(bool onScreen) {
    if (onScreen_ == onScreen) return;
    onScreen_ = onScreen;
    // The picture hears of a change only; whether it may run also depends on the panel being open,
    // which flowActive combines.
    if (picture_ && flow_.setActive) flow_.setActive(picture_, flowActive());
}

void LiveStrip::toggleFlow() {
    showsFlow_ = !showsFlow_;
    defaults_.set(model::PreferenceKey::dashboardShowsPowerFlow,
                  platform::defaults::Value::boolean(showsFlow_));
    applyFlow(true);
}

void LiveStrip::applyFlow(bool animate) {
    static_cast<FlowToggle*>(toggle_)->setShown(showsFlow_);
    // The collapsed picture takes no clicks and is skipped by screen readers.
    panel_->setAttribute(Qt::WA_TransparentForMouseEvents, !showsFlow_);
    panel_->setAccessibleName(showsFlow_ ? QStringLiteral("Live Current") : QString());
    // Told before the panel moves, so on closing the picture is made inactive at the start of the
    // slide, not at its end.
    if (picture_ && flow_.setActive) flow_.setActive(picture_, flowActive());
    auto* panel = static_cast<FlowPanel*>(panel_);
    const qreal target = showsFlow_ ? 1 : 0;
    if (animate) {
        // Starts from the panel's present opening, so a click in the middle of a run turns it
        // round without a jump.
        Motion::spring(this, "flowPanel", panel->opening(), target, kFlowSpring,
                       [this](qreal opening) { setPanelOpening(opening); });
    } else {
        // Start and end are both the target, so the panel has no way to travel.
        Motion::animate(this, "flowPanel", target, target, 0, QEasingCurve::Linear,
                        [this](qreal opening) { setPanelOpening(opening); });
    }
}

void LiveStrip::setPanelOpening(qreal opening) {
    static_cast<FlowPanel*>(panel_)->setOpening(opening);
    // setFixedHeight also sets the maximum height, so this reads the new height without waiting
    // for a layout pass. isHidden looks at the panel's own flag, which stays right while the whole
    // window isn't shown.
    panelHeight_ = panel_->isHidden() ? 0 : panel_->maximumHeight();
    updateGeometry();
}

QSize LiveStrip::sizeHint() const {
    // With the fixed vertical policy this height is the one the layout uses: 50 closed, 50 + 161 =
    // 211 open.
    return {900, kRowHeight + static_cast<int>(std::lround(panelHeight_))};
}

QSize LiveStrip::minimumSizeHint() const {
    return {400, kRowHeight + static_cast<int>(std::lround(panelHeight_))};
}

void LiveStrip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    cardSurface(p, this, QRectF(rect()), 16);
}

}  // namespace tw::dashboard

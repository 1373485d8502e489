#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"

#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/FiguresPace.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/PacedRelay.hpp"
#include "platform/qt/ReduceMotion.hpp"

namespace tw::dashboard {
namespace {

constexpr std::array<FlowNode, 3> kNodes = {FlowNode::charger, FlowNode::mac, FlowNode::battery};

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(color.alphaF() * alpha));
    return color;
}

QPen ribbonPen(const QBrush& brush, double width, Qt::PenCapStyle cap) {
    QPen pen(brush, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

std::size_t indexOf(FlowNode node) {
    return static_cast<std::size_t>(node);
}

// A thickness closer than this to the one on screen is not worth a repaint of the whole ribbon.
constexpr double kWidthStep = 0.05;

// The device pixels a stroke of `width` along `path` may touch, with a pixel to spare for the
// antialiased edge.
QRect strokeBox(const QRectF& bounds, double width) {
    const double pad = width / 2 + 2;
    return bounds.adjusted(-pad, -pad, pad, pad).toAlignedRect();
}

QRect strokeBox(const QPainterPath& path, double width) {
    return strokeBox(path.boundingRect(), width);
}

// Device pixels a point where `painter` draws: the screen's, or a larger picture's when the
// picture is rendered into one (the painter's own device is then the widget).
qreal deviceRatio(QPainter& painter) {
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device =
        engine && engine->paintDevice() ? engine->paintDevice() : painter.device();
    return device ? device->devicePixelRatioF() : 1.0;
}

}  // namespace

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

PowerFlowView::PowerFlowView(bool compact, platform::qt::ReduceMotion& reduceMotion,
                             FrameClock frameClock, QWidget* parent)
    : QWidget(parent),
      compact_(compact),
      reduceMotion_(reduceMotion),
      frameClock_(std::move(frameClock)),
      nodeValues_{design::RollingText(this, "chargerValue"), design::RollingText(this, "macValue"),
                  design::RollingText(this, "batteryValue")} {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    timer_.setInterval(kFrameIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &PowerFlowView::frame);
    connect(&reduceMotion_, &platform::qt::ReduceMotion::reduceMotionChanged, this, [this] {
        updateTimer();
        update();
    });
    setReading(reading_);
}

FlowGeometry PowerFlowView::geometry() const {
    return FlowGeometry::make(compact_, width(), height(), batteryLeft_);
}

void PowerFlowView::setReading(const FlowReading& reading) {
    // The model tells of every change, most of them elsewhere: the same reading draws nothing.
    if (hasReading_ && reading == reading_) return;
    hasReading_ = true;
    const bool fedBefore = batteryFeedsMac(ribbons_);
    reading_ = reading;
    ribbons_ = flowRibbons(reading.flow);
    targets_ = flowTargets(ribbons_);
    setAccessibleName(flowAccessibilityLabel(reading.flow));

    // A picture that is not on screen takes its places at once; one on screen glides there.
    const bool seen = isVisible();
    const int fadeMs = seen ? 400 : 0;
    const bool feeds = batteryFeedsMac(ribbons_);
    auto placeBattery = [this](qreal v) {
        batteryLeft_ = v;
        update();
    };
    if (!seen) {
        design::Motion::animate(this, "batteryLeft", batteryLeft_, feeds ? 1 : 0, 0,
                                QEasingCurve::Linear, placeBattery);
    } else if (feeds != fedBefore) {
        design::Motion::spring(this, "batteryLeft", batteryLeft_, feeds ? 1 : 0, kBatterySpring,
                               placeBattery);
    }
    for (FlowNode node : kNodes) {
        const auto face = nodeFace(node, reading_, ribbons_, compact_);
        nodeValues_[indexOf(node)].setText(face.value);
        const double target = face.active ? 1 : 0.7;
        double& opacity = nodeOpacity_[indexOf(node)];
        double& goal = nodeGoal_[indexOf(node)];
        if (target == goal && fadeMs > 0) continue;
        goal = target;
        const char* key = node == FlowNode::charger ? "charger"
                          : node == FlowNode::mac   ? "mac"
                                                    : "battery";
        design::Motion::animate(this, key, opacity, target, fadeMs, QEasingCurve::InOutQuad,
                                [this, &opacity](qreal v) {
                                    opacity = v;
                                    update();
                                });
    }
    updateTimer();
    update();
}

void PowerFlowView::setActive(bool active) {
    if (active == active_) return;
    active_ = active;
    updateTimer();
    update();
}

bool PowerFlowView::isAnimated() const {
    return active_ && !reduceMotion_.reduceMotion();
}

bool PowerFlowView::hasMotion() const {
    return !targets_.empty() || !clock_.bands().empty() || !stale_.isEmpty();
}

void PowerFlowView::updateTimer() {
    if (!shown_ || !isAnimated()) {
        timer_.stop();
        return;
    }
    const int interval = hasMotion() ? kFrameIntervalMs : kIdleFrameIntervalMs;
    // Setting the interval restarts a running timer: only on a change of pace.
    if (timer_.interval() != interval) timer_.setInterval(interval);
    if (!timer_.isActive()) timer_.start();
}

void PowerFlowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    updateTimer();
}

void PowerFlowView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    shown_ = false;
    updateTimer();
}

QSize PowerFlowView::sizeHint() const {
    return {compact_ ? 320 : 760, int(flowPictureHeight(compact_))};
}

QSize PowerFlowView::minimumSizeHint() const {
    const auto g = FlowGeometry::make(compact_, 0, 0, 0);
    return {int(2 * g.nodeWidth + 24), int(flowPictureHeight(compact_))};
}

void PowerFlowView::frame() {
    if (!isAnimated()) return;
    // The repaint advances the clock to this same time from the same state, so a copy advanced
    // here says what that frame will draw.
    const double now = frameClock_();
    PendingFrame next{now, clock_, {}, {}, geometry(), reading_};
    next.plan =
        ribbonPlan(targets_, reading_.pluggedIn, reading_.bypassed, compact_, &next.clock, now);
    settleWidths(next.plan);
    next.changing = changingRegion(next.plan, next.geometry);
    const QRegion changing = stale_ + next.changing;
    // The repaint draws this very frame: it takes the plan and the clock worked out here.
    const bool stilled = targets_.empty() && next.clock.bands().empty() && changing.isEmpty();
    if (changing.isEmpty()) {
        // Nothing to repaint: the frame counts as drawn, so the clock runs on without a paint.
        clock_ = std::move(next.clock);
        pending_.reset();
    } else {
        pending_ = std::move(next);
        update(changing);
    }
    // Nothing flows and the last ribbon has faded: no frame draws anything until a reading brings
    // a flow back, but the clock keeps ticking slowly, so the flow's return is no pause: its
    // ribbons appear without the reveal played again.
    if (stilled) updateTimer();
}

void PowerFlowView::settleWidths(RibbonPlan& plan) const {
    for (auto& band : plan.bands) {
        auto drawn = drawnBands_.find(band.route);
        if (drawn != drawnBands_.end() && std::abs(drawn->second.width - band.width) < kWidthStep)
            band.width = drawn->second.width;
    }
}

QRegion PowerFlowView::changingRegion(const RibbonPlan& plan, const FlowGeometry& g) const {
    QRegion region;
    for (const auto& band : plan.bands) {
        const auto curve = FlowCurve::of(band.route, g);
        const auto drawn = drawnBands_.find(band.route);
        const bool still = band.layerOpacity >= 1 && band.baseTo >= 1 &&
                           drawn != drawnBands_.end() &&
                           drawn->second == DrawnBand{band.width, band.baseTo, band.layerOpacity};
        if (!still) {
            region += strokeBox(curve.whole(), band.width);
            continue;
        }
        // A settled ribbon changes only under its glow and pulses.
        const auto line = curve.polyline();
        if (band.glow)
            region +=
                strokeBox(line.part(band.glow->from, band.glow->to).boundingRect(), band.width);
        for (const auto& pulse : band.pulses)
            region += strokeBox(line.part(pulse.from, pulse.to).boundingRect(), band.width);
    }
    // Bands that went away leave their last picture behind.
    for (const auto& [route, drawn] : drawnBands_) {
        const bool kept = std::any_of(plan.bands.begin(), plan.bands.end(),
                                      [&](const BandPlan& b) { return b.route == route; });
        if (!kept) region += strokeBox(FlowCurve::of(route, g).whole(), drawn.width);
    }
    return region & rect();
}

void PowerFlowView::setBackdrop(std::optional<design::Color> backdrop) {
    backdrop_ = std::move(backdrop);
    setAttribute(Qt::WA_TranslucentBackground, !backdrop_);
    setAttribute(Qt::WA_OpaquePaintEvent, backdrop_.has_value());
    update();
}

void PowerFlowView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // Looked up once: finding the appearance walks up the widget's parents.
    const auto appearance = design::appearanceOf(this);
    if (backdrop_) {
        const QColor surface = backdrop_->resolve(appearance);
        for (const QRect& r : event->region()) painter.fillRect(r, surface);
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const auto g = geometry();
    const QColor accent = design::Palette::accent().resolve(appearance);

    // Only animated frames advance the clock; a still picture reads no time. Being on screen
    // only decides whether frames tick: a picture drawn off screen (a grab) is drawn as it
    // would be seen.
    const bool animated = isAnimated();
    RibbonPlan plan;
    std::optional<QRegion> changing;
    if (animated && pending_ && pending_->geometry == g && pending_->reading == reading_) {
        clock_ = std::move(pending_->clock);
        plan = std::move(pending_->plan);
        changing = std::move(pending_->changing);
    } else {
        double now = 0;
        if (animated) now = pending_ ? pending_->time : frameClock_();
        plan = ribbonPlan(targets_, reading_.pluggedIn, reading_.bypassed, compact_,
                          animated ? &clock_ : nullptr, animated ? now : 0);
        settleWidths(plan);
    }
    pending_.reset();
    if (plan.bypassLine) {
        QPen pen = ribbonPen(withAlpha(design::Palette::textFaint().resolve(this), 0.7), 1.5,
                             Qt::RoundCap);
        // Qt measures dashes in pen widths: 0.1 on and 6 off, in points.
        pen.setDashPattern({0.1 / 1.5, 6 / 1.5});
        painter.strokePath(FlowCurve::of({FlowNode::charger, FlowNode::mac}, g).whole(), pen);
    }
    for (const auto& ribbon : plan.ribbons) {
        painter.strokePath(FlowCurve::of(ribbon.route, g).whole(),
                           ribbonPen(withAlpha(accent, 0.3), ribbon.width, Qt::RoundCap));
    }
    for (const auto& band : plan.bands) {
        if (band.layerOpacity >= 1) {
            paintBand(painter, band, g, accent, true);
            continue;
        }
        // A fading band is one layer: its strokes are composed at full strength first and the
        // whole then faded, so where a pulse crosses the base it does not show through twice.
        const qreal dpr = deviceRatio(painter);
        QImage layer(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        paintBand(layerPainter, band, g, accent, false);
        layerPainter.end();
        painter.setOpacity(band.layerOpacity);
        painter.drawImage(QPointF(0, 0), layer);
        painter.setOpacity(1);
    }
    for (FlowNode node : kNodes) drawNode(painter, node, g, event->region(), appearance);

    // What of this frame a later one must clear: the part of the old leftovers this repaint did
    // not cover, and what moves in this frame.
    drawnBands_.clear();
    if (animated) {
        stale_ =
            stale_.subtracted(event->region()) + (changing ? *changing : changingRegion(plan, g));
        for (const auto& band : plan.bands)
            drawnBands_[band.route] = {band.width, band.baseTo, band.layerOpacity};
    } else {
        stale_ = QRegion();
    }
}

void PowerFlowView::drawNode(QPainter& painter, FlowNode node, const FlowGeometry& g,
                             const QRegion& region, design::Appearance appearance) {
    const QPointF centre = nodeCenter(node, g);
    const QRectF rect(centre.x() - g.nodeWidth / 2, centre.y() - g.nodeHeight / 2, g.nodeWidth,
                      g.nodeHeight);
    // A frame that repaints only the pulses leaves the nodes they do not reach as they are.
    if (!region.intersects(rect.toAlignedRect().adjusted(-1, -1, 1, 1))) return;
    const qreal dpr = deviceRatio(painter);
    const auto& value = nodeValues_[indexOf(node)];
    if (value.rolling() || !PulseMask::landsOnWholePixels(painter, dpr)) {
        paintNode(painter, node, g);
        return;
    }
    // The pulses start and end under the nodes, so most frames repaint a corner of one: the node
    // is drawn from a picture of it (its text, icon and capsule laid out and rasterised once)
    // until what it shows, its fade, its place or the appearance changes. Each part is painted
    // onto a clear picture at the node's own opacity, so the copy composes as the parts would.
    NodePicture& picture = nodePictures_[indexOf(node)];
    const NodeFace face = nodeFace(node, reading_, ribbons_, compact_);
    const double opacity = nodeOpacity_[indexOf(node)];
    if (picture.image.isNull() || picture.face != face || picture.value != value.text() ||
        picture.opacity != opacity || picture.rect != rect || picture.appearance != appearance ||
        picture.dpr != dpr) {
        const QRectF box = rect.adjusted(-1, -1, 1, 1);
        const QPointF origin(std::floor(box.left() * dpr) / dpr, std::floor(box.top() * dpr) / dpr);
        picture.image = QImage(QSize(int(std::ceil((box.right() - origin.x()) * dpr)) + 1,
                                     int(std::ceil((box.bottom() - origin.y()) * dpr)) + 1),
                               QImage::Format_ARGB32_Premultiplied);
        picture.image.setDevicePixelRatio(dpr);
        picture.image.fill(Qt::transparent);
        QPainter imagePainter(&picture.image);
        imagePainter.setRenderHints(painter.renderHints());
        imagePainter.translate(-origin);
        paintNode(imagePainter, node, g);
        imagePainter.end();
        picture.origin = origin;
        picture.face = face;
        picture.value = value.text();
        picture.opacity = opacity;
        picture.rect = rect;
        picture.appearance = appearance;
        picture.dpr = dpr;
    }
    painter.drawImage(picture.origin, picture.image);
}

void PowerFlowView::paintBand(QPainter& painter, const BandPlan& band, const FlowGeometry& g,
                              const QColor& accent, bool cached) {
    const auto curve = FlowCurve::of(band.route, g);
    const QPen basePen = ribbonPen(withAlpha(accent, 0.13), band.width, Qt::RoundCap);
    const qreal dpr = deviceRatio(painter);
    if (cached && band.baseTo >= 1 && PulseMask::landsOnWholePixels(painter, dpr)) {
        // A whole base stays the same from frame to frame while the pulses run over it: stroked
        // once onto a clear image on whole device pixels and then copied. Its faint colour is
        // kept at 16 bits a channel, so that the copy lands as the stroke itself would.
        BaseImage& base = baseImages_[band.route];
        // A ribbon that kept its place and thickness since the last frame is worth a mask for
        // its pulses; one that moves with the gliding battery is stroked until it rests.
        const bool steady = !base.image.isNull() && base.width == band.width &&
                            base.curve == curve && base.dpr == dpr;
        if (!steady || base.accent != accent.rgba()) {
            const QRectF box = strokeBox(curve.whole(), band.width);
            const QPointF origin(std::floor(box.left() * dpr) / dpr,
                                 std::floor(box.top() * dpr) / dpr);
            base.image = QImage(QSize(int(std::ceil((box.right() - origin.x()) * dpr)) + 1,
                                      int(std::ceil((box.bottom() - origin.y()) * dpr)) + 1),
                                QImage::Format_RGBA64_Premultiplied);
            base.image.setDevicePixelRatio(dpr);
            base.image.fill(Qt::transparent);
            QPainter imagePainter(&base.image);
            imagePainter.setRenderHint(QPainter::Antialiasing);
            imagePainter.translate(-origin);
            imagePainter.strokePath(curve.whole(), basePen);
            imagePainter.end();
            base.origin = origin;
            base.width = band.width;
            base.curve = curve;
            base.accent = accent.rgba();
            base.dpr = dpr;
        }
        painter.drawImage(base.origin, base.image);
        if (steady && !base.pulses.fits(curve, band.width, dpr))
            base.pulses = PulseMask(curve, band.width, dpr);
        if (band.glow) strokeGradientSegment(painter, curve, *band.glow, band.width, accent);
        for (const auto& pulse : band.pulses) {
            if (steady)
                base.pulses.paint(painter, pulse, accent);
            else
                strokeGradientSegment(painter, curve, pulse, band.width, accent);
        }
        return;
    }
    if (band.baseTo > 0)
        painter.strokePath(band.baseTo < 1 ? curve.segment(0, band.baseTo) : curve.whole(),
                           basePen);
    if (band.glow) strokeGradientSegment(painter, curve, *band.glow, band.width, accent);
    for (const auto& pulse : band.pulses)
        strokeGradientSegment(painter, curve, pulse, band.width, accent);
}

void PowerFlowView::paintNode(QPainter& painter, FlowNode node, const FlowGeometry& g) {
    const auto face = nodeFace(node, reading_, ribbons_, compact_);
    const QPointF centre = nodeCenter(node, g);
    const QRectF rect(centre.x() - g.nodeWidth / 2, centre.y() - g.nodeHeight / 2, g.nodeWidth,
                      g.nodeHeight);
    const QColor accent =
        (face.active ? design::Palette::accent() : design::Palette::textFaint()).resolve(this);
    painter.save();
    painter.setOpacity(nodeOpacity_[indexOf(node)]);
    const qreal radius = g.nodeHeight / 2;
    painter.fillPath(design::continuousRoundedRect(rect, radius),
                     design::Palette::card().resolve(this));
    const QColor border = face.active ? withAlpha(design::Palette::accent().resolve(this), 0.35)
                                      : design::Palette::stroke().resolve(this);
    painter.strokePath(
        design::continuousRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5),
        QPen(border, 1));

    const double inset = compact_ ? 7 : 9;
    const double icon = compact_ ? 22 : 28;
    const QRectF iconBox(rect.left() + inset, centre.y() - icon / 2, icon, icon);
    painter.setPen(Qt::NoPen);
    painter.setBrush(design::Palette::fill().resolve(this));
    painter.drawEllipse(iconBox);
    design::SymbolIcon::draw(painter, iconBox, face.symbol, compact_ ? 11 : 13, accent);

    const double textLeft = iconBox.right() + (compact_ ? 6 : 8);
    const double textWidth = rect.right() - inset - textLeft;
    const QFont labelFont = design::Typography::font(design::Face::medium, compact_ ? 9.5 : 10.45);
    const QFont valueFont =
        design::Typography::font(design::Face::semibold, compact_ ? 10.925 : 12.35);
    const QFontMetricsF labelMetrics(labelFont);
    const QFontMetricsF valueMetrics(valueFont);
    const double textHeight = labelMetrics.height() + valueMetrics.height();
    const double top = centre.y() - textHeight / 2;
    painter.setPen(design::Palette::textMuted().resolve(this));
    painter.setFont(labelFont);
    painter.drawText(QRectF(textLeft, top, textWidth, labelMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     labelMetrics.elidedText(face.label, Qt::ElideRight, textWidth));
    painter.setPen((face.active ? design::Palette::textPrimary() : design::Palette::textMuted())
                       .resolve(this));
    // A rolling figure stays inside its capsule.
    painter.setClipPath(design::continuousRoundedRect(rect, radius), Qt::IntersectClip);
    nodeValues_[indexOf(node)].draw(
        painter, QRectF(textLeft, top + labelMetrics.height(), textWidth, valueMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, valueFont);
    painter.restore();
}

LivePowerFlow::LivePowerFlow(model::AppModel& model, bool compact,
                             platform::qt::ReduceMotion& reduceMotion, QWidget* parent)
    : LivePowerFlow(
          [&model]() {
              return flowReading(model.shownSnapshot(), model.shownDecision(),
                                 model.engine().effectiveSettings());
          },
          model.objectWillChange, compact, reduceMotion, steadySeconds, parent) {}

LivePowerFlow::LivePowerFlow(Read read, const platform::observe::Signal<>& changes, bool compact,
                             platform::qt::ReduceMotion& reduceMotion, FrameClock frameClock,
                             QWidget* parent)
    : QWidget(parent),
      read_(std::move(read)),
      view_(new PowerFlowView(compact, reduceMotion, std::move(frameClock), this)),
      relay_(new platform::qt::PacedRelay(changes, design::kFiguresPace, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(relay_, &platform::qt::PacedRelay::changed, this, &LivePowerFlow::refresh);
    refresh();
}

LivePowerFlow::~LivePowerFlow() = default;

void LivePowerFlow::refresh() {
    const auto reading = read_();
    if (reading) view_->setReading(*reading);
    // Only the first reading changes the picture's size: before it there is none.
    if (view_->isHidden() == reading.has_value()) {
        view_->setVisible(reading.has_value());
        updateGeometry();
    }
}

}  // namespace tw::dashboard

#include "Tidewarden/ui/dashboard/FocusTarget.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <cmath>

#include "Tidewarden/ui/dashboard/DashboardView.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

namespace {

// How far the outline's widget reaches past the stroke, so the glow has room.
constexpr int kReach = FocusTarget::kOutset + static_cast<int>(FocusTarget::kShadowBlur);

}  // namespace

FocusClock realTimeFocusClock() {
    return [](double seconds, std::function<void()> job) {
        // The application object is the context, not the card: the job outlives the card.
        QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000.0)),
                           QCoreApplication::instance(), std::move(job));
    };
}

FocusTarget::FocusTarget(QWidget* card, model::SettingAnchor anchor,
                         model::NavigationState& navigation, FocusClock clock)
    : QWidget(card->parentWidget()),
      card_(card),
      anchor_(anchor),
      navigation_(navigation),
      clock_(std::move(clock)),
      seen_(navigation.focus.get()) {
    card->setProperty(kSettingAnchorProperty, toQString(model::rawValue(anchor)));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    card->installEventFilter(this);
    QObject::connect(card, &QObject::destroyed, this, [this] {
        card_ = nullptr;
        deleteLater();
    });
    subscription_ = navigation.focus.subscribe(
        [this](const std::optional<model::SettingAnchor>& focus) { focusChanged(focus); });
    followCard();
    // A card that is already on screen when it gets its outline has appeared.
    if (card->isVisible() && seen_ == anchor_) light();
}

QRect FocusTarget::outlineRect() const {
    if (!card_) return {};
    return card_->geometry().adjusted(-kOutset, -kOutset, kOutset, kOutset);
}

bool FocusTarget::eventFilter(QObject* watched, QEvent* event) {
    if (watched == card_) {
        switch (event->type()) {
            case QEvent::Move:
            case QEvent::Resize:
            case QEvent::Hide:
                followCard();
                break;
            case QEvent::Show:
                followCard();
                // Appearing reads the request as it stands, so a card built by the same
                // "Show me" that set the focus still lights.
                seen_ = navigation_.focus.get();
                if (seen_ == anchor_) light();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FocusTarget::focusChanged(const std::optional<model::SettingAnchor>& focus) {
    if (focus == seen_) return;
    seen_ = focus;
    if (card_ && card_->isVisible() && focus == anchor_) light();
}

void FocusTarget::light() {
    lit_ = true;
    followCard();
    raise();
    design::Motion::animate(this, "glow", opacity_, 1.0, kLightMs, QEasingCurve::OutCubic,
                            [this](qreal value) { setOpacity(value); });
    // Fading and clearing happen whatever becomes of this card: the request is cleared by the
    // anchor it named, and only while it still names it.
    QPointer<FocusTarget> target(this);
    model::NavigationState* navigation = &navigation_;
    const model::SettingAnchor anchor = anchor_;
    clock_(kHoldSeconds, [target, navigation, anchor] {
        if (target) target->fade();
        if (navigation->focus.get() == anchor) navigation->focus.set(std::nullopt);
    });
}

void FocusTarget::fade() {
    lit_ = false;
    design::Motion::animate(this, "glow", opacity_, 0.0, kFadeMs, QEasingCurve::OutCubic,
                            [this](qreal value) { setOpacity(value); });
}

void FocusTarget::followCard() {
    if (!card_) return;
    setGeometry(card_->geometry().adjusted(-kReach, -kReach, kReach, kReach));
    setVisible(!card_->isHidden());
}

void FocusTarget::setOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void FocusTarget::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0.0 || !card_) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity_);
    const QColor accent = design::Palette::accent().resolve(this);
    const QRectF outline = QRectF(rect()).adjusted(kReach - kOutset, kReach - kOutset,
                                                   -(kReach - kOutset), -(kReach - kOutset));

    // The glow: the accent at 45 % fading out over the blur radius on both sides of the stroke.
    p.setBrush(Qt::NoBrush);
    const int steps = static_cast<int>(kShadowBlur);
    for (int i = steps; i >= 1; --i) {
        const qreal falloff = 1.0 - static_cast<qreal>(i) / (kShadowBlur + 1);
        QColor glow = accent;
        glow.setAlphaF(static_cast<float>(kShadowOpacity * falloff * falloff * 0.35));
        p.setPen(QPen(glow, 2.0 * i));
        p.drawPath(design::continuousRoundedRect(outline, kCornerRadius));
    }

    // The outline itself, stroked inside its border.
    const qreal half = kLineWidth / 2;
    p.setPen(QPen(accent, kLineWidth));
    p.drawPath(design::continuousRoundedRect(outline.adjusted(half, half, -half, -half),
                                             kCornerRadius - half));
}

}  // namespace tw::dashboard

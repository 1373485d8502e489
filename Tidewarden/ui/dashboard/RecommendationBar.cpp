/*
 * Builds a one-row suggestion card and keeps it in step with the model. The constructor makes the
 * widgets once; sync() then fills them from a fixed table and runs again whenever the relay
 * reports a change. shown_ is the state the methods share: sync() alone sets it, and the button
 * handlers do nothing while it is empty. A dismissal goes to the model only, so the bar itself
 * changes at a later sync().
 */
#include "Tidewarden/ui/dashboard/RecommendationBar.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/model/notices/RecommendationTexts.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

namespace {

using core::Recommendation;
using design::Tone;

// Looks up the words and the anchor in the model, so a table entry spells out only symbol and
// tone. The row holds string views: the characters behind them must live as long as the static
// table does.
RecommendationBarRow row(Recommendation recommendation, std::string_view symbol, Tone tone) {
    const model::RecommendationText& text = model::recommendationText(recommendation);
    return {recommendation, symbol, tone, text.title, text.text, model::anchor(recommendation)};
}

}  // namespace

const std::array<RecommendationBarRow, core::kAllRecommendations.size()>&
recommendationBarContent() {
    static const std::array<RecommendationBarRow, core::kAllRecommendations.size()> content = {{
        row(Recommendation::heatProtection, "thermometer.sun.fill", Tone::warning),
        row(Recommendation::chargeLimit, "battery.75percent", Tone::success),
        row(Recommendation::automaticDischarge, "arrow.down.to.line", Tone::processing),
        row(Recommendation::sailing, "sailboat.fill", Tone::info),
        row(Recommendation::calibration, "dial.medium.fill", Tone::neutral),
    }};
    return content;
}

const RecommendationBarRow& recommendationBarRow(Recommendation recommendation) {
    // The enumerator's value is the index, so the rows above must stand in the order of those
    // values. at() throws for a value past the end, but two swapped rows would go unnoticed and
    // show one suggestion's words for another.
    return recommendationBarContent().at(static_cast<std::size_t>(recommendation));
}

DismissButton::DismissButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(kSide, kSide);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches the cross, while a mouse click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("Dismiss"));
    // The 30 days are only words here: dismiss() passes no duration, so this text has to follow
    // the model's period.
    design::setPlainToolTip(this, QStringLiteral("Hide this suggestion for 30 days"));
}

void DismissButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown()) p.setOpacity(0.6);
    design::SymbolIcon::draw(p, QRectF(rect()), "xmark", 10,
                             design::Palette::textMuted().resolve(this));
}

RecommendationBar::RecommendationBar(Dependencies dependencies, bool compact, QWidget* parent)
    : QWidget(parent), deps_(dependencies), compact_(compact) {
    auto* rowLayout = new QHBoxLayout(this);
    const int vertical = compact ? 8 : 9;
    rowLayout->setContentsMargins(12, vertical, 12, vertical);
    rowLayout->setSpacing(10);

    // Symbol and tone are placeholders; sync() sets both whenever there is a suggestion.
    tile_ =
        new design::IconTile("battery.75percent", Tone::success, compact ? 22 : 24, false, this);
    rowLayout->addWidget(tile_, 0, Qt::AlignVCenter);

    texts_ = new QWidget(this);
    texts_->setObjectName(QStringLiteral("textBlock"));
    auto* column = new QVBoxLayout(texts_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    // The title is what the bar asks of the user, so it is never cut: in the panel's narrow
    // column it wraps beside "Show me" and the bar grows.
    title_ =
        new design::WrappedText(QString(), design::Typography::font(design::Face::semibold, 11.875),
                                design::Palette::textPrimary(), texts_);
    title_->setObjectName(QStringLiteral("titleText"));
    column->addWidget(title_);
    // In the compact layout reason_ stays null, so code that uses it has to test it first, as
    // sync() does.
    if (!compact) {
        reason_ = new design::TextLine(QString(), design::Typography::caption(),
                                       design::Palette::textMuted(), texts_);
        reason_->setObjectName(QStringLiteral("reasonLine"));
        column->addWidget(reason_);
    }
    // The texts give way to the buttons: the title wraps and the reason is cut at its end rather
    // than pushing them out of the card.
    texts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts_->setMinimumWidth(0);
    // The only item with a stretch, so the texts get the width the tile and the buttons leave
    // over.
    rowLayout->addWidget(texts_, 1, Qt::AlignVCenter);
    // Comes on top of the layout's own spacing of 10, which puts 18 between the texts and "Show
    // me".
    rowLayout->addSpacing(8);

    showMe_ = new design::BrimButton(QStringLiteral("Show me"),
                                     {design::BrimButtonKind::primary, true, false}, this);
    showMe_->setObjectName(QStringLiteral("showMeButton"));
    rowLayout->addWidget(showMe_, 0, Qt::AlignVCenter);
    dismiss_ = new DismissButton(this);
    dismiss_->setObjectName(QStringLiteral("dismissButton"));
    rowLayout->addWidget(dismiss_, 0, Qt::AlignVCenter);

    QObject::connect(showMe_, &QAbstractButton::clicked, this, [this] { showMe(); });
    QObject::connect(dismiss_, &QAbstractButton::clicked, this, [this] { dismiss(); });

    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The title wraps, so the height the bar needs depends on the width it is given.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    relay_ = new platform::qt::ChangeRelay(deps_.model.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    // Fills the bar at once rather than at the model's next change. It has to come after the
    // widgets it writes to have been made.
    sync();
}

RecommendationBar::~RecommendationBar() = default;

void RecommendationBar::sync() {
    shown_ = deps_.model.advice().recommendation.get();
    if (!shown_) {
        // Hidden, the bar takes no room in its host's column, spacing included.
        hide();
        return;
    }
    const RecommendationBarRow& content = recommendationBarRow(*shown_);
    tile_->setSymbol(std::string(content.symbol));
    tile_->setTone(content.tone);
    title_->setPlainText(toQString(content.title));
    if (reason_) reason_->setPlainText(toQString(content.reason));
    design::setPlainToolTip(texts_, toQString(content.reason));
    // Before its host has taken it, showing it would open it as a window of its own; the host's
    // layout shows it then, unless it was hidden.
    if (parentWidget()) show();
}

void RecommendationBar::showMe() {
    if (!shown_) return;
    // Copied out first, so the focus goes to the setting of the suggestion that was clicked even
    // if shown_ changes during the calls below.
    const model::SettingAnchor anchor = recommendationBarRow(*shown_).anchor;
    deps_.navigation.dashboardSection.set(model::DashboardSection::charging);
    deps_.router.presentDashboard(model::DashboardSection::charging);
    deps_.navigation.focus.set(anchor);
}

void RecommendationBar::dismiss() {
    if (!shown_) return;
    deps_.model.advice().dismissRecommendation(*shown_);
}

void RecommendationBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    design::cardSurface(p, this, QRectF(rect()), compact_ ? 14 : 16);
}

}  // namespace tw::dashboard

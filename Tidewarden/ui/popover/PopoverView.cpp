/*
 * Builds the menu-bar panel's widgets once, in the constructor, and afterwards writes new values
 * into them. Two relays on the model's change signal drive that: one runs syncStatus for the pill,
 * the bar's limit, the explanation and the section cards, the paced one runs syncFigures for the
 * level, the time and the tiles. A drag on the bar goes to setDraft, which changes just the limit
 * label, while a committed limit goes to the model and comes back through syncStatus. sizeHint
 * reports the height of the whole content, and applyCap fixes a smaller one when the shared layout
 * sets a maximum.
 */
#include "Tidewarden/ui/popover/PopoverView.hpp"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/present/HealthText.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/present/StatusEmphasis.hpp"
#include "Tidewarden/ui/design/CappedText.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/FiguresPace.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/popover/FooterButton.hpp"
#include "Tidewarden/ui/popover/PopoverTexts.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/PacedRelay.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::popover {

using platform::qt::toQString;

namespace {

using design::Face;
using design::Palette;
using design::TextLine;
using design::Typography;

// Padding and spacing also enter the sums in sizeHint, so a margin changed in the constructor has
// to be changed there too.
constexpr int kPadding = 12;
constexpr int kSpacing = 10;
constexpr qreal kCornerRadius = design::kPopoverCornerRadius;

// Lists the states without a dot, so a state added to the variant later gets one unless it is
// named here.
bool pillHasDot(const core::ChargeStatus& status) {
    using S = core::ChargeStatus;
    return !std::holds_alternative<S::Holding>(status.value) &&
           !std::holds_alternative<S::Sailing>(status.value) &&
           !std::holds_alternative<S::OnBattery>(status.value);
}

// A plate in the card surface with its content padded inside.
QWidget* card(QWidget* body, int horizontal, int vertical) {
    // The plate has no parent until the caller adds it to a layout. It becomes the parent of the
    // body, so deleting the plate deletes the body with it; syncSections relies on that.
    auto* plate = new design::CardPlate(14);
    auto* layout = new QVBoxLayout(plate);
    layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    layout->addWidget(body);
    return plate;
}

// One of the three tiles under the limit: icon, value and label, on the page colour.
class Tile final : public QWidget {
  public:
    // `value` is an output: the tile writes its value label into the caller's pointer, so the view
    // can set text and colour later. The label stays a child of the tile and must not be deleted
    // through that pointer.
    Tile(std::string symbol, design::Tone tone, const QString& label, TextLine*& value) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(4, 8, 4, 8);
        layout->setSpacing(4);
        auto* icon = new design::IconTile(std::move(symbol), tone, 18, false);
        layout->addWidget(icon, 0, Qt::AlignHCenter);
        value = new TextLine(QString(), Typography::number(), Palette::textPrimary());
        value->setAlignment(Qt::AlignHCenter);
        layout->addWidget(value);
        auto* caption =
            new TextLine(label, Typography::font(Face::medium, 10.45), Palette::textMuted());
        caption->setAlignment(Qt::AlignHCenter);
        layout->addWidget(caption);
        // Expanding sideways lets the tiles take up the whole width of the row.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The colour is resolved against this widget on each paint instead of being stored.
        p.fillPath(design::continuousRoundedRect(rect(), 10), Palette::background().resolve(this));
    }
};

}  // namespace

PopoverView::PopoverView(Dependencies dependencies, Places places, QWidget* parent)
    : QWidget(parent), deps_(std::move(dependencies)), places_(std::move(places)) {
    // Only the width is fixed here; applyCap decides about the height.
    setFixedWidth(kWidth);
    // paintEvent fills a rounded shape, and the corners outside it have to stay clear.
    setAttribute(Qt::WA_TranslucentBackground);

    // The content's scroll area reaches the trailing edge, so its bar runs inside the padding;
    // the header and the footer keep the padding themselves.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, 0, kPadding);
    column->setSpacing(kSpacing);
    header_ = makeHeader();
    column->addWidget(header_);

    content_ = new QWidget;
    auto* contentLayout = new QVBoxLayout(content_);
    contentLayout->setSpacing(kSpacing);
    for (const auto& place : {places_.notices, places_.recommendationBar}) {
        // An empty factory, or one that returns null, adds nothing, so no empty gap is left above
        // the limit card.
        if (!place) continue;
        if (auto widget = place()) contentLayout->addWidget(widget.release());
    }
    // makeLimitCard also sets the label, bar and tile pointers that the sync methods use without a
    // null check, so it has to run before sync().
    contentLayout->addWidget(card(makeLimitCard(), 14, 14));
    // The section cards get a layout of their own, so syncSections can take them out and append
    // them in a new order without touching the cards above, and shownSections finds nothing else
    // in it.
    sectionsLayout_ = new QVBoxLayout;
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    sectionsLayout_->setSpacing(kSpacing);
    contentLayout->addLayout(sectionsLayout_);

    // Only the content scrolls, and only while the panel caps the height.
    scroll_ = new QScrollArea;
    // setWidget takes ownership of the content and turns its autoFillBackground on, so the call
    // that turns it off has to come after this one.
    scroll_->setWidget(content_);
    content_->installEventFilter(this);
    // The scroll area fills its content's background, and a content that fills with a clear
    // brush wipes what the popover painted under it: the gaps between the cards showed through
    // the panel (black where the desktop has no compositor). It fills nothing, so the popover's
    // own background shows there.
    content_->setAutoFillBackground(false);
    // Makes the content as wide as the viewport; otherwise it would stay at its own size.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar keeps its place even when nothing scrolls, so the cards are as wide capped as not.
    scrollBar_ = design::keepScrollBarPlace(scroll_);
    // The bar's width and this margin together make up the padding: a bar of 8 leaves a margin of
    // 4, and the cards end 12 from the edge like the header and footer. A bar wider than the
    // padding gives 0 instead of a negative margin.
    contentLayout->setContentsMargins(0, 0, std::max(0, kPadding - scrollBar_), 0);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // The stretch gives the scroll area the height that is left, so under a cap it shrinks while
    // the header and footer keep their size.
    column->addWidget(scroll_, 1);

    footer_ = makeFooter();
    column->addWidget(footer_);

    // The relays are connected after the widgets exist, because their slots write straight into
    // them.
    relay_ = std::make_unique<platform::qt::ChangeRelay>(deps_.model.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this, &PopoverView::syncStatus);
    // Listens to the same signal as the relay above, but paced, so a fast run of readings does not
    // redraw the figures each time while status changes still come through promptly.
    figuresRelay_ = std::make_unique<platform::qt::PacedRelay>(deps_.model.objectWillChange,
                                                               design::kFiguresPace);
    connect(figuresRelay_.get(), &platform::qt::PacedRelay::changed, this,
            &PopoverView::syncFigures);
    connect(&design::PopoverLayout::shared(), &design::PopoverLayout::changed, this,
            &PopoverView::applyCap);
    // The relays report later changes, so the first values are written here. applyCap likewise
    // picks up a cap that was set before this view existed.
    sync();
    applyCap();
}

// Defined here because the header only forward-declares the relay classes, and unique_ptr needs
// the complete types to delete them.
PopoverView::~PopoverView() = default;

QWidget* PopoverView::makeHeader() {
    auto* header = new QWidget;
    // syncStatus casts the header's layout back to QHBoxLayout without a check, so the type must
    // change in both places.
    auto* row = new QHBoxLayout(header);
    // The outer column has no right margin, so the header adds kPadding itself; the footer does
    // the same.
    row->setContentsMargins(6, 4, 6 + kPadding, 0);
    row->setSpacing(8);
    row->addWidget(new design::IconTile("bolt.fill", design::Tone::primary, 24, true));
    row->addWidget(new TextLine(QStringLiteral("Tidewarden"),
                                Typography::font(Face::semibold, 12.825), Palette::textPrimary()));
    // syncStatus appends the pill after this stretch, which keeps it at the right end.
    row->addStretch(1);
    return header;
}

QWidget* PopoverView::makeLimitCard() {
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* limitRow = new QHBoxLayout;
    limitRow->setSpacing(10);
    level_ = new TextLine(QString(), Typography::number(), Palette::textPrimary());
    level_->setObjectName(QStringLiteral("popoverLevel"));
    // A short text such as the dash cannot make the label narrower than this, which would move the
    // bar's left edge.
    level_->setMinimumWidth(34);
    limitRow->addWidget(level_);
    design::ChargeBar::Fields fields;
    // The bounds are read from the settings' own range, so the bar follows if that range changes.
    fields.lower = core::ChargeSettings::limitRange.lowerBound;
    fields.upper = core::ChargeSettings::limitRange.upperBound;
    fields.interactive = true;
    fields.barHeight = 10;
    bar_ = new design::ChargeBar(fields);
    bar_->setObjectName(QStringLiteral("popoverChargeBar"));
    limitRow->addWidget(bar_, 1);
    limitLabel_ =
        new TextLine(QString(), Typography::font(Face::medium, 11.4), Palette::textMuted());
    limitLabel_->setObjectName(QStringLiteral("popoverLimitLabel"));
    limitRow->addWidget(limitLabel_);
    layout->addLayout(limitRow);
    // The bar reports every step of a drag and an empty draft when it ends.
    connect(bar_, &design::ChargeBar::drafted, this, &PopoverView::setDraft);
    connect(bar_, &design::ChargeBar::limitChanged, this, &PopoverView::commitLimit);

    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(8);
    // Two lines at most and always two lines high, so a longer sentence never moves the tiles.
    explanation_ = new design::CappedText(QString(), Typography::font(Face::regular, 11.4),
                                          Palette::textMuted(), 2);
    // The explanation takes the width that the time text leaves free.
    statusLine->addWidget(explanation_, 1);
    time_ = new TextLine(QString(), Typography::font(Face::medium, 10.925), Palette::textMuted());
    time_->setObjectName(QStringLiteral("timeLabel"));
    // On the first line's baseline, beside the explanation.
    statusLine->addWidget(time_, 0, Qt::AlignTop);
    layout->addLayout(statusLine);

    // One parent widget for the three tiles, so syncFigures can hide them together.
    tiles_ = new QWidget;
    tiles_->setObjectName(QStringLiteral("tilesRow"));
    auto* tiles = new QHBoxLayout(tiles_);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(6);
    // The constructors fill temperature_, load_ and health_ through their last argument.
    tiles->addWidget(new Tile("thermometer.medium", design::Tone::warning,
                              QStringLiteral("Temperature"), temperature_));
    tiles->addWidget(
        new Tile("laptopcomputer", design::Tone::info, QStringLiteral("Mac uses"), load_));
    tiles->addWidget(
        new Tile("heart.fill", design::Tone::danger, QStringLiteral("Health"), health_));
    layout->addWidget(tiles_);
    return body;
}

QWidget* PopoverView::makeFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, kPadding, 0);
    row->setSpacing(8);
    auto* dashboard = new FooterButton(QStringLiteral("Dashboard"), "square.grid.2x2");
    auto* settings = new FooterButton(QStringLiteral("Settings"), "gearshape");
    auto* power = new FooterButton("power");
    power->setToolTip(QStringLiteral("Quit Tidewarden"));
    // This button shows just a symbol, so the tooltip and the accessible name are where its
    // purpose is put into words.
    power->setAccessibleName(QStringLiteral("Quit Tidewarden"));
    dashboard_ = dashboard;
    dashboard_->setObjectName(QStringLiteral("dashboardButton"));
    settings_ = settings;
    settings_->setObjectName(QStringLiteral("settingsButton"));
    quit_ = power;
    quit_->setObjectName(QStringLiteral("quitButton"));
    // Equal stretch shares the spare width between the two text buttons, while the power button
    // gets no stretch.
    row->addWidget(dashboard, 1);
    row->addWidget(settings, 1);
    row->addWidget(power);
    connect(dashboard, &QAbstractButton::clicked, this,
            [this] { deps_.router.presentDashboard(std::nullopt); });
    connect(settings, &QAbstractButton::clicked, this,
            [this] { deps_.router.presentDashboard(model::DashboardSection::general); });
    connect(power, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a quit handler the click does nothing.
        if (deps_.quit) deps_.quit();
    });
    return footer;
}

void PopoverView::sync() {
    syncStatus();
    syncFigures();
}

void PopoverView::syncStatus() {
    auto& engine = deps_.model.engine();
    const auto& decision = deps_.model.shownDecision();
    const auto& settings = engine.settings().get();
    // Empty until there is a decision; then the pill is removed, the explanation becomes a space
    // and the tone is the one statusEmphasis gives for no status.
    const std::optional<core::ChargeStatus> status =
        decision ? std::optional<core::ChargeStatus>(decision->status) : std::nullopt;

    // The pill: rebuilt only when what it shows changes, since its dot is fixed at creation.
    auto* headerRow = static_cast<QHBoxLayout*>(header_->layout());
    if (status) {
        const QString title = toQString(model::shortTitle(*status));
        const bool dot = pillHasDot(*status);
        if (!pill_ || pill_->text() != title || pill_->property("dot").toBool() != dot) {
            // Deleting a widget also takes it out of its layout, so the header row never holds two
            // pills; on the first run the pointer is null and this does nothing.
            delete pill_;
            pill_ =
                new design::StatusPill(title, design::Tone(present::statusEmphasis(status)), dot);
            pill_->setObjectName(QStringLiteral("popoverStatusPill"));
            // Remembers on the pill which dot it was built with, for the comparison on the next
            // call.
            pill_->setProperty("dot", dot);
            headerRow->addWidget(pill_);
        } else {
            // The tone can change while the title and dot stay the same, so it is set on the
            // existing pill.
            pill_->setTone(design::Tone(present::statusEmphasis(status)));
        }
    } else if (pill_) {
        delete pill_;
        // The next call tests this pointer, so it must not keep pointing at the deleted pill.
        pill_ = nullptr;
    }

    {
        // These values come from the engine. Without the block, a signal from a setter could run
        // commitLimit and send the engine its own limit back. The scope ends the block right
        // after, so the user's drags are heard again.
        const QSignalBlocker block(bar_);
        bar_->setLimit(present::shownLimit(settings));
        bar_->setSailingFloor(rechargeLevel(settings));
        bar_->setTone(design::Tone(present::statusEmphasis(status)));
    }
    // Passes the current draft back in to refresh the label against a limit that may have changed.
    // With a drag at 85, a limit going from 80 to 90 leaves "Limit 85%" in place; without a drag
    // the label changes to 90.
    setDraft(draft_);
    explanation_->setPlainText(status ? toQString(model::explanation(*status, settings))
                                      : QStringLiteral(" "));
    syncSections();
}

void PopoverView::syncFigures() {
    auto& engine = deps_.model.engine();
    const auto& snapshot = deps_.model.shownSnapshot();
    const auto& decision = deps_.model.shownDecision();
    const auto& settings = engine.settings().get();
    const std::optional<core::ChargeStatus> status =
        decision ? std::optional<core::ChargeStatus>(decision->status) : std::nullopt;

    // The text and the bar's fill below use the same reading and settings, so they describe the
    // same level.
    level_->setPlainText(toQString(levelText(snapshot, settings)));
    {
        const QSignalBlocker block(bar_);
        bar_->setPercent(barPercent(snapshot, settings));
    }
    time_->setPlainText(toQString(timeText(snapshot, decision)));

    // Without a reading the tiles keep their old texts while hidden; the next reading overwrites
    // them in this same call.
    tiles_->setVisible(snapshot.has_value());
    if (snapshot) {
        const auto t = tiles(*snapshot, status, settings);
        temperature_->setPlainText(toQString(t.temperature));
        // Set on both outcomes, so the colour returns to normal once the temperature is no longer
        // warm.
        temperature_->setColor(t.warm ? design::Tone(design::Tone::warning).foreground()
                                      : Palette::textPrimary());
        load_->setPlainText(toQString(t.systemLoad));
        health_->setPlainText(
            toQString(present::healthText(*snapshot, deps_.model.preferences.get().healthSource)));
    }
}

void PopoverView::syncSections() {
    const auto& wanted = deps_.model.preferences.get().popoverWidgets;
    // Model changes are frequent and mostly leave the sections alone, so an unchanged list ends
    // here without touching the layout.
    if (wanted == sectionOrder_) return;
    // Cards are kept by section, so a section's own state survives a reorder.
    for (auto& [widget, cardWidget] : sectionCards_) sectionsLayout_->removeWidget(cardWidget);
    std::map<model::PopoverWidget, QWidget*> kept;
    for (auto widget : wanted) {
        // A section listed twice gets one card, at its first place.
        if (kept.contains(widget)) continue;
        QWidget* cardWidget = nullptr;
        if (auto it = sectionCards_.find(widget); it != sectionCards_.end()) {
            cardWidget = it->second;
            // Moving the entry to `kept` saves the card from the delete loop below. If the cards
            // are A and B and the wanted list is B, C, B, then B is moved, C is built, the second
            // B is skipped and A is deleted.
            sectionCards_.erase(it);
        } else if (auto f = places_.sections.find(widget);
                   f != places_.sections.end() && f->second) {
            // A factory may return null; the section then gets no card.
            if (auto body = f->second()) cardWidget = card(body.release(), 14, 12);
        }
        if (!cardWidget) continue;
        kept[widget] = cardWidget;
        sectionsLayout_->addWidget(cardWidget);
        // The card is already a child of content_ through the layout, so this cannot open it as a
        // separate window.
        cardWidget->show();
    }
    // What is left in the old map is no longer wanted. A section removed here and chosen again
    // later is built anew, without its earlier state.
    for (auto& [widget, cardWidget] : sectionCards_) delete cardWidget;
    sectionCards_ = std::move(kept);
    // Stores the list as it was asked for, with duplicates and sections that got no card, so the
    // comparison at the top matches next time.
    sectionOrder_ = wanted;
    updateGeometry();
}

// Reads the order from the layout, because the map is sorted by its key and not by position on
// screen.
std::vector<model::PopoverWidget> PopoverView::shownSections() const {
    std::vector<model::PopoverWidget> shown;
    for (int i = 0; i < sectionsLayout_->count(); ++i) {
        auto* w = sectionsLayout_->itemAt(i)->widget();
        for (const auto& [widget, cardWidget] : sectionCards_)
            if (cardWidget == w) shown.push_back(widget);
    }
    return shown;
}

// Called by the bar during a drag and by syncStatus after a model change. A draft of 85 over a
// limit of 80 shows 85 in the accent colour; an empty draft shows 80 in the muted one.
void PopoverView::setDraft(std::optional<int> draft) {
    draft_ = draft;
    const int limit = present::shownLimit(deps_.model.engine().settings().get());
    limitLabel_->setPlainText(toQString(popover::limitLabel(draft_, limit)));
    limitLabel_->setColor(draft_ ? Palette::accent() : Palette::textMuted());
}

// Writes nothing to the bar or the label itself; syncStatus does that once the model reports the
// change.
void PopoverView::commitLimit(int limit) {
    // The model outlives every view; the new limit comes back through the engine's settings.
    platform::async::spawn(deps_.mainActor, deps_.model.chargeActions().applyChargeLimit(limit));
}

// Answers whether a cap is set, without comparing it with the height of the content.
bool PopoverView::scrolls() const {
    return design::PopoverLayout::shared().maxHeight().has_value();
}

void PopoverView::applyCap() {
    const auto cap = design::PopoverLayout::shared().maxHeight();
    if (cap) {
        // The cast drops the fraction, so the panel stays within the cap: 612.7 becomes 612.
        setFixedHeight(static_cast<int>(*cap));
    } else {
        // setFixedHeight sets both the minimum and the maximum, so both have to be released; the
        // fixed width is not affected.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
    updateGeometry();
}

QSize PopoverView::sizeHint() const {
    // The whole content at its ideal height: the scroll area would report only its viewport.
    // Wrapped texts (a notice's message) are as high as the popover's width makes them.
    const QLayout* layout = content_->layout();
    // This is the width the content really gets: with a bar of 8 it is 360 - 12 - 8 = 340. The
    // layout takes its own right margin from that, so the margin must not be subtracted here as
    // well.
    const int contentHeight = layout->hasHeightForWidth()
                                  ? layout->totalHeightForWidth(kWidth - kPadding - scrollBar_)
                                  : content_->sizeHint().height();
    // Mirrors the outer column: padding above and below, and a gap on either side of the content.
    // A header of 30, content of 400 and footer of 36 give 24 + 30 + 10 + 400 + 10 + 36 = 510.
    const int height = 2 * kPadding + header_->sizeHint().height() + kSpacing + contentHeight +
                       kSpacing + footer_->sizeHint().height();
    return {kWidth, height};
}

bool PopoverView::eventFilter(QObject* watched, QEvent* event) {
    // The content lays itself out again when a card comes or goes (a banner dismissed, a notice
    // arriving), but inside the scroll area that never reaches the panel: the panel kept its old
    // height, with the cards stretched into the gap, until it was opened again. The popover's
    // own size hint is the whole content's, so the panel is told that it changed.
    if (watched == content_ && event->type() == QEvent::LayoutRequest) updateGeometry();
    // The event is only observed; the base class lets it go on to the content, which still needs
    // it for its own layout.
    return QWidget::eventFilter(watched, event);
}

void PopoverView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const auto shape = design::continuousRoundedRect(QRectF(rect()), kCornerRadius);
    p.fillPath(shape, Palette::background().resolve(this));
    p.setPen(QPen(Palette::cardBorder().resolve(this), 0.5));
    // The inset is half the pen's width, so the whole stroke falls inside the widget instead of
    // being cut in half at its edge.
    p.drawPath(design::continuousRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25),
                                             kCornerRadius));
}

}  // namespace tw::popover

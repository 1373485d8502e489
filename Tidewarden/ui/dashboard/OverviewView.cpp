/*
 * Builds the page once, in the constructor, and afterwards only feeds values into it. The
 * constructor goes down through `pageColumn` to the header, charge and live rows, and each of
 * these keeps pointers to the widgets that later updates need. `setInput` passes one state to the
 * header controls, the strip and the cards, while `setLiveCharts` feeds the charts separately. The
 * chart window lives in the stored preference: `window` reads it back each time, and `pickWindow`
 * writes it before updating the picker and the charts. Button clicks leave through the functions
 * in `actions_`, and visibility changes through `onShownChanged`.
 */
#include "Tidewarden/ui/dashboard/OverviewView.hpp"

#include <QHBoxLayout>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/charging/ChargeActions.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/model/prefs/PreferenceKeys.hpp"
#include "Tidewarden/present/StatusEmphasis.hpp"
#include "Tidewarden/ui/dashboard/CalibrationCard.hpp"
#include "Tidewarden/ui/dashboard/ChargeControlCard.hpp"
#include "Tidewarden/ui/dashboard/InfoCards.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using namespace design;

namespace {

constexpr BrimButtonStyle kActionStyle{BrimButtonKind::secondary, true, false};

// The parent may be null: the Discharge button is made that way inside its holder's factory, while
// Full Sail and Pause are made directly in the header row.
BrimButton* actionButton(const QString& title, std::string symbol, QWidget* parent) {
    auto* button = new BrimButton(title, kActionStyle, parent);
    button->setSymbol(std::move(symbol));
    return button;
}

}  // namespace

// `defaults` is kept by reference, so it must outlive the page. It is also read during
// construction, because the picker built inside `pageColumn` starts at the stored window.
OverviewView::OverviewView(platform::defaults::UserDefaults& defaults, OverviewActions actions,
                           OverviewPlaces places, QWidget* parent)
    : QWidget(parent), defaults_(defaults), actions_(std::move(actions)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("overviewScroll"));
    scroll_->setFrameShape(QFrame::NoFrame);
    // Lets the page fill the viewport, so that the live row's stretch has spare height to take;
    // otherwise the page would stay at its own preferred size.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Needed before the page is built, since the page's right margin is what remains of
    // `kTrailingMargin` beside the bar: a bar 8 wide would leave 20 - 8 = 12. `pageColumn` stops
    // at 0 for a bar wider than the margin.
    const int bar = keepScrollBarPlace(scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);
    // The page is made without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(pageColumn(std::move(places), bar));
    // Gives the kept charts input a valid window from the start, so it holds one even before the
    // first `setLiveCharts`.
    chartsInput_.windowSeconds = seconds(window());
}

QWidget* OverviewView::pageColumn(OverviewPlaces places, int scrollBarWidth) {
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, std::max(0, kTrailingMargin - scrollBarWidth), 0);
    column->setSpacing(10);
    column->addWidget(header(page));
    if (places.noticeStack) column->addWidget(places.noticeStack());
    // Only the `flow` member is moved out; the factories in `places` are still used further down.
    strip_ = new LiveStrip(defaults_, std::move(places.flow), page);
    strip_->setObjectName(QStringLiteral("liveStrip"));
    column->addWidget(strip_);
    if (places.recommendationBar) column->addWidget(places.recommendationBar());
    column->addWidget(chargeRow(page));
    // The last row takes whatever height the window has beyond the content.
    column->addWidget(liveRow(page, places.energyAppsCard), 1);
    return page;
}

QWidget* OverviewView::header(QWidget* page) {
    // The title, the status pill (put in when there is a status), then the controls at the
    // trailing end.
    headerRow_ = new QWidget(page);
    headerRow_->setObjectName(QStringLiteral("overviewHeader"));
    headerRow_->setFixedHeight(kHeaderHeight);
    auto* header = new QHBoxLayout(headerRow_);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(10);
    header->addWidget(new TextLine(QStringLiteral("Dashboard"), Typography::pageTitle(),
                                   Palette::textPrimary(), headerRow_));
    // The stretch follows the title directly, at index 1. `setInput` inserts the pill at that
    // index, so the title must stay the first item and nothing may come between the two.
    header->addStretch(1);
    header->addSpacing(8);
    controlRow(header);
    return headerRow_;
}

void OverviewView::controlRow(QHBoxLayout* header) {
    QList<BrimSegmented::Option> options;
    // Each option carries its window as seconds (60, 300 or 900), the same form `setSelection` is
    // given later, so the two must stay in step.
    for (LiveWindow w : kAllLiveWindows) options.append({QVariant(seconds(w)), title(w)});
    picker_ = new BrimSegmented(options, QVariant(seconds(window())), true, headerRow_);
    picker_->setObjectName(QStringLiteral("windowPicker"));
    picker_->setFixedWidth(186);
    setPlainToolTip(picker_, QStringLiteral("How much time the live charts show"));
    // The picked value goes back through the strict conversion, so a number such as 120 would be
    // ignored and never stored.
    connect(picker_, &BrimSegmented::picked, this, [this](const QVariant& value) {
        if (auto w = liveWindowFromSeconds(value.toLongLong())) pickWindow(*w);
    });
    header->addWidget(picker_);

    auto* fullSail = actionButton(QStringLiteral("Full Sail"), "arrow.up", headerRow_);
    fullSail->setObjectName(QStringLiteral("fullSailButton"));
    // The action is tested at the click, so an empty function makes the button do nothing instead
    // of throwing.
    connect(fullSail, &QAbstractButton::clicked, this, [this] {
        if (actions_.startTopUp) actions_.startTopUp();
    });
    header->addWidget(fullSail);
    discharge_ = disabledWithHelp(
        [this]() -> QWidget* {
            auto* button = actionButton(QStringLiteral("Discharge"), "arrow.down", nullptr);
            connect(button, &QAbstractButton::clicked, this, [this] {
                if (actions_.discharge) actions_.discharge();
            });
            return button;
        },
        false, QString(), headerRow_);
    discharge_->setObjectName(QStringLiteral("dischargeHolder"));
    header->addWidget(discharge_);
    auto* pause = actionButton(QStringLiteral("Pause"), "pause", headerRow_);
    pause->setObjectName(QStringLiteral("pauseButton"));
    connect(pause, &QAbstractButton::clicked, this, [this] {
        if (actions_.pauseCharging) actions_.pauseCharging();
    });
    header->addWidget(pause);
    stop_ = new BrimButton(QStringLiteral("Stop"), {BrimButtonKind::destructive, true, false},
                           headerRow_);
    stop_->setObjectName(QStringLiteral("overviewStopButton"));
    // Escape anywhere in the dashboard window, but only while the button is there.
    stop_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (actions_.stopSpecialMode) actions_.stopSpecialMode();
    });
    header->addWidget(stop_);
    // Hidden until `setInput` reports a special mode. Qt does not trigger the shortcut of a hidden
    // button, so Escape stays free until then.
    stop_->hide();
}

QWidget* OverviewView::chargeRow(QWidget* page) {
    auto* row = new QWidget(page);
    row->setFixedHeight(kChargeRowHeight);
    auto* charge = new QHBoxLayout(row);
    charge->setContentsMargins(0, 0, 0, 0);
    charge->setSpacing(10);
    chargeCard_ = new ChargeControlCard(actions_, row);
    chargeCard_->setObjectName(QStringLiteral("chargeCard"));
    // Fixed in both directions, as the row holds it anyway: a next-step text that changes its
    // width every tick then lays out the card alone, not the whole page.
    chargeCard_->setFixedSize(kChargeCardWidth, kChargeRowHeight);
    charge->addWidget(chargeCard_);
    // The info cards share what the charge card leaves; their rows elide rather than push the
    // page wider than the window.
    health_ = new HealthInfoCard(row);
    health_->setObjectName(QStringLiteral("healthCard"));
    adapter_ = new AdapterInfoCard(row);
    adapter_->setObjectName(QStringLiteral("adapterCard"));
    // The casts give the list one element type; the two cards are different classes, and the loop
    // could not deduce a common one.
    for (QWidget* card : {static_cast<QWidget*>(health_), static_cast<QWidget*>(adapter_)}) {
        card->setMinimumWidth(160);
        // The preferred widths are ignored, so equal stretch splits the remaining width evenly.
        // With the minimum of 160 each, the row needs at least 312 + 10 + 160 + 10 + 160 = 652.
        card->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
        charge->addWidget(card, 1);
    }
    return row;
}

QWidget* OverviewView::liveRow(QWidget* page, const std::function<QWidget*()>& energyAppsCard) {
    auto* row = new QWidget(page);
    row->setObjectName(QStringLiteral("liveRow"));
    row->setMinimumHeight(kLiveRowMinimum);
    auto* live = new QHBoxLayout(row);
    live->setContentsMargins(0, 0, 0, 0);
    live->setSpacing(10);
    charts_ = new LiveChartsGrid(row);
    charts_->setObjectName(QStringLiteral("liveCharts"));
    // The charts take the width the side column leaves; their cards' own widths are no floor.
    charts_->setMinimumWidth(280);
    charts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    live->addWidget(charts_, 1);
    auto* side = new QWidget(row);
    side->setFixedWidth(kSideColumnWidth);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(10);
    if (energyAppsCard) {
        sideColumn->addWidget(energyAppsCard(), 1);
    } else {
        // Without an energy card, the stretch takes its place and keeps the calibration card at
        // the bottom of the column.
        sideColumn->addStretch(1);
    }
    calibration_ = new CalibrationCard(actions_, side);
    calibration_->setObjectName(QStringLiteral("calibrationCard"));
    sideColumn->addWidget(calibration_);
    live->addWidget(side);
    return row;
}

LiveWindow OverviewView::window() const {
    std::optional<long long> stored;
    if (auto value = defaults_.integer(model::PreferenceKey::liveWindowSeconds)) stored = *value;
    return LiveWindowBinding::get(stored);
}

// Runs when the user picks a window. It stores the choice first, because `window` reads the
// preference and later updates would otherwise return to the old one. The charts are then redrawn
// from the last input kept, without waiting for new values.
void OverviewView::pickWindow(LiveWindow w) {
    defaults_.set(model::PreferenceKey::liveWindowSeconds,
                  platform::defaults::Value::integer(LiveWindowBinding::set(w)));
    {
        // Keeps the picker from reporting this change as a new pick, which would lead back into
        // `pickWindow`. The braces end the block right after the selection is set.
        QSignalBlocker block(picker_);
        picker_->setSelection(QVariant(seconds(w)));
    }
    chartsInput_.windowSeconds = seconds(w);
    charts_->setInput(chartsInput_);
}

// Safe to call repeatedly with the same values: the pill is rebuilt only when its text or dot
// differs from `pillShown_`, and the rest is simply set again.
void OverviewView::setInput(const OverviewInput& input) {
    const auto status = input.status();
    std::optional<std::pair<QString, bool>> pill;
    if (status) pill.emplace(QString::fromStdString(model::title(*status)), pillShowsDot(*status));
    if (pill != pillShown_) {
        // The dot is fixed when a pill is made; a new text or dot makes a new pill.
        delete pill_;
        // Must be cleared even when no new pill follows, since a later call with no status tests
        // this pointer. Deleting the widget has already taken it out of the header layout.
        pill_ = nullptr;
        if (pill) {
            pill_ = new StatusPill(pill->first, Tone(present::statusEmphasis(status)), pill->second,
                                   headerRow_);
            // The cast holds because `header` gives this row a QHBoxLayout; changing the layout
            // type there means changing it here.
            static_cast<QHBoxLayout*>(headerRow_->layout())->insertWidget(1, pill_);
        }
        pillShown_ = std::move(pill);
    } else if (pill_) {
        // The same text and dot can come with another emphasis, so the tone is refreshed on the
        // existing pill.
        pill_->setTone(Tone(present::statusEmphasis(status)));
    }
    discharge_->setDisabled(!input.canDischargePluggedIn,
                            toQString(model::ChargeActions::cannotDischargeText));
    stop_->setVisible(input.mode.isSpecial());
    {
        QSignalBlocker block(picker_);
        // Follows the stored preference if it was changed somewhere other than this picker, with
        // signals blocked so that it does not count as a pick.
        picker_->setSelection(QVariant(seconds(window())));
    }
    strip_->setInput(input);
    chargeCard_->setInput(input);
    health_->setInput(input);
    adapter_->setInput(input);
    calibration_->setInput(input);
}

void OverviewView::setLiveCharts(LiveChartsInput input) {
    // Replaces whatever window the caller filled in: with 900 stored, the charts get 900. The
    // input is then kept so `pickWindow` can reuse it.
    input.windowSeconds = seconds(window());
    chartsInput_ = std::move(input);
    charts_->setInput(chartsInput_);
}

void OverviewView::setDashboardOnScreen(bool onScreen) {
    strip_->setDashboardOnScreen(onScreen);
}

// Qt can send show events for a page already counted as shown, so `shown_` lets only real changes
// through and the callback gets true and false in turn. The flag is set before the call, so the
// callback may cause further events without being told twice.
void OverviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_) return;
    shown_ = true;
    if (onShownChanged) onShownChanged(true);
}

// The counterpart of `showEvent`; a hide that comes before the first show reports nothing.
void OverviewView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!shown_) return;
    shown_ = false;
    if (onShownChanged) onShownChanged(false);
}

}  // namespace tw::dashboard

/*
 * Lists the apps that use energy, one row widget each, and lets the user quit one. The card reads
 * everything through the callbacks of an EnergyCardSource; refresh pulls the current state, picks
 * one of three views (measuring, nothing to show, the list) and matches the existing row widgets
 * to the new rows by usage id. While the card is shown, relays on the source's change notices call
 * refresh. A click on a row's quit button travels as quitRequested to the card, which passes it to
 * the terminator with a check of the target.
 */
#include "Tidewarden/ui/dashboard/energy/EnergyAppsCard.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <span>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/history/LiveMonitor.hpp"
#include "Tidewarden/present/EnergyTexts.hpp"
#include "Tidewarden/ui/dashboard/charts/AppColors.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextButton.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/energy/EnergyAverager.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {
namespace {

const QString kHelp = QStringLiteral(
    "Average over the last 10 seconds, updated every second. Apps at 1 W or more use significant "
    "energy: their watts show in orange. Bar colours match the lines in Energy by app. Helper "
    "processes count toward their app, and apps leave the list as soon as they quit.");

// A symbol followed by a caption, both muted.
class SymbolCaption final : public QWidget {
  public:
    SymbolCaption(std::string symbol, const QString& text, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(5);
        row->addWidget(new design::SymbolView(symbol, 11.4, design::Palette::textMuted(), this));
        row->addWidget(new design::TextLine(text, design::Typography::caption(),
                                            design::Palette::textMuted(), this));
        // Takes the spare width, so symbol and text stay together at the left.
        row->addStretch();
    }
};

design::Color warningForeground() {
    return design::Color(0xB4761A, 0xF7B750);
}

}  // namespace

// An icon factory that ignores the usage and gives each row the same tile.
QWidget* gearIcon(const core::AppEnergyUsage&, QWidget* parent) {
    return new design::IconTile("gearshape.2", design::Tone::neutral, 20, false, parent);
}

EnergyBar::EnergyBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void EnergyBar::set(double fraction, std::optional<design::Color> color) {
    // Called on each changed row; without a new fraction or colour there is nothing to repaint.
    if (fraction == fraction_ && color == color_) return;
    fraction_ = fraction;
    color_ = std::move(color);
    update();
}

void EnergyBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, 0, width(), height());
    painter.fillPath(design::continuousRoundedRect(track, height() / 2.0),
                     design::Palette::fill().resolve(this));
    const QRectF fill(0, 0, fillWidth(), height());
    // A row without a colour of its own gets the faint text colour.
    painter.fillPath(design::continuousRoundedRect(fill, height() / 2.0),
                     color_.value_or(design::Palette::textFaint()).resolve(this));
}

// Builds the widgets once and leaves the texts, colours and bar to showRow, which setRow uses
// again for later measurements.
EnergyMiniRow::EnergyMiniRow(const EnergyRow& row, const EnergyIconFactory& icon,
                             bool quitAsksWindows, QWidget* parent)
    : QWidget(parent), row_(row), quitAsksWindows_(quitAsksWindows) {
    setAttribute(Qt::WA_Hover);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(9);
    // The icon is made from the first usage only; setRow does not replace it, so a row widget has
    // to stay with the same app. The card sees to that by matching on the id.
    QWidget* iconView = icon(row.usage, this);
    iconView->setFixedSize(20, 20);
    layout->addWidget(iconView);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    name_ = new design::TextLine(QString(), design::Typography::font(design::Face::medium, 11.4),
                                 design::Palette::textPrimary(), this);
    // The stretch gives the name all the spare width, and the name gives way when the quit button
    // appears.
    line->addWidget(name_, 1);
    line->addSpacing(4);
    quit_ = new design::TextButton(QStringLiteral("Quit"),
                                   design::Typography::font(design::Face::medium, 10.925), this);
    quit_->setObjectName(QStringLiteral("quitButton"));
    quit_->hide();
    line->addWidget(quit_);
    value_ = new design::TabularLabel(this);
    value_->setObjectName(QStringLiteral("valueLabel"));
    value_->setFont(design::Typography::font(design::Face::semibold, 11.4));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setRolling(true);
    line->addWidget(value_);
    column->addLayout(line);
    bar_ = new EnergyBar(this);
    bar_->setObjectName(QStringLiteral("energyBar"));
    column->addWidget(bar_);
    layout->addLayout(column, 1);

    // Reads row_ at the time of the click, so the request carries the latest usage and not the one
    // the row was built with.
    connect(quit_, &QAbstractButton::clicked, this, [this] { Q_EMIT quitRequested(row_.usage); });
    showRow();
}

void EnergyMiniRow::setRow(const EnergyRow& row) {
    // Spares rows whose figures did not change from setting texts and repainting.
    if (row == row_) return;
    row_ = row;
    showRow();
}

void EnergyMiniRow::showRow() {
    const EnergyRow& row = row_;
    const auto& usage = row.usage;
    name_->setPlainText(QString::fromStdString(usage.name));
    value_->setPlainText(QString::fromStdString(present::energyValueText(usage)));
    value_->setColor(core::SignificantEnergy::isSignificant(usage)
                         ? warningForeground()
                         : design::Palette::textPrimary());
    bar_->set(row.fraction, row.color);
    design::setPlainToolTip(quit_, energyQuitHelp(usage, quitAsksWindows_));
    setAccessibleName(QString::fromStdString(present::energyAccessibilityLabel(usage)));
    // The new usage may differ in whether quitting is offered, so the button is decided again even
    // if the pointer has not moved.
    setHovering(hovering_);
}

void EnergyMiniRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void EnergyMiniRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

// Remembers the pointer state for showRow; the button needs both the pointer over the row and a
// usage that offers quitting.
void EnergyMiniRow::setHovering(bool hovering) {
    hovering_ = hovering;
    quit_->setVisible(hovering_ && offersQuit(row_.usage));
}

// The callbacks hold references to the model and the monitor, so both must outlive the source and
// the card that owns it.
EnergyCardSource EnergyCardSource::of(model::AppModel& model, model::LiveMonitor& live) {
    return {
        [&live] { return live.energyReady.get(); },
        [&live] { return live.visibleEnergy(); },
        [&model] { return model.preferences.get().includeBackgroundProcesses; },
        [&model](bool on) {
            // Changes one flag in a copy and hands the whole set back, so the other preferences
            // keep their current values and the change goes through setPreferences.
            auto preferences = model.preferences.get();
            preferences.includeBackgroundProcesses = on;
            model.setPreferences(std::move(preferences));
        },
        {&model.objectWillChange, &live.objectWillChange},
        [&live] { return live.energyColorSlots(); },
    };
}

EnergyAppsCard::EnergyAppsCard(model::AppModel& model, model::LiveMonitor& live,
                               platform::apps::AppTerminator& terminator, EnergyIconFactory icon,
                               QWidget* parent)
    : EnergyAppsCard(EnergyCardSource::of(model, live), terminator, std::move(icon), parent) {}

EnergyAppsCard::EnergyAppsCard(EnergyCardSource source, platform::apps::AppTerminator& terminator,
                               EnergyIconFactory icon, QWidget* parent)
    : design::CardPlate(16, parent),
      source_(std::move(source)),
      terminator_(terminator),
      icon_(std::move(icon)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(10);

    auto* headerView = new design::CardTitleRow(QStringLiteral("Apps using energy"), "flame.fill",
                                                design::Tone::danger, kHelp, this);
    auto* header = headerView->row();
    header->addStretch(1);
    header->addSpacing(6);
    background_ = new design::ModeChip(
        QStringLiteral("Background"), std::nullopt, "gearshape.2", source_.includeBackground(),
        QStringLiteral("Also list background processes that are not apps."), this);
    header->addWidget(background_);
    stack->addWidget(headerView);

    // This line, the empty text and the list share one place in the stack; refresh shows one of
    // them at a time.
    measuring_ = new design::TextLine(QStringLiteral("Measuring…"), design::Typography::caption(),
                                      design::Palette::textMuted(), this);
    stack->addWidget(measuring_);
    empty_ = new SymbolCaption("leaf", QStringLiteral("Nothing is using noticeable power"), this);
    stack->addWidget(empty_);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(true);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* listView = new QWidget;
    listView->setAutoFillBackground(false);
    list_ = new QVBoxLayout(listView);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(6);
    // Keeps the rows at the top. Rows are inserted by index in front of it, so it stays the last
    // item.
    list_->addStretch(1);
    scroll_->setWidget(listView);
    // The scroll area fills its content by default; the rows sit on the card.
    listView->setAutoFillBackground(false);
    stack->addWidget(scroll_, 1);
    // When the list is hidden this takes the spare height, so the single line of text stays under
    // the header.
    stack->addStretch(0);

    // Refreshes directly, so the list follows the choice without waiting for a change notice.
    connect(background_, &design::ModeChip::set, this, [this](bool on) {
        source_.setIncludeBackground(on);
        refresh();
    });
    refresh();
}

EnergyAppsCard::~EnergyAppsCard() = default;

// The card follows its source only while it is shown, and catches up when it shows again. The
// monitor measures about once a second while the dashboard is seen, and the rows draw only what
// a measurement changed, so the card keeps to that pace of itself.
void EnergyAppsCard::showEvent(QShowEvent* event) {
    CardPlate::showEvent(event);
    // A second show event without a hide in between must not connect the notices twice.
    if (!relays_.empty()) return;
    for (const auto* notice : source_.changes) {
        auto* relay = new platform::qt::ChangeRelay(*notice, this);
        connect(relay, &platform::qt::ChangeRelay::changed, this, &EnergyAppsCard::refresh);
        relays_.push_back(relay);
    }
    refresh();
}

void EnergyAppsCard::hideEvent(QHideEvent* event) {
    CardPlate::hideEvent(event);
    // Deleted at once and not later, so no notice can call refresh after the card is hidden. The
    // list must then be cleared, since showEvent takes a filled one to mean that the card is
    // already connected.
    for (QObject* relay : relays_) delete relay;
    relays_.clear();
}

// Safe to call repeatedly: it reads the whole state anew and changes only what differs. Rows are
// matched by usage id, so ids have to be unique within one list.
void EnergyAppsCard::refresh() {
    {
        // Without the blocker, a signal from setOn would reach the handler in the constructor,
        // which writes the setting back and calls refresh again.
        const QSignalBlocker blocker(background_);
        background_->setOn(source_.includeBackground());
    }
    const bool ready = source_.energyReady();
    const auto visible = source_.visibleEnergy();
    std::vector<EnergyRow> rows;
    // Until the monitor is ready the rows stay empty, so any rows from before are removed below.
    if (ready) {
        // The card's own colour slots are handed out only to the rows within the limit, so entries
        // beyond it use up none. They serve only when the source supplies no slots.
        const auto shown = std::span(visible).first(std::min(visible.size(), kMaxEnergyRows));
        rows = energyRows(visible, appColorMap(source_.colorSlots ? source_.colorSlots()
                                                                  : ownSlots_.update(shown)));
    }

    // Exactly one of the three is visible: rows exist only when ready, and the empty text needs
    // ready without rows.
    measuring_->setVisible(!ready);
    empty_->setVisible(ready && rows.empty());
    scroll_->setVisible(!rows.empty());

    // While the same rows stand in the same order, only the figures that changed are drawn
    // again: a row moved in the layout makes the whole list lay out and repaint.
    std::vector<std::string> order;
    for (const auto& row : rows) order.push_back(row.usage.id);
    const bool sameOrder = order == order_;
    std::map<std::string, EnergyMiniRow*> kept;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        EnergyMiniRow* view = nullptr;
        if (auto it = rows_.find(row.usage.id); it != rows_.end()) {
            view = it->second;
            // Taken out of the old map as it is reused, so the views still in it after the loop
            // belong to apps that left.
            rows_.erase(it);
            view->setRow(row);
            // Leaves the layout only; the widget remains and keeps its hover state.
            if (!sameOrder) list_->removeWidget(view);
        } else {
            // A new id always changes the order, so a new view is sure to be inserted below.
            view = new EnergyMiniRow(row, icon_, terminator_.asksWindows(), scroll_->widget());
            connect(view, &EnergyMiniRow::quitRequested, this, &EnergyAppsCard::quit);
        }
        if (!sameOrder) {
            // Positions before i already hold their final rows, so i is the right place. Going
            // from a, b, c to c, a: c moves to 0 giving c, a, b; a goes back in at 1; b stays
            // behind and is removed below.
            list_->insertWidget(int(i), view);
            view->show();
        }
        kept.emplace(row.usage.id, view);
    }
    order_ = std::move(order);
    for (auto& [id, view] : rows_) {
        // Hidden at once so it leaves the list now, but deleted only when control is back in the
        // event loop, so a row whose own signal is still being handled is not destroyed under it.
        view->hide();
        view->deleteLater();
    }
    rows_ = std::move(kept);
}

// Goes through order_ because the map is sorted by id, not by place in the list. refresh sets both
// together, so at() finds each id.
std::vector<EnergyMiniRow*> EnergyAppsCard::rows() const {
    std::vector<EnergyMiniRow*> views;
    for (const auto& id : order_) views.push_back(rows_.at(id));
    return views;
}

EnergyMiniRow* EnergyAppsCard::row(const std::string& id) const {
    auto it = rows_.find(id);
    return it == rows_.end() ? nullptr : it->second;
}

bool EnergyAppsCard::isMeasuring() const {
    // isHidden tells whether the line itself was hidden; isVisible would also be false while the
    // card is not on screen.
    return !measuring_->isHidden();
}

bool EnergyAppsCard::isEmpty() const {
    return !empty_->isHidden();
}

void EnergyAppsCard::quit(const core::AppEnergyUsage& usage) {
    // Nothing to report when the application has gone or the pid names something else now: the
    // row leaves the list with the monitor's next update.
    (void)terminator_.terminate(usage.pid, [usage](const platform::apps::RunningApplication& app) {
        return mayQuit(usage, app);
    });
}

}  // namespace tw::dashboard

/*
 * Turns the current energy readings into the section's content and keeps its widgets in step with
 * it. On each refresh the source is read, energySectionContent picks one of three states, and the
 * matching part of the list area is shown. Rows already on screen are found again by application
 * id and updated in place. rowsById_ owns the lookup and order_ the sequence, and the two must
 * name the same ids. Relays on the source's notices trigger later refreshes, while the constructor
 * runs the first.
 */
#include "Tidewarden/ui/popover/EnergyPopoverSection.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/history/LiveMonitor.hpp"
#include "Tidewarden/present/EnergyTexts.hpp"
#include "Tidewarden/present/NumberFormat.hpp"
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

namespace tw::popover {

// Decides the content without touching a widget. `more` is set before `ready` is tested, so it
// does not depend on the state: five entries give "2 more" even while measuring. Nothing here
// sorts; the first entries are taken in the order the caller supplies.
EnergySectionContent energySectionContent(bool ready,
                                          std::span<const core::AppEnergyUsage> visible) {
    EnergySectionContent content;
    // The strict comparison also keeps the unsigned subtraction below from wrapping round.
    if (visible.size() > kEnergySectionRows) {
        content.more = QString::fromStdString(present::formatNumber(
            "%lld more", static_cast<long long>(visible.size() - kEnergySectionRows)));
    }
    if (!ready) return content;
    if (visible.empty()) {
        content.state = EnergySectionContent::idle;
        return content;
    }
    content.state = EnergySectionContent::rows;
    // Bounds the copy for short lists: with two entries count is 2, and the end iterator stays
    // inside the span.
    const auto count = std::min(visible.size(), kEnergySectionRows);
    content.shown.assign(visible.begin(), visible.begin() + static_cast<std::ptrdiff_t>(count));
    return content;
}

// Uses the same test as the value's colour in showUsage, so the help and the warning colour appear
// and vanish together.
QString energyRowHelp(const core::AppEnergyUsage& usage) {
    return core::SignificantEnergy::isSignificant(usage)
               ? QStringLiteral("Using significant energy (1 W or more)")
               : QString();
}

EnergyAppRow::EnergyAppRow(const core::AppEnergyUsage& usage, const RowIconFactory& icon,
                           QWidget* parent)
    : QWidget(parent), usage_(usage) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(9);
    // The icon is built once, from the first usage; setUsage does not replace it. The factory must
    // return a widget, since the result is used without a check.
    QWidget* iconView = icon(usage, this);
    iconView->setFixedSize(18, 18);
    row->addWidget(iconView, 0, Qt::AlignVCenter);
    name_ = new design::TextLine(QString(), design::Typography::font(design::Face::medium, 11.875),
                                 design::Palette::textPrimary(), this);
    name_->setObjectName(QStringLiteral("nameLabel"));
    // The stretch gives the name all spare width, which keeps the value at the right edge.
    row->addWidget(name_, 1);
    row->addSpacing(4);
    value_ = new design::TabularLabel(this);
    value_->setObjectName(QStringLiteral("valueLabel"));
    value_->setFont(design::Typography::font(design::Face::semibold, 11.4));
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value_->setMinimumWidth(50);
    row->addWidget(value_);
    showUsage();
}

void EnergyAppRow::setUsage(const core::AppEnergyUsage& usage) {
    // An unchanged reading stops here, so the row's texts, colour and tooltip are not set again.
    if (usage == usage_) return;
    usage_ = usage;
    showUsage();
}

// Sets every part that depends on the usage, so nothing from the previous reading lingers: a row
// that drops below the significant level gets the normal colour and an empty tooltip back.
void EnergyAppRow::showUsage() {
    const auto& usage = usage_;
    name_->setPlainText(QString::fromStdString(usage.name));
    value_->setPlainText(QString::fromStdString(present::energyValueText(usage)));
    value_->setColor(core::SignificantEnergy::isSignificant(usage)
                         ? design::Tone(design::Tone::warning).foreground()
                         : design::Palette::textPrimary());
    design::setPlainToolTip(this, energyRowHelp(usage));
    setAccessibleName(QString::fromStdString(present::energyAccessibilityLabel(usage)));
}

// The callbacks and the notice pointer all refer to `live`, so it must outlive any section that
// uses this source.
EnergySectionSource EnergySectionSource::of(model::LiveMonitor& live) {
    return {
        [&live] { return live.energyReady.get(); },
        [&live] { return live.visibleEnergy(); },
        {&live.objectWillChange},
    };
}

EnergyPopoverSection::EnergyPopoverSection(EnergySectionSource source, RowIconFactory icon,
                                           std::function<void()> showAll, QWidget* parent)
    : QWidget(parent),
      source_(std::move(source)),
      icon_(std::move(icon)),
      showAll_(std::move(showAll)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);

    auto* title = new design::PanelTitle(QStringLiteral("Apps using energy"), "flame.fill",
                                         design::Tone::danger, this);
    more_ = new design::TextButton(QString(), design::Typography::font(design::Face::medium, 11.4),
                                   this);
    more_->setObjectName(QStringLiteral("moreButton"));
    more_->hide();
    title->setAccessory(more_);
    stack->addWidget(title);
    connect(more_, &QAbstractButton::clicked, this, [this] {
        if (showAll_) showAll_();
    });

    list_ = new QWidget(this);
    // A fixed height keeps the section the same size in all three states. Three rows fit exactly
    // when the icon sets their height: 18 plus margins of 4 and 4 is 26, and 3 × 26 = 78.
    list_->setFixedHeight(kEnergyListHeight);
    auto* listLayout = new QVBoxLayout(list_);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);

    // This text, idle_ and rowsView_ share one layout. Hidden widgets take no room there, so the
    // one that refresh shows has the whole height.
    measuring_ = new design::TextLine(QStringLiteral("Measuring…"),
                                      design::Typography::font(design::Face::regular, 11.4),
                                      design::Palette::textMuted(), list_);
    listLayout->addWidget(measuring_, 0, Qt::AlignVCenter);

    idle_ = new QWidget(list_);
    auto* idleRow = new QHBoxLayout(idle_);
    idleRow->setContentsMargins(0, 0, 0, 0);
    idleRow->setSpacing(6);
    idleRow->addWidget(new design::SymbolView(
        "leaf", 11.875, design::Tone(design::Tone::success).foreground(), idle_));
    idleRow->addWidget(new design::TextLine(QStringLiteral("Nothing is using noticeable power"),
                                            design::Typography::font(design::Face::regular, 11.875),
                                            design::Palette::textMuted(), idle_),
                       1);
    listLayout->addWidget(idle_, 0, Qt::AlignVCenter);

    rowsView_ = new QWidget(list_);
    rowsLayout_ = new QVBoxLayout(rowsView_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    // The stretch stays behind the rows, which refresh inserts at indexes from 0, and holds them
    // at the top when there are fewer than three.
    rowsLayout_->addStretch(1);
    listLayout->addWidget(rowsView_, 1);
    stack->addWidget(list_);

    for (const auto* notice : source_.changes) {
        auto* relay = new platform::qt::ChangeRelay(*notice, this);
        connect(relay, &platform::qt::ChangeRelay::changed, this, &EnergyPopoverSection::refresh);
    }
    // Needs every widget and the rows layout above to exist.
    refresh();
}

EnergyPopoverSection::~EnergyPopoverSection() = default;

void EnergyPopoverSection::refresh() {
    // Held in a local because energySectionContent only gets a span over it; the entries to show
    // are copied into content_.
    const auto visible = source_.visibleEnergy();
    content_ = energySectionContent(source_.energyReady(), visible);

    more_->setVisible(content_.more.has_value());
    if (content_.more) {
        more_->setText(*content_.more);
        more_->updateGeometry();
    }
    measuring_->setVisible(content_.state == EnergySectionContent::measuring);
    idle_->setVisible(content_.state == EnergySectionContent::idle);
    rowsView_->setVisible(content_.state == EnergySectionContent::rows);

    // Rows are kept by id and moved, not rebuilt: an application's icon is looked up once. While
    // the same rows stand in the same order, only the figures that changed are drawn again: a
    // row moved in the layout makes the whole list lay out and repaint.
    std::vector<std::string> order;
    for (const auto& usage : content_.shown) order.push_back(usage.id);
    const bool sameOrder = order == order_;
    // Each row still wanted moves from rowsById_ to `kept`, so whatever remains in rowsById_ after
    // the loop belongs to applications no longer listed. Both maps hold one row per id, so the ids
    // in `shown` must be distinct.
    std::map<std::string, EnergyAppRow*> kept;
    for (std::size_t i = 0; i < content_.shown.size(); ++i) {
        const auto& usage = content_.shown[i];
        EnergyAppRow* view = nullptr;
        if (auto it = rowsById_.find(usage.id); it != rowsById_.end()) {
            view = it->second;
            rowsById_.erase(it);
            view->setUsage(usage);
            // Taken out before being inserted at its new index. Going from A, B, C to C, A: C
            // moves to 0, giving C, A, B, then A is put back at 1, and B is left over for removal
            // below.
            if (!sameOrder) rowsLayout_->removeWidget(view);
        } else {
            // A new id also makes the order differ, so the new row is always inserted and shown
            // below.
            view = new EnergyAppRow(usage, icon_, rowsView_);
        }
        if (!sameOrder) {
            rowsLayout_->insertWidget(int(i), view);
            view->show();
        }
        kept.emplace(usage.id, view);
    }
    order_ = std::move(order);
    for (auto& [id, view] : rowsById_) {
        // Hidden at once, because deleteLater removes the row only when control returns to the
        // event loop. In the idle and measuring states `shown` is empty, so all rows go and their
        // icons are built anew later.
        view->hide();
        view->deleteLater();
    }
    rowsById_ = std::move(kept);
}

// at() throws for an id without a row, so this relies on refresh having replaced order_ and
// rowsById_ together.
std::vector<EnergyAppRow*> EnergyPopoverSection::rows() const {
    std::vector<EnergyAppRow*> views;
    for (const auto& id : order_) views.push_back(rowsById_.at(id));
    return views;
}

}  // namespace tw::popover

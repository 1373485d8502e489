/*
 * Shows the charge level, limit, status and next step, and turns drags and chip clicks into calls
 * on the given actions. Data comes in through setInput, which keeps a copy and refreshes the
 * widgets from it; changes go out through applyChargeLimit and updateSettings, and return as a
 * later input. A drag in progress is held apart in draft_, which affects only the limit label. The
 * chips are known by index throughout: 0 sailing, 1 heat protection, 2 automatic discharge.
 */
#include "Tidewarden/ui/dashboard/ChargeControlCard.hpp"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Tidewarden/model/charging/ChargeActions.hpp"
#include "Tidewarden/model/charging/StatusTexts.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/present/StatusEmphasis.hpp"
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/charge/ChargeOutlook.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::dashboard {

using platform::qt::toQString;

using namespace design;

namespace {

const QString kHelp = QStringLiteral(
    "Drag the handle on the bar, or click the bar, to set the charge limit. Tidewarden pauses "
    "charging there and runs your Mac from the adapter.");

}  // namespace

ChargeControlCard::ChargeControlCard(OverviewActions actions, QWidget* parent)
    : CardPlate(16, parent), actions_(std::move(actions)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header =
        new CardTitleRow(QStringLiteral("Charge control"), "bolt.fill", Tone::warning, kHelp, this);
    header->setFixedHeight(20);
    auto* headerRow = header->row();
    headerRow->addSpacing(4);
    headerRow->addStretch(1);
    limitLabel_ =
        new TextLine(QString(), Typography::font(Face::medium, 11.4), Palette::textMuted(), header);
    limitLabel_->setObjectName(QStringLiteral("chargeCardLimit"));
    limitLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    headerRow->addWidget(limitLabel_);
    column->addWidget(header);

    auto* barRow = new QHBoxLayout;
    barRow->setSpacing(10);
    level_ = new TabularLabel(this);
    level_->setObjectName(QStringLiteral("chargeCardLevel"));
    // The bar takes the rest of the row, so this floor keeps its left end still while the level's
    // text is narrower than 34.
    level_->setMinimumWidth(34);
    level_->setRolling(true);
    barRow->addWidget(level_);
    ChargeBar::Fields fields;
    // The bar's ends come from the range the settings define, so both follow one definition.
    fields.lower = core::ChargeSettings::limitRange.lowerBound;
    fields.upper = core::ChargeSettings::limitRange.upperBound;
    fields.interactive = true;
    fields.barHeight = 10;
    bar_ = new ChargeBar(fields, this);
    bar_->setObjectName(QStringLiteral("chargeCardBar"));
    barRow->addWidget(bar_, 1);
    column->addLayout(barRow);
    // A draft only changes the label, while limitChanged hands the limit to the action. Neither
    // touches input_, so the stored limit changes only with the next setInput.
    connect(bar_, &ChargeBar::drafted, this, [this](std::optional<int> limit) { setDraft(limit); });
    connect(bar_, &ChargeBar::limitChanged, this, [this](int limit) {
        if (actions_.applyChargeLimit) actions_.applyChargeLimit(limit);
    });

    status_ =
        new WrappedText(QStringLiteral(" "), Typography::caption(), Palette::textMuted(), this);
    // As high as the sentence needs at the card's width (the text's own height for width): a
    // fixed height taken from the text's single-line width cut the second line off where the
    // desktop's fonts set the sentence narrower than the card.
    status_->setObjectName(QStringLiteral("chargeCardStatus"));
    column->addWidget(status_);

    // Symbol and text share one holder, so the whole line is shown or hidden together.
    nextStep_ = new QWidget(this);
    auto* nextRow = new QHBoxLayout(nextStep_);
    nextRow->setContentsMargins(0, 0, 0, 0);
    nextRow->setSpacing(5);
    nextRow->addWidget(
        new SymbolView("arrow.turn.down.right", 10, Palette::textMuted(), nextStep_));
    nextStepText_ = new TextLine(QString(), Typography::font(Face::medium, 11.4),
                                 Palette::textSecondary(), nextStep_);
    nextRow->addWidget(nextStepText_, 1);
    column->addWidget(nextStep_);
    nextStep_->hide();

    column->addStretch(1);

    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    const auto chips = modeChips(input_.settings, input_.canDischargePluggedIn);
    for (int i = 0; i < 2; ++i) {
        chips_[i] = new ModeChip(chips[i].title, chips[i].value, chips[i].symbol, chips[i].on,
                                 chips[i].help, this);
        chips_[i]->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // The index is captured by value, as the loop variable is gone by the time a chip is
        // clicked.
        connect(chips_[i], &ModeChip::set, this, [this, i](bool on) { setMode(i, on); });
        chipRow->addWidget(chips_[i]);
    }
    // The third chip is made by a callback that the holder is given. The connection is made inside
    // it, so a chip it builds is wired to setMode(2), and its fields come from input_ as it stands
    // when the callback runs.
    autoDischarge_ = disabledWithHelp(
        [this]() -> QWidget* {
            const auto fields = modeChips(input_.settings, input_.canDischargePluggedIn)[2];
            auto* chip =
                new ModeChip(fields.title, fields.value, fields.symbol, fields.on, fields.help);
            chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
            connect(chip, &ModeChip::set, this, [this](bool on) { setMode(2, on); });
            return chip;
        },
        false, QString(), this);
    autoDischarge_->setObjectName(QStringLiteral("autoDischargeHolder"));
    autoDischarge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    chipRow->addWidget(autoDischarge_);
    chipRow->addStretch(1);
    column->addLayout(chipRow);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Runs last, because setInput reaches every widget made above, the third chip included.
    setInput(input_);
}

// Expects 0 to 2; negative values are not checked for. Index 2 is read from the holder on each
// call instead of being kept here, and the cast relies on the constructor's callback returning a
// ModeChip.
ModeChip* ChargeControlCard::chip(int index) const {
    if (index < 2) return chips_[static_cast<std::size_t>(index)];
    return static_cast<ModeChip*>(autoDischarge_->control());
}

void ChargeControlCard::setInput(const OverviewInput& input) {
    // Stored first, because refreshLabel reads input_ and not the argument. draft_ is left alone,
    // so an input that arrives during a drag does not replace the drafted limit in the label.
    input_ = input;
    const auto status = input.status();
    const int limit = present::shownLimit(input.settings);

    level_->setPlainText(dashboard::levelText(input.snapshot, input.effective));
    const auto shown = present::shownLevel(input.snapshot, input.effective);
    // Without a level to show, the bar is drawn empty.
    bar_->setPercent(shown ? shown->exact : 0.0);
    bar_->setLimit(limit);
    bar_->setSailingFloor(sailingFloor(input.effective));
    bar_->setTone(Tone(present::statusEmphasis(status)));
    refreshLabel();

    status_->setPlainText(status ? QString::fromStdString(model::detail(*status))
                                 : QStringLiteral(" "));
    std::optional<core::ChargeOutlook> outlook;
    // An outlook is computed only from a status. When there is none the old text stays in place,
    // unseen, as the line is hidden.
    if (status) outlook = core::ChargeOutlook::compute(*status, input.snapshot, input.effective);
    if (outlook) nextStepText_->setPlainText(QString::fromStdString(model::text(*outlook)));
    nextStep_->setVisible(outlook.has_value());

    const auto chips = modeChips(input.settings, input.canDischargePluggedIn);
    for (int i = 0; i < 2; ++i) {
        // Keeps a change made here from looking like a click: a signal from setOn would reach
        // setMode and write the setting back through updateSettings.
        QSignalBlocker block(chips_[i]);
        chips_[i]->setOn(chips[i].on);
        chips_[i]->setValue(chips[i].value);
        chips_[i]->setToolTip(chips[i].help);
    }
    autoDischarge_->setDisabled(!input.canDischargePluggedIn,
                                toQString(model::ChargeActions::cannotDischargeText));
    // Fetched after setDisabled, so this is the chip the holder has at that point; a null one is
    // skipped.
    if (auto* autoChip = chip(2)) {
        QSignalBlocker block(autoChip);
        autoChip->setOn(chips[2].on);
    }
}

// A value means a drag is under way, and nullopt ends it, which returns the label to the stored
// limit and the muted colour.
void ChargeControlCard::setDraft(std::optional<int> draft) {
    draft_ = draft;
    refreshLabel();
}

void ChargeControlCard::refreshLabel() {
    limitLabel_->setPlainText(limitDragLabel(present::shownLimit(input_.settings),
                                             sailingFloor(input_.effective), draft_));
    limitLabel_->setColor(draft_ ? Palette::accent() : Palette::textMuted());
}

void ChargeControlCard::setMode(int chip, bool on) {
    if (!actions_.updateSettings) return;
    // Passes on a change, not a full copy of the settings, so only one field is written and
    // whatever else the receiver's settings hold is kept. Chip 1 switched off, for example, sets
    // heatProtectionEnabled to false and nothing more. The function captures two plain values and
    // no pointer to the card, so it does not depend on the card's lifetime.
    actions_.updateSettings([chip, on](core::ChargeSettings& s) {
        switch (chip) {
            case 0:
                s.sailingEnabled = on;
                break;
            case 1:
                s.heatProtectionEnabled = on;
                break;
            default:
                s.automaticDischarge = on;
                break;
        }
    });
}

}  // namespace tw::dashboard

/*
 * Fills the health card and the adapter card from an OverviewInput, turning its values into label
 * and value rows. Both constructors build an InfoCard and then call setInput with an empty input,
 * so a card has its no-reading look before real data comes. Each later setInput asks OverviewTexts
 * for the row fields and hands them to apply, which edits the rows in rows_ or replaces them. The
 * adapter card also swaps between its rows and a message by showing one and hiding the other.
 */
#include "Tidewarden/ui/dashboard/InfoCards.hpp"

#include <QVBoxLayout>

#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::dashboard {

using namespace design;

namespace {

QVBoxLayout* fill(QWidget* owner, QWidget* child) {
    auto* layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(child);
    return layout;
}

// A row without a symbol gives an empty string, so symbols can be compared as plain text.
QString symbolName(const InfoRowFields& fields) {
    return QString::fromStdString(fields.symbol.value_or(std::string()));
}

// The symbol is also stored as a property on the row, because apply reads it back later to see
// whether it has changed.
InfoRow* makeRow(InfoCard* card, const InfoRowFields& f) {
    auto* row = new InfoRow(f.label, f.value, f.tone, f.symbol, card);
    row->setProperty("symbol", symbolName(f));
    return row;
}

// Rows are kept and updated in place; a row is made anew only when its label or its symbol
// changes (the condition's seal or triangle), which InfoRow cannot change on its own.
void apply(InfoCard* card, std::vector<InfoRow*>& rows, const std::vector<InfoRowFields>& fields) {
    // A different count rebuilds everything, as when the adapter card goes from no rows to its
    // six.
    if (rows.size() != fields.size()) {
        for (InfoRow* row : rows) delete row;
        rows.clear();
        for (const auto& f : fields) {
            rows.push_back(makeRow(card, f));
            card->addContent(rows.back());
        }
        return;
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& f = fields[i];
        if (rows[i]->label() != f.label ||
            rows[i]->property("symbol").toString() != symbolName(f)) {
            InfoRow* row = makeRow(card, f);
            // The new row takes the old one's place in the layout before the old one is deleted;
            // deleting first would lose the position.
            card->content()->replaceWidget(rows[i], row);
            delete rows[i];
            rows[i] = row;
            continue;
        }
        rows[i]->setValue(f.value);
        rows[i]->setTone(f.tone);
    }
}

}  // namespace

HealthInfoCard::HealthInfoCard(QWidget* parent) : QWidget(parent) {
    card_ = new InfoCard(QStringLiteral("Health"), "heart.fill", Tone::neutral, this);
    fill(this, card_);
    // IconTile has no meta-object of its own, so findChild would take any widget for it.
    for (QWidget* child : card_->findChildren<QWidget*>()) {
        // When no child matches, the last failed cast leaves tile_ null, which setInput checks
        // for.
        if ((tile_ = dynamic_cast<IconTile*>(child))) break;
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setInput(OverviewInput{});
}

void HealthInfoCard::setInput(const OverviewInput& input) {
    if (tile_) tile_->setTone(healthTone(input.snapshot, input.healthSource));
    apply(card_, rows_,
          healthRows(input.snapshot, input.healthSource, input.healthText,
                     input.settings.lastCalibrationDate));
}

AdapterInfoCard::AdapterInfoCard(QWidget* parent) : QWidget(parent) {
    card_ = new InfoCard(QStringLiteral("Power adapter"), "powerplug.fill", Tone::processing, this);
    fill(this, card_);
    missing_ = new QWidget(card_);
    auto* column = new QVBoxLayout(missing_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    column->addWidget(new TextLine(QStringLiteral("Not connected"),
                                   Typography::font(Face::medium, 11.875), Palette::textPrimary(),
                                   missing_));
    missingText_ =
        new WrappedText(QString(), Typography::caption(), Palette::textMuted(), missing_);
    column->addWidget(missingText_);
    card_->addContent(missing_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setInput(OverviewInput{});
}

void AdapterInfoCard::setInput(const OverviewInput& input) {
    const auto fields = adapterRows(input.snapshot);
    missing_->setVisible(!fields);
    if (!fields) {
        missingText_->setPlainText(adapterMissingText(input.snapshot));
        // The rows are hidden but kept, so the next adapter reuses them.
        for (InfoRow* row : rows_) row->hide();
        return;
    }
    apply(card_, rows_, *fields);
    // Rows hidden during an earlier disconnection need showing again.
    for (InfoRow* row : rows_) row->show();
}

}  // namespace tw::dashboard

/*
 * Builds rows and cards out of Qt layouts where a widget only has to arrange others, and paints by
 * hand where text must be measured, wrapped or elided to fit. Painting and size hints draw on the
 * same measurements: WrappedText uses one set of flags for both, and InfoRow sends painting and
 * shownTexts through layoutAt. Setters compare or rebuild state first, then ask Qt for a repaint,
 * and for a new layout where the width changed. RowStack keeps two parallel lists, rows and
 * dividers, and works out divider visibility afresh whenever a row is added, shown or hidden.
 */
#include "Tidewarden/ui/design/Rows.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/design/UnitText.hpp"

namespace tw::design {
namespace {

// Shared by heightForWidth and paintEvent. The two must agree, or the text would wrap differently
// when drawn than when measured and lose its last line.
constexpr int kWrapFlags = Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop;

const QFont& infoLabelFont() {
    return Typography::caption();
}

// Measuring, eliding and painting the value all go through this one font, so the widths computed
// in layoutAt hold for what is drawn. It is static because a reference to it is returned.
const QFont& infoValueFont() {
    static const QFont font = Typography::font(Face::medium, 11.4);
    return font;
}

}  // namespace

// ---- wrapped text

WrappedText::WrappedText(const QString& text, QFont font, Color color, QWidget* parent)
    : TextWidget(text, std::move(font), std::move(color), parent),
      laid_(keepUnitsWithValues(text)) {
    // The policy announces the same as hasHeightForWidth: the height follows from the width the
    // layout gives.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Rebuilds the laid-out copy before the base class reacts, because sizes and painting read laid_
// and not text(). With the order reversed, anything measured during the base call would still see
// the old text.
void WrappedText::textChanged(const QString& before) {
    laid_ = keepUnitsWithValues(text());
    TextWidget::textChanged(before);
}

int WrappedText::heightForWidth(int width) const {
    // The box is a million points high so that only the width limits the text. A width of zero or
    // less is measured as 1, which keeps the rectangle valid.
    const QRectF box = QFontMetricsF(font()).boundingRect(QRectF(0, 0, std::max(width, 1), 1e6),
                                                          kWrapFlags, laid_);
    // Rounded up, since a height of 31.2 cut to 31 would clip the bottom of the last line.
    return static_cast<int>(std::ceil(box.height()));
}

QSize WrappedText::sizeHint() const {
    // One line as wide as the text would like, capped so long texts ask to wrap.
    const qreal w = std::min<qreal>(QFontMetricsF(font()).horizontalAdvance(laid_), 320);
    // Rounding down here could push the last word of a one-line text onto a second line: an
    // advance of 140.3 must become 141. A text 500 wide gets 320 and the height of its wrapped
    // lines.
    const int width = static_cast<int>(std::ceil(w));
    return QSize(width, heightForWidth(width));
}

// Promises no more than one line at a width of 40. The full height for a narrow width comes from
// heightForWidth, so this does not hold a layout to the height the text would need at 40.
QSize WrappedText::minimumSizeHint() const {
    return QSize(40, heightForWidth(40) > 0 ? QFontMetricsF(font()).height() : 0);
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font());
    p.setPen(shownColor());
    p.drawText(QRectF(rect()), kWrapFlags, laid_);
}

// ---- divider

BrimDivider::BrimDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BrimDivider::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The colour is resolved against this widget on each paint, not stored, so a repaint picks up
    // the appearance then in force.
    p.fillRect(rect(), Palette::divider().resolve(this));
}

// ---- setting rows

SettingRow::SettingRow(Fields fields, QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
    // The row runs symbol, texts, control. The texts column has stretch 1 and the others 0, so
    // spare width goes to the texts and the control stays at the trailing end.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 8, 0, 8);
    row->setSpacing(10);
    if (fields.symbol) {
        auto* symbol =
            new SymbolView(fields.symbol->toStdString(), 12.5, Palette::textSecondary(), this);
        // At 12.5 points the symbol hints a width of 12.5 × 1.2 = 15. The fixed 18 overrides that,
        // and the glyph is centred in it, so titles of rows with symbols start at the same place.
        symbol->setFixedWidth(18);
        row->addWidget(symbol, 0, Qt::AlignVCenter);
    }
    auto* texts = new QVBoxLayout;
    // Has to be set before setDetail is called below, because that method adds its text to texts_.
    texts_ = texts;
    texts->setSpacing(1);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(5);
    title_ = new TextLine(fields.title, Typography::label(), Palette::textPrimary(), this);
    titleLine->addWidget(title_);
    if (fields.help) {
        help_ = new HelpButton(*fields.help, this);
        titleLine->addWidget(help_);
    }
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    setDetail(fields.detail);
    row->addLayout(texts, 1);
    // Comes on top of the layout's spacing of 10, which makes 12 between the texts and the
    // control.
    row->addSpacing(12 - 10);
    if (control_) {
        control_->setParent(this);
        // The texts give way (and wrap) before the control shrinks.
        const QSize least = control_->minimumSizeHint();
        // A plain widget without a layout reports an invalid minimumSizeHint, so its preferred
        // width serves as the minimum instead.
        control_->setMinimumWidth(least.isValid() ? least.width() : control_->sizeHint().width());
        row->addWidget(control_, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Handles three cases: no detail deletes the text widget, an existing widget gets the new text,
// and otherwise one is created at the end of the texts column. An empty string still counts as a
// detail and keeps the widget.
void SettingRow::setDetail(const std::optional<QString>& detail) {
    if (!detail) {
        delete detail_;
        // The null marks the row as having no detail. Without it the next call would write to the
        // deleted widget instead of making a new one.
        detail_ = nullptr;
        return;
    }
    if (detail_) {
        detail_->setPlainText(*detail);
        return;
    }
    detail_ = new WrappedText(*detail, Typography::caption(), Palette::textMuted(), this);
    texts_->addWidget(detail_);
}

ToggleRow::ToggleRow(Fields fields, bool isOn, QWidget* parent)
    : SettingRow(fields, new BrimSwitch(), parent) {
    // The base constructor received a copy of the fields and has already made the switch a child
    // of this row, so both the switch and fields.title can be used here.
    toggle()->setChecked(isOn);
    toggle()->setAccessibleName(fields.title);
    // Replaces the minimum width set by SettingRow with one exact size, so the layout neither
    // stretches nor squeezes the switch.
    toggle()->setFixedSize(toggle()->sizeHint());
}

BrimSwitch* ToggleRow::toggle() const {
    // The cast holds because the constructor passes a BrimSwitch as the control and SettingRow
    // offers no way to replace it.
    return static_cast<BrimSwitch*>(control());
}

// ---- info row

InfoRow::InfoRow(const QString& label, const QString& value, std::optional<Tone> tone,
                 std::optional<std::string> symbol, QWidget* parent)
    : QWidget(parent), label_(label), value_(value), tone_(tone), symbol_(std::move(symbol)) {
    setFixedHeight(17);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(label_ + QStringLiteral(", ") + value_);
    rolling_.setText(value_, false);
}

void InfoRow::setValue(const QString& value) {
    if (value == value_) return;
    // Compared before value_ is overwritten. Despite the name, this is true for a narrower value
    // as well. With tabular digits, going from 41 to 42 keeps the width and costs only a repaint,
    // while 9 to 10 also changes sizeHint and needs a new layout.
    const bool wider =
        TabularText::width(infoValueFont(), value) != TabularText::width(infoValueFont(), value_);
    value_ = value;
    rolling_.setText(value_);
    setAccessibleName(label_ + QStringLiteral(", ") + value_);
    if (wider) updateGeometry();
    update();
}

void InfoRow::setTone(std::optional<Tone> tone) {
    if (tone == tone_) return;
    tone_ = tone;
    // A repaint is enough, because the tone affects colours and no size.
    update();
}

// Info and primary tones show the symbol in the accent colour, other tones in their solid colour.
// The value next to it uses the tone's foreground, so the two may differ.
Color InfoRow::symbolColor() const {
    if (!tone_) return Palette::textMuted();
    if (*tone_ == Tone::info || *tone_ == Tone::primary) return Palette::accent();
    return tone_->solid();
}

Color InfoRow::valueColor() const {
    return tone_ ? tone_->foreground() : Palette::textPrimary();
}

// Places the value against the right edge with the symbol just before it, and the label at the
// left. At width 200 with a symbol and a value 50 wide, the label has 200 - 18 - 50 - 6 = 126. The
// value then starts at 150 and the symbol at 132, which leaves 6 between its 12 points and the
// value.
InfoRow::Layout InfoRow::layoutAt(qreal width) const {
    constexpr qreal kSymbol = 12, kGap = 6;
    const qreal symbolW = symbol_ ? kSymbol + kGap : 0;
    const qreal labelW = ExactText::width(infoLabelFont(), label_);
    const qreal valueW = TabularText::width(infoValueFont(), value_);
    Layout out{label_, value_, 0, 0};
    // The value keeps its width first: it is what the row is read for; the label gives way.
    qreal room = width - symbolW - valueW - kGap;
    if (room < labelW) {
        // Below the room for one wide letter and an ellipsis, the label stops giving way and the
        // value is shortened instead. At width 60 with a value of 50 and no symbol, 4 are left. If
        // the minimum is 20, the label takes 20 and the value gets 60 - 20 - 6 = 34. A label
        // shorter than the minimum is kept whole.
        if (room < ExactText::width(infoLabelFont(), QStringLiteral("W…"))) {
            room = std::max<qreal>(
                0, std::min(labelW, ExactText::width(infoLabelFont(), QStringLiteral("W…"))));
        }
        // QFontMetricsF elides in unscaled widths while room is an ExactText width, hence the
        // division by the font's scale.
        out.label =
            QFontMetricsF(infoLabelFont())
                .elidedText(label_, Qt::ElideRight, room / ExactText::scale(infoLabelFont()));
    }
    // Measured again, as an elided label is often narrower than the room it was given, and the
    // value may use the difference.
    const qreal labelEnd = ExactText::width(infoLabelFont(), out.label);
    qreal valueRoom = width - labelEnd - kGap - symbolW;
    if (valueW > valueRoom) {
        out.value =
            QFontMetricsF(infoValueFont())
                .elidedText(value_, Qt::ElideRight,
                            std::max<qreal>(0, valueRoom) / ExactText::scale(infoValueFont()));
    }
    // The elided value is measured too, so that its right edge still meets the end of the row.
    out.valueX = width - TabularText::width(infoValueFont(), out.value);
    out.symbolX = out.valueX - symbolW;
    return out;
}

std::pair<QString, QString> InfoRow::shownTexts() const {
    const Layout l = layoutAt(width());
    return {l.label, l.value};
}

QSize InfoRow::sizeHint() const {
    // The 6 and 18 match the gap and the symbol space in layoutAt. They must change together, or a
    // row at its hinted width would start to elide.
    const qreal w = ExactText::width(infoLabelFont(), label_) + 6 + (symbol_ ? 18 : 0) +
                    TabularText::width(infoValueFont(), value_);
    return QSize(static_cast<int>(std::ceil(w)), 17);
}

QSize InfoRow::minimumSizeHint() const {
    return QSize(60, 17);
}

void InfoRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const Layout l = layoutAt(width());
    const qreal mid = height() / 2.0;
    p.setPen(Palette::textMuted().resolve(this));
    // Centres on the height of capitals, so label and value line up although their fonts differ.
    // In a 17-point row the middle is 8.5; capitals 8 high put the baseline at 12.5.
    ExactText::draw(p, QPointF(0, mid + ExactText::capHeight(infoLabelFont()) / 2), infoLabelFont(),
                    l.label);
    if (symbol_) {
        SymbolIcon::draw(p, QRectF(l.symbolX, mid - 6, 12, 12), *symbol_, 11,
                         symbolColor().resolve(this));
    }
    p.setPen(valueColor().resolve(this));
    const QPointF baseline(l.valueX, mid + ExactText::capHeight(infoValueFont()) / 2);
    // The rolling text holds the full value, so it is drawn only while that value fits. An elided
    // value is drawn as plain text even in the middle of a roll.
    if (rolling_.rolling() && l.value == value_) {
        rolling_.draw(p, baseline, infoValueFont());
    } else {
        TabularText::draw(p, baseline, infoValueFont(), l.value);
    }
}

// ---- info card

InfoCard::InfoCard(const QString& title, std::string symbol, Tone tone, QWidget* parent)
    : CardPlate(16, parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(9);
    header_ = new QHBoxLayout;
    header_->setSpacing(7);
    header_->addWidget(new IconTile(std::move(symbol), tone, 20, false, this));
    header_->addWidget(new TextLine(title, Typography::cardTitle(), Palette::textPrimary(), this),
                       1);
    // The box fixes the header at 20 points whatever the accessory's height. Setting the layout on
    // it also makes the icon tile and the title its children.
    auto* headerBox = new QWidget(this);
    headerBox->setFixedHeight(20);
    headerBox->setLayout(header_);
    // The style's default margins would otherwise be taken out of those 20 points.
    header_->setContentsMargins(0, 0, 0, 0);
    column->addWidget(headerBox);
    content_ = new QVBoxLayout;
    content_->setSpacing(4);
    column->addLayout(content_);
    // Offered more height than it needs, the card grows and keeps its content at the top.
    column->addStretch(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void InfoCard::setAccessory(QWidget* accessory) {
    // Deletion waits for the event loop, so an accessory may be replaced from within one of its
    // own signals. Passing null just removes the current one.
    if (accessory_) accessory_->deleteLater();
    accessory_ = accessory;
    if (accessory) header_->addWidget(accessory, 0, Qt::AlignVCenter);
}

void InfoCard::addContent(QWidget* widget) {
    content_->addWidget(widget);
}

// ---- row stacks

std::vector<bool> dividersFor(const std::vector<bool>& visible) {
    std::vector<bool> out(visible.size(), false);
    // A row gets its divider only once a later shown row turns up, so the last shown row never has
    // one. Shown, hidden, shown, shown gives true, false, true, false.
    std::optional<std::size_t> previous;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        if (!visible[i]) continue;
        if (previous) out[*previous] = true;
        previous = i;
    }
    return out;
}

RowStack::RowStack(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
}

void RowStack::addRow(QWidget* row) {
    auto* divider = new BrimDivider(this);
    row->setParent(this);
    column_->addWidget(row);
    column_->addWidget(divider);
    // Both lists grow together and nothing is taken out, so index i stands for a row and the
    // divider below it.
    rows_.push_back(row);
    dividers_.push_back(divider);
    row->installEventFilter(this);
    placeDividers();
}

std::vector<bool> RowStack::dividersShown() const {
    std::vector<bool> out;
    for (BrimDivider* d : dividers_) out.push_back(!d->isHidden());
    return out;
}

bool RowStack::eventFilter(QObject* watched, QEvent* event) {
    // These events report a row's own show or hide, even while the whole stack is off screen. The
    // dividers are not watched, so changing them does not lead back here.
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        placeDividers();
    return QWidget::eventFilter(watched, event);
}

void RowStack::placeDividers() {
    std::vector<bool> visible;
    // Asks isHidden rather than isVisible, which is false for every row until the stack itself is
    // on screen.
    for (QWidget* row : rows_) visible.push_back(!row->isHidden());
    const std::vector<bool> dividers = dividersFor(visible);
    for (std::size_t i = 0; i < dividers_.size(); ++i) dividers_[i]->setHidden(!dividers[i]);
}

LooseRows::LooseRows(QWidget* parent) : QWidget(parent), column_(new QVBoxLayout(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_->setContentsMargins(4, 0, 4, 0);
    column_->setSpacing(0);
}

void LooseRows::addRow(QWidget* row) {
    // The layout makes the row a child of this widget, which then owns it.
    column_->addWidget(row);
}

}  // namespace tw::design

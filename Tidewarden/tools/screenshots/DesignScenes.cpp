// The design system's sheets: palette, tones, type scale and symbols, each drawn with the
// shared colours, fonts and symbols themselves.

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <string>

#include "Tidewarden/present/NumberFormat.hpp"
#include "Tidewarden/present/StatusEmphasis.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/QtStrings.hpp"

namespace tw::screenshots {

using platform::qt::toQString;
namespace {

using design::Color;
using design::ExactText;
using design::Face;
using design::Palette;
using design::SymbolIcon;
using design::TabularText;
using design::Tone;
using design::Typography;

// Builds four widgets that paint reference sheets of the palette, tones, fonts and symbols. Each
// scene function works out its content size first, then hands that size and a painting lambda to a
// Sheet. On each repaint the Sheet fills the page, draws the title and calls the lambda with the
// area below it. The lambda repeats the layout arithmetic of its scene function, so the two must
// change together. Colours are resolved against the widget while painting, not when the scene is
// built.
constexpr qreal kMargin = 24;
// Counted in the height by sizeHint and in the top of the content area by paintEvent. If the two
// differed, the content would no longer end at the bottom margin.
constexpr qreal kTitleHeight = 44;

// "#RRGGBB", with the opacity in percent when the colour is not opaque.
QString hexText(const QColor& color) {
    // HexRgb leaves the alpha out, so a translucent colour needs the suffix added below.
    QString hex = color.name(QColor::HexRgb).toUpper();
    if (color.alpha() == 255) return hex;
    // Rounds to the nearest percent: alpha 20 is 7.8 % and reads "8%". Alpha 254 is not opaque, so
    // it still gets a suffix, which rounds to "100%".
    int percent = static_cast<int>(std::lround(color.alphaF() * 100));
    return hex + QStringLiteral(" · ") + toQString(present::formatNumber("%d%%", percent));
}

// Text whose baseline is at `baseline`: rows of different sizes line up on it.
void drawOnBaseline(QPainter& p, qreal x, qreal baseline, const QFont& font, const QColor& color,
                    const QString& text) {
    // The draw call takes no colour, so the pen carries it. The pen stays set afterwards, which is
    // why shapes drawn later set their own.
    p.setPen(color);
    ExactText::draw(p, QPointF(x, baseline), font, text);
}

void drawText(QPainter& p, QPointF topLeft, const QFont& font, const QColor& color,
              const QString& text) {
    // Moves from the top of the line down to its baseline, since y grows downwards.
    drawOnBaseline(p, topLeft.x(), topLeft.y() + ExactText::ascent(font), font, color, text);
}

// Text centred vertically on `centreY` by its capital height, so it lines up with plates and
// symbols centred on the same line.
void drawCentred(QPainter& p, qreal x, qreal centreY, const QFont& font, const QColor& color,
                 const QString& text) {
    // Capitals stand on the baseline, so it goes half their height below the centre. With a
    // capital height of 8 and a centre at 100, the baseline is 104 and the capitals span 96 to
    // 104.
    drawOnBaseline(p, x, centreY + ExactText::capHeight(font) / 2, font, color, text);
}

// A card plate: the card colour, its hairline border and (light only) its soft shadow.
void drawCard(QPainter& p, const QWidget* w, const QRectF& r, qreal radius = 16) {
    // Keeps the pen and brush changes below away from the caller, who goes on painting with the
    // same painter.
    p.save();
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::cardShadow().resolve(w));
    // The shadow is the same shape moved down by one unit. It is painted first, so the plate then
    // covers it except for a thin strip along the bottom.
    p.drawRoundedRect(r.translated(0, 1), radius, radius);
    p.setBrush(Palette::card().resolve(w));
    p.drawRoundedRect(r, radius, radius);
    p.setPen(QPen(Palette::cardBorder().resolve(w), 1));
    p.setBrush(Qt::NoBrush);
    // A pen of width 1 straddles its path. Moving the path in by half a unit keeps the border
    // inside the rectangle and, at whole coordinates, on one row of pixels instead of blurred over
    // two.
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    p.restore();
}

// A page with a title; the content is painted by a function of the area below the title.
class Sheet final : public QWidget {
  public:
    using Painter = std::function<void(QPainter&, const QWidget*, const QRectF&)>;

    // The painter function is kept as long as the widget and runs on every repaint, so what it
    // captures by reference must live at least as long.
    Sheet(QString title, QSizeF content, Painter paint)
        : title_(std::move(title)), content_(content), paint_(std::move(paint)) {}

    QSize sizeHint() const override {
        // Rounds up so that a fractional content size is never cut. The palette, 654 wide, gives
        // 654 + 48 = 702.
        return QSize(static_cast<int>(std::ceil(content_.width() + 2 * kMargin)),
                     static_cast<int>(std::ceil(content_.height() + 2 * kMargin + kTitleHeight)));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        p.fillRect(rect(), Palette::background().resolve(this));
        drawText(p, QPointF(kMargin, kMargin), Typography::pageTitle(),
                 Palette::textPrimary().resolve(this), title_);
        // The area has the size given at construction, not the widget's current size. A widget
        // made larger shows more background to the right and below, and the content stays where it
        // is.
        paint_(p, this, QRectF(QPointF(kMargin, kMargin + kTitleHeight), content_));
    }

  private:
    QString title_;
    QSizeF content_;
    Painter paint_;
};

}  // namespace

std::unique_ptr<QWidget> paletteScene(const SceneContext&) {
    constexpr int columns = 3;
    constexpr qreal cellW = 210, cellH = 64, gap = 12;
    const auto& entries = Palette::all();
    // Division rounded up, so a last row that is only partly filled still gets its height: 7
    // entries give (7 + 2) / 3 = 3 rows.
    const int rows = static_cast<int>((entries.size() + columns - 1) / columns);
    // Gaps lie only between cells, hence one fewer than the columns or rows: 3 * 210 + 2 * 12 =
    // 654.
    QSizeF content(columns * cellW + (columns - 1) * gap, rows * cellH + (rows - 1) * gap);
    // The lambda holds the entries by reference and reads them after this function has returned,
    // so the palette's list must outlive the sheet.
    return std::make_unique<Sheet>(
        QStringLiteral("Palette"), content,
        [&entries](QPainter& p, const QWidget* w, const QRectF& area) {
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // The remainder picks the column and the quotient the row. Entry 4 lands in column
                // 1, row 1, which is 222 to the right and 76 down.
                const qreal x = area.left() + static_cast<qreal>(i % columns) * (cellW + gap);
                const qreal y = area.top() + static_cast<qreal>(i / columns) * (cellH + gap);
                const QRectF cell(x, y, cellW, cellH);
                drawCard(p, w, cell, 14);
                const QColor color = entries[i].color().resolve(w);
                const QRectF swatch(x + 12, y + 12, 40, 40);
                // A checkerboard under the swatch shows how transparent a colour is.
                p.save();
                p.setPen(Qt::NoPen);
                // A plain plate in the fill colour lies under the swatch. An opaque colour hides
                // it, while a translucent one lets it show through.
                p.setBrush(Palette::fill().resolve(w));
                p.drawRoundedRect(swatch, 8, 8);
                p.setBrush(color);
                p.drawRoundedRect(swatch, 8, 8);
                p.setPen(QPen(Palette::stroke().resolve(w), 1));
                p.setBrush(Qt::NoBrush);
                p.drawRoundedRect(swatch.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
                p.restore();
                // The text starts at 64: 12 of padding, 40 of swatch and 12 of space.
                drawText(p, QPointF(x + 64, y + 14), Typography::label(),
                         Palette::textPrimary().resolve(w), toQString(entries[i].name));
                drawText(p, QPointF(x + 64, y + 34), Typography::caption(),
                         Palette::textMuted().resolve(w), hexText(color));
            }
        });
}

// The upper card shows each tone with its tiles, pill and colour values. The lower card shows
// which tone each example status is given.
std::unique_ptr<QWidget> tonesScene(const SceneContext&) {
    struct Example {
        std::string_view status;
        std::optional<core::ChargeStatus> value;
    };
    // Static because the lambda below captures nothing and reads the list at every repaint, long
    // after this function has returned.
    static const std::array<Example, 10> examples = {{
        {"no decision yet", std::nullopt},
        {"charging", core::ChargeStatus::charging(80)},
        {"topUp", core::ChargeStatus::topUp()},
        {"holding", core::ChargeStatus::holding(80)},
        {"heatProtection", core::ChargeStatus::heatProtection(36.5)},
        {"discharging", core::ChargeStatus::discharging(50)},
        {"calibrating", core::ChargeStatus::calibrating(core::CalibrationPhase::chargeToFull())},
        {"safetyFloor", core::ChargeStatus::safetyFloor()},
        {"sailing", core::ChargeStatus::sailing(75)},
        {"onBattery", core::ChargeStatus::onBattery()},
    }};
    constexpr qreal rowH = 44, nameW = 110, columnW = 150;
    // Room for seven rows plus 12 of padding above and below: 7 * 44 + 24 = 332. The drawing loop
    // runs over Tone::allCases whatever this number is, so a change to that list means a change
    // here.
    constexpr qreal toneCardH = rowH * 7 + 24;
    constexpr qreal statusRowH = 30;
    // Ten examples in two columns make five rows: 5 * 30 + 24 = 174. More than ten examples need a
    // larger count here.
    constexpr qreal statusCardH = statusRowH * 5 + 24;
    QSizeF content(nameW + 4 * columnW + 24, toneCardH + 24 + statusCardH);

    return std::make_unique<Sheet>(
        QStringLiteral("Tones"), content, [](QPainter& p, const QWidget* w, const QRectF& area) {
            const QColor muted = Palette::textMuted().resolve(w);
            const QColor primaryText = Palette::textPrimary().resolve(w);
            // A pill: soft capsule, solid dot, foreground text.
            auto pill = [&](QPointF at, Tone tone, const QString& text) {
                const QFont font = Typography::font(Face::medium, 10.925);
                const qreal textW = ExactText::width(font, text);
                // From left to right: 8 of padding, the 6 wide dot, a gap of 5, the text and 9 of
                // padding. Text 40 wide gives a capsule of 68.
                const QRectF capsule(at.x(), at.y(), 8 + 6 + 5 + textW + 9, 22);
                p.save();
                p.setPen(Qt::NoPen);
                p.setBrush(tone.soft().resolve(w));
                // The radius is half the height of 22, which makes the ends full half circles.
                p.drawRoundedRect(capsule, 11, 11);
                p.setBrush(tone.solid().resolve(w));
                p.drawEllipse(QRectF(capsule.left() + 8, capsule.center().y() - 3, 6, 6));
                p.restore();
                // 19 is the padding, dot and gap from the capsule's width, 8 + 6 + 5.
                drawCentred(p, capsule.left() + 19, capsule.center().y(), font,
                            tone.foreground().resolve(w), text);
            };

            QRectF toneCard(area.left(), area.top(), area.width(), toneCardH);
            drawCard(p, w, toneCard);
            const qreal x0 = toneCard.left() + 12;
            qreal y = toneCard.top() + 12;
            for (Tone tone : Tone::allCases) {
                const QRectF row(x0, y, toneCard.width() - 24, rowH);
                drawCentred(p, row.left() + 4, row.center().y(), Typography::label(), primaryText,
                            toQString(tone.name()));
                // Soft tile with a tinted symbol, then a filled tile with a white symbol.
                qreal x = row.left() + nameW;
                const QRectF soft(x, row.center().y() - 14, 28, 28);
                p.save();
                p.setPen(Qt::NoPen);
                p.setBrush(tone.soft().resolve(w));
                p.drawRoundedRect(soft, 8, 8);
                p.setBrush(tone.solid().resolve(w));
                // The second tile sits 36 to the right: the tile's width of 28 and a gap of 8.
                p.drawRoundedRect(soft.translated(36, 0), 8, 8);
                p.restore();
                SymbolIcon::draw(p, soft, "bolt.fill", 12.9, tone.foreground().resolve(w));
                SymbolIcon::draw(p, soft.translated(36, 0), "bolt.fill", 12.9, Qt::white);
                // The tiles end at 36 + 28 = 64, so the pill starts 16 after them. Starting 11
                // above the centre line centres its height of 22.
                pill(QPointF(x + 80, row.center().y() - 11), tone, toQString(tone.name()));
                // The three colours with their values.
                x += columnW + 60;
                const std::array<std::pair<const char*, Color>, 3> columns = {
                    {{"foreground", tone.foreground()},
                     {"soft", tone.soft()},
                     {"solid", tone.solid()}}};
                for (const auto& [label, color] : columns) {
                    const QColor c = color.resolve(w);
                    p.save();
                    p.setPen(QPen(Palette::stroke().resolve(w), 1));
                    p.setBrush(c);
                    p.drawRoundedRect(QRectF(x, row.center().y() - 9, 18, 18), 5, 5);
                    p.restore();
                    drawText(p, QPointF(x + 26, row.center().y() - 15), Typography::caption(),
                             muted, QString::fromLatin1(label));
                    drawText(p, QPointF(x + 26, row.center().y() + 1), Typography::caption(),
                             primaryText, hexText(c));
                    // Each colour gets (450 - 60) / 3 = 130. The 60 taken off makes up for the 60
                    // added above, so the three end at 110 + 210 + 390 = 710, exactly the width of
                    // the row.
                    x += (columnW * 3 - 60) / 3;
                }
                y += rowH;
            }

            QRectF statusCard(area.left(), toneCard.bottom() + 24, area.width(), statusCardH);
            drawCard(p, w, statusCard);
            // The tone of each charge status, in two columns.
            const std::size_t perColumn = (examples.size() + 1) / 2;
            for (std::size_t i = 0; i < examples.size(); ++i) {
                const qreal x = x0 + (i < perColumn ? 0 : statusCard.width() / 2);
                // The remainder starts the right column at the top again: example 7 of 10 goes to
                // its third row, 60 below the first.
                const qreal rowY =
                    statusCard.top() + 12 + static_cast<qreal>(i % perColumn) * statusRowH;
                drawCentred(p, x + 4, rowY + 15, Typography::caption(), muted,
                            toQString(examples[i].status));
                // Asks the shared mapping rather than listing the expected tones, so the sheet
                // follows any change to it.
                Tone tone(present::statusEmphasis(examples[i].value));
                // An offset of 4 centres the 22 high pill in the row of 30, on the same line as
                // the label at 15.
                pill(QPointF(x + nameW + 40, rowY + 4), tone, toQString(tone.name()));
            }
        });
}

std::unique_ptr<QWidget> typeScaleScene(const SceneContext&) {
    constexpr qreal nameW = 120, specW = 150, rowH = 30;
    const auto& named = Typography::all();
    const qreal namedH = static_cast<qreal>(named.size()) * rowH + 24;
    const qreal scaleH = static_cast<qreal>(Typography::scale.size()) * rowH + 24;
    // Four rows: the headings and three digit samples.
    const qreal digitsH = 4 * rowH + 24;
    QSizeF content(640, namedH + 24 + scaleH + 24 + digitsH);

    return std::make_unique<Sheet>(
        QStringLiteral("Type scale"), content,
        [=, &named](QPainter& p, const QWidget* w, const QRectF& area) {
            const QColor primaryText = Palette::textPrimary().resolve(w);
            const QColor muted = Palette::textMuted().resolve(w);
            auto faceName = [](Face f) { return toQString(design::postScriptName(f)); };

            QRectF card(area.left(), area.top(), area.width(), namedH);
            drawCard(p, w, card);
            qreal y = card.top() + 12;
            for (const auto& entry : named) {
                // All texts of a row share this baseline, so samples of different sizes line up
                // with the small captions beside them.
                const qreal baseline = y + 20;
                drawOnBaseline(p, card.left() + 16, baseline, Typography::caption(), muted,
                               toQString(entry.name));
                drawOnBaseline(p, card.left() + 16 + nameW, baseline, Typography::caption(), muted,
                               faceName(entry.face) + QLatin1Char(' ') +
                                   toQString(present::formatNumber("%.2f", entry.points)));
                const QString sample = QStringLiteral("Holding at 80% · 12.6 W");
                // Must stay a reference, because the next test compares addresses. A copy would
                // never match, and the number font would be drawn without its tabular layout.
                const QFont& font = entry.font();
                const qreal x = card.left() + 16 + nameW + specW;
                if (&font == &Typography::number()) {
                    // This draw call takes no colour either, so the pen has to be set first.
                    p.setPen(primaryText);
                    TabularText::draw(p, QPointF(x, baseline), font, sample);
                } else {
                    drawOnBaseline(p, x, baseline, font, primaryText, sample);
                }
                y += rowH;
            }

            card = QRectF(area.left(), card.bottom() + 24, area.width(), scaleH);
            drawCard(p, w, card);
            y = card.top() + 12;
            for (double size : Typography::scale) {
                const qreal baseline = y + 20;
                drawOnBaseline(p, card.left() + 16, baseline, Typography::caption(), muted,
                               toQString(present::formatNumber("%.3f", size)));
                drawOnBaseline(p, card.left() + 16 + nameW, baseline,
                               Typography::font(Face::regular, size), primaryText,
                               QStringLiteral("The battery rests at 80% while you work"));
                y += rowH;
            }

            // Proportional against tabular digits: the right edges of "111" and "888" line up only
            // in the tabular font.
            card = QRectF(area.left(), card.bottom() + 24, area.width(), digitsH);
            drawCard(p, w, card);
            y = card.top() + 12;
            const qreal proportionalX = card.left() + 16 + nameW;
            // Two column widths to the right, so the "cardTitle (proportional)" heading and its
            // samples have 300 before the tabular ones start.
            const qreal tabularX = proportionalX + 2 * specW;
            drawOnBaseline(p, card.left() + 16, y + 20, Typography::caption(), muted,
                           QStringLiteral("digits"));
            drawOnBaseline(p, proportionalX, y + 20, Typography::caption(), muted,
                           QStringLiteral("cardTitle (proportional)"));
            drawOnBaseline(p, tabularX, y + 20, Typography::caption(), muted,
                           QStringLiteral("number (tabular)"));
            // The samples in a column share their left edge, so a difference in digit width shows
            // up at the right.
            for (const char* digits : {"111", "888", "1.8 W"}) {
                // Moves down before drawing, as the headings already took the first row.
                y += rowH;
                const QString text = QString::fromLatin1(digits);
                drawOnBaseline(p, proportionalX, y + 20, Typography::cardTitle(), primaryText,
                               text);
                p.setPen(primaryText);
                TabularText::draw(p, QPointF(tabularX, y + 20), Typography::number(), text);
            }
        });
}

std::unique_ptr<QWidget> symbolsScene(const SceneContext&) {
    constexpr int columns = 6;
    constexpr qreal cellW = 150, cellH = 64;
    const auto table = SymbolIcon::table();
    const int rows = static_cast<int>((table.size() + columns - 1) / columns);
    // The extra 24 is the card's padding of 12 above and below. Across, the cells fill the card
    // from edge to edge.
    QSizeF content(columns * cellW, rows * cellH + 24);
    return std::make_unique<Sheet>(
        QStringLiteral("Symbols"), content,
        [table](QPainter& p, const QWidget* w, const QRectF& area) {
            drawCard(p, w, area);
            const QFont caption = Typography::font(Face::regular, 9.5);
            for (std::size_t i = 0; i < table.size(); ++i) {
                const qreal x = area.left() + static_cast<qreal>(i % columns) * cellW;
                const qreal y = area.top() + 12 + static_cast<qreal>(i / columns) * cellH;
                SymbolIcon::draw(p, QRectF(x, y + 4, cellW, 28), table[i].name, 17,
                                 Palette::textSecondary().resolve(w));
                const QString name =
                    QFontMetricsF(caption).elidedText(toQString(table[i].name), Qt::ElideMiddle,
                                                      (cellW - 8) / ExactText::scale(caption));
                // Measures the shortened name, not the full one, and splits the leftover width
                // evenly: a name 100 wide in a cell of 150 starts 25 in.
                drawOnBaseline(p, x + (cellW - ExactText::width(caption, name)) / 2, y + 48,
                               caption, Palette::textMuted().resolve(w), name);
            }
        });
}

}  // namespace tw::screenshots

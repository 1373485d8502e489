// The menu-bar item's pictures: every style with and without extras, tinted, in each status,
// drawn on a strip the colour of a panel bar, and the icons the tray is given in its 22-point
// slot, enlarged so their pixels can be judged.

#include <QPainter>
#include <vector>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/statusitem/StatusItemHost.hpp"

namespace tw::screenshots {
namespace {

using core::ChargeStatus;
using model::MenuBarStyle;
using statusitem::StatusItemLook;

struct Row {
    QString label;
    StatusItemLook look;
};

// The defaults describe a plain item: limit 80, no tint, no extras, no badge. The arguments go by
// position, so a row that wants a badge has to spell out the three before it.
StatusItemLook look(MenuBarStyle style, int percent, std::optional<ChargeStatus> status,
                    int limit = 80, bool tinted = false, std::vector<std::string> extras = {},
                    bool badge = false) {
    StatusItemLook l;
    l.style = style;
    l.percent = percent;
    l.status = std::move(status);
    l.limit = limit;
    l.tinted = tinted;
    l.extras = std::move(extras);
    l.badge = badge;
    return l;
}

// Three rows for each style, two for each of the seven statuses, then three edge cases. Five
// styles, for example, would make 15 + 14 + 3 = 32 rows.
std::vector<Row> styleRows() {
    std::vector<Row> rows;
    for (auto style : model::kAllMenuBarStyles) {
        const QString name = QString::fromUtf8(model::rawValue(style));
        rows.push_back({name, look(style, 64, ChargeStatus::charging(80))});
        rows.push_back({name + " + extras", look(style, 80, ChargeStatus::holding(80), 80, false,
                                                 {"31°", "9W", "2h 30m"})});
        rows.push_back(
            {name + " low power", look(style, 23, ChargeStatus::onBattery(), 100, true)});
    }
    const std::pair<const char*, ChargeStatus> statuses[] = {
        {"charging", ChargeStatus::charging(80)},
        {"holding", ChargeStatus::holding(80)},
        {"sailing", ChargeStatus::sailing(75)},
        {"heat", ChargeStatus::heatProtection(38)},
        {"discharging", ChargeStatus::discharging(60)},
        {"calibrating", ChargeStatus::calibrating({core::CalibrationPhase::HoldFull{}})},
        {"on battery", ChargeStatus::onBattery()},
    };
    // The percentage and the limit stay at 72 and 90 throughout, so rows of the same style differ
    // by status alone.
    for (const auto& [name, status] : statuses) {
        rows.push_back({QStringLiteral("battery, ") + name,
                        look(MenuBarStyle::batteryPercent, 72, status, 90)});
        rows.push_back(
            {QStringLiteral("icon, ") + name, look(MenuBarStyle::iconOnly, 72, status, 90)});
    }
    // The edges: no status at all, and the ring at both ends of its range, once with a limit just
    // short of full.
    rows.push_back({"no reading", look(MenuBarStyle::batteryPercent, 0, std::nullopt, 100)});
    rows.push_back({"ring 0 %, limit 99", look(MenuBarStyle::ring, 0, std::nullopt, 99)});
    rows.push_back({"ring 100 %", look(MenuBarStyle::ring, 100, std::nullopt, 100)});
    return rows;
}

// Paints its rows directly, with no child widgets. sizeHint() and paintEvent() each work out the
// row height, so a change to one needs the same change in the other or rows are cut off or leave a
// gap.
class PictureSheet final : public QWidget {
  public:
    PictureSheet(std::vector<Row> rows, bool hosted) : rows_(std::move(rows)), hosted_(hosted) {}

    QSize sizeHint() const override {
        const int rowHeight = hosted_ ? 80 : 30;
        // The 16 is 8 points above the first row, where painting starts, and 8 below the last.
        // Seven hosted rows need 16 + 7 × 80 = 576 points.
        return {hosted_ ? 420 : 460, 16 + rowHeight * static_cast<int>(rows_.size())};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        // Colours are resolved at each paint, not in the constructor, so they follow the
        // appearance the sheet is drawn in.
        const auto appearance = design::appearanceOf(this);
        const QColor ink = design::Palette::textPrimary().resolve(appearance);
        const QColor bar = design::Palette::raised().resolve(appearance);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont font = design::Typography::font(design::Face::regular, 11.4);
        p.setFont(font);
        const int rowHeight = hosted_ ? 80 : 30;
        int y = 8;
        for (const auto& row : rows_) {
            p.setPen(design::Palette::textSecondary().resolve(appearance));
            // The label may reach from 12 to 182, which leaves 8 points before the strip at 190.
            p.drawText(QRectF(12, y, 170, rowHeight), Qt::AlignVCenter | Qt::AlignLeft, row.label);
            if (hosted_) {
                // The tray's slot, three times enlarged, and beside it at its own size.
                const QImage icon = statusitem::hostedIcon(row.look, QSize(22, 22), 3, ink);
                // The 72-point square is centred in the 80-point row, and the icon, 22 × 3 = 66
                // points, sits 3 points inside it on each side.
                p.fillRect(QRectF(190, y + 4, 72, 72), bar);
                p.drawImage(QRectF(193, y + 7, 66, 66), icon);
                // Made at scale 2 and drawn 22 points wide, which matches a render at two device
                // pixels per point, so it appears as sharp as in a tray of that density.
                const QImage small = statusitem::hostedIcon(row.look, QSize(22, 22), 2, ink);
                p.fillRect(QRectF(290, y + 26, 30, 26), bar);
                p.drawImage(QRectF(294, y + 28, 22, 22), small);
            } else {
                // The strip has a fixed width and ends at 450, while the picture starts at 198 and
                // takes its own width, so up to 252 points of extras fit on the strip.
                const auto picture = row.look.picture(2);
                p.fillRect(QRectF(190, y + 3, 260, 24), bar);
                p.drawImage(QRectF(198, y + 6, picture.width(), statusitem::kImageHeight),
                            statusitem::inked(picture, ink));
            }
            y += rowHeight;
        }
    }

  private:
    std::vector<Row> rows_;
    bool hosted_;
};

}  // namespace

std::unique_ptr<QWidget> statusItemStylesScene(const SceneContext&) {
    return std::make_unique<PictureSheet>(styleRows(), false);
}

// One row for each style with a single extra, then two special cases: a badge, and a tinted
// battery at 23 %. Neither of those has a status.
std::unique_ptr<QWidget> statusItemHostedScene(const SceneContext&) {
    std::vector<Row> rows;
    for (auto style : model::kAllMenuBarStyles)
        rows.push_back({QString::fromUtf8(model::rawValue(style)),
                        look(style, 64, ChargeStatus::charging(80), 80, false, {"31°"})});
    rows.push_back({"suggestion", look(MenuBarStyle::ring, 64, std::nullopt, 80, false, {}, true)});
    rows.push_back({"low power", look(MenuBarStyle::battery, 23, std::nullopt, 100, true)});
    return std::make_unique<PictureSheet>(std::move(rows), true);
}

}  // namespace tw::screenshots

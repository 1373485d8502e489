// The popover's "Apps using energy" section in its states, and the icons of its rows.

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/AppIcon.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "Tidewarden/ui/popover/EnergyPopoverSection.hpp"

namespace tw::screenshots {
namespace {

using dashboard::AppIcon;
using dashboard::AppIconLook;

// An application icon as a theme would give one: a rounded square with a glyph.
QIcon drawnIcon(QColor top, QColor bottom, const QString& glyph) {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 64);
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(4, 4, 56, 56), 13, 13);
    p.setPen(Qt::white);
    p.setFont(design::Typography::font(design::Face::bold, 30));
    p.drawText(QRectF(4, 4, 56, 56), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

// The looks the desktop would give the scene's rows: icons for the first two applications, the
// letter tile for one without an icon, the gear for processes.
AppIconLook lookOf(const core::AppEnergyUsage& usage) {
    if (!usage.isApp) return {};
    if (usage.id == "org.example.browser") {
        return {AppIconLook::image, drawnIcon(QColor(0x3FA9F5), QColor(0x0466C8), "W"), {}};
    }
    if (usage.id == "org.example.editor") {
        return {AppIconLook::image, drawnIcon(QColor(0xB57EE5), QColor(0x7E3AC2), "V"), {}};
    }
    return {AppIconLook::letter, {}, dashboard::iconLetter(QString::fromStdString(usage.name))};
}

core::AppEnergyUsage row(const char* id, const char* name, std::optional<double> watts, double cpu,
                         bool isApp) {
    core::AppEnergyUsage usage;
    usage.id = id;
    usage.pid = 5000 + int(std::hash<std::string>{}(id) % 1000);
    usage.name = name;
    usage.bundleID = isApp ? std::optional<std::string>(id) : std::nullopt;
    usage.watts = watts;
    usage.cpuPercent = cpu;
    usage.isApp = isApp;
    return usage;
}

std::unique_ptr<QWidget> page() {
    auto widget = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(widget.get());
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    widget->setFixedWidth(360);
    return widget;
}

void caption(QWidget* page, const QString& text) {
    page->layout()->addWidget(new design::TextLine(text, design::Typography::caption(),
                                                   design::Palette::textMuted(), page));
}

// The section on its popover card, as the popover shows it.
void addSection(QWidget* page, bool ready, std::vector<core::AppEnergyUsage> rows) {
    static platform::observe::Signal<> noChanges;
    popover::EnergySectionSource source{
        [ready] { return ready; }, [rows] { return rows; }, {&noChanges}};
    auto* plate = new design::CardPlate(14, page);
    auto* layout = new QVBoxLayout(plate);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(new popover::EnergyPopoverSection(
        std::move(source),
        [](const core::AppEnergyUsage& usage, QWidget* parent) -> QWidget* {
            return new AppIcon(lookOf(usage), 18, parent);
        },
        [] {}, plate));
    page->layout()->addWidget(plate);
}

std::vector<core::AppEnergyUsage> busy() {
    return {
        row("org.example.browser", "Web Browser", 6.4, 38, true),
        row("org.example.editor", "Video Editor with a rather long name that does not fit", 2.3, 21,
            true),
        row("org.example.notes", "<b>Notes</b>", 0.6, 4, true),
        row("indexer", "indexer", 0.4, 3, false),
        row("org.example.mail", "Mail", 0.2, 2, true),
    };
}

}  // namespace

std::unique_ptr<QWidget> energySectionStatesScene(const SceneContext&) {
    auto widget = page();
    caption(widget.get(), QStringLiteral("Before the first measurement"));
    addSection(widget.get(), false, {});
    caption(widget.get(), QStringLiteral("Nothing noticeable"));
    addSection(widget.get(), true, {});
    caption(widget.get(), QStringLiteral("Exactly three, without watts: 9.9 % and 10 %"));
    addSection(widget.get(), true,
               {row("org.example.browser", "Web Browser", std::nullopt, 42, true),
                row("org.example.chat", "Chat", std::nullopt, 10, true),
                row("backupd", "backupd", std::nullopt, 9.9, false)});
    return widget;
}

std::unique_ptr<QWidget> energySectionFullScene(const SceneContext&) {
    auto widget = page();
    caption(widget.get(), QStringLiteral("Five entries: three rows and the link to the rest"));
    addSection(widget.get(), true, busy());
    caption(widget.get(), QStringLiteral("Icons: theme, letter tile, gear; at 18, 20 and 32 pt"));
    for (qreal size : {18.0, 20.0, 32.0}) {
        auto* icons = new QWidget(widget.get());
        auto* row = new QHBoxLayout(icons);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        for (const auto& usage : busy()) row->addWidget(new AppIcon(lookOf(usage), size, icons));
        row->addStretch();
        widget->layout()->addWidget(icons);
    }
    return widget;
}

}  // namespace tw::screenshots

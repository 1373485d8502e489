// The power-flow picture and the "Apps using energy" card in their states.

#include <QCoreApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/energy/EnergyAppsCard.hpp"
#include "Tidewarden/ui/dashboard/flow/PowerFlowView.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ReduceMotion.hpp"
#include "platform/testing/FakeAppTerminator.hpp"
#include "platform/testing/FakeRunningApplications.hpp"
#include "platform/testing/qt/FixedReduceMotion.hpp"

namespace tw::screenshots {
namespace {

using dashboard::FlowReading;

// Builds pages that show the power-flow picture and the energy card with fixed sample values
// instead of live ones. Each scene starts from column(), fills its layout and returns the page to
// the caller, who owns it and the widgets in it. Still pictures read a clock fixed at zero, while
// animated ones are stepped through their frames on a clock of their own. The card gets its data
// through closures, and hovering is imitated with an event sent to a row.
platform::qt::FixedReduceMotion& motionAllowed() {
    static platform::qt::FixedReduceMotion motion(false);
    return motion;
}

struct Situation {
    const char* title;
    FlowReading reading;
};

const std::vector<Situation>& situations() {
    // The animated scene picks entries 0, 1 and 2 by index, so new situations belong at the end.
    static const std::vector<Situation> list = {
        {"Charging", {{61.3, 14.2, 45.6}, true, false, 64}},
        {"On battery", {{0, 11.8, -11.8}, false, false, 52}},
        {"Bypassed: the battery powers the Mac at the adapter", {{0.1, 9.4, -9.4}, true, true, 83}},
        {"Idle at the limit", {{12.6, 12.5, 0.1}, true, false, 80}},
    };
    return list;
}

std::unique_ptr<QWidget> column(int width) {
    auto widget = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(widget.get());
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    // Adds the side margins of 16 each, so the content itself gets the full width asked for: 760
    // makes a page of 792.
    widget->setFixedWidth(width + 32);
    return widget;
}

void caption(QWidget* page, const QString& text) {
    page->layout()->addWidget(new design::TextLine(text, design::Typography::caption(),
                                                   design::Palette::textMuted(), page));
}

// A picture drawn at a fixed frame time after the frames before it, so the render repeats.
dashboard::PowerFlowView* animatedPicture(QWidget* page, bool compact, const FlowReading& reading,
                                          double seconds, int width) {
    // On the heap because the view's clock closure goes on reading it after this function has
    // returned.
    auto* now = new double(100);
    auto* view = new dashboard::PowerFlowView(
        compact, motionAllowed(), [now] { return *now; }, page);
    // The signal comes from the QObject destructor, after the view's own destructor has run, so
    // the clock outlives the view's code that reads it.
    QObject::connect(view, &QObject::destroyed, [now] { delete now; });
    view->setReading(reading);
    view->setActive(true);
    view->resize(width, int(dashboard::flowPictureHeight(compact)));
    // Each grab paints the view at the next clock value, so the animation advances as if it were
    // on screen. Steps of 0.05 s make about 48 frames for 2.4 s.
    for (double t = 0; t < seconds; t += 0.05) {
        *now = 100 + t;
        view->grab();
    }
    *now = 100 + seconds;
    return view;
}

std::unique_ptr<QWidget> stillPictures(bool compact) {
    const int width = compact ? 320 : 760;
    auto page = column(width);
    for (const auto& situation : situations()) {
        caption(page.get(), QString::fromUtf8(situation.title));
        // Created without a parent; adding it to the layout below makes the page its owner.
        auto* view = new dashboard::PowerFlowView(compact, motionAllowed(), [] { return 0.0; });
        view->setReading(situation.reading);
        page->layout()->addWidget(view);
    }
    return page;
}

core::AppEnergyUsage energyRow(int i, const char* name, std::optional<double> watts, bool isApp) {
    core::AppEnergyUsage usage;
    // The id comes from the index, so a scene can name the row it wants hovered:
    // "org.example.app2" is the row of index 2.
    usage.id = "org.example.app" + std::to_string(i);
    usage.pid = 4000 + i;
    usage.name = name;
    usage.bundleID = isApp ? std::optional<std::string>(usage.id) : std::nullopt;
    usage.watts = watts;
    // Derived from the power so that the two rise and fall together: 14.2 W gives 127.8 %. A row
    // without a reading counts as zero.
    usage.cpuPercent = watts.value_or(0) * 9;
    usage.isApp = isApp;
    return usage;
}

std::vector<core::AppEnergyUsage> twentyRows() {
    static const char* names[] = {
        "Web Browser", "Video Editor with a rather long name that does not fit",
        "Mail",        "Music",
        "Photos",      "Terminal",
        "indexer",     "Maps",
        "Calendar",    "Notes",
        "Chat",        "Code Editor",
        "backupd",     "Weather",
        "Books",       "Podcasts",
        "Preview",     "Archive Utility",
        "Reminders",   "Clock",
        "Calculator"};
    std::vector<core::AppEnergyUsage> rows;
    double watts = 14.2;
    // Makes 21 rows, one for each name above; the count and the list have to change together.
    for (int i = 0; i < 21; ++i) {
        // Rows 6 and 12, "indexer" and "backupd", are plain processes and so get no bundle id.
        rows.push_back(energyRow(i, names[i], watts, i != 6 && i != 12));
        // Each row uses 22 % less than the one before, 14.2, 11.1, 8.6 and so on to about 0.1 W,
        // so the rows are already in falling order.
        watts *= 0.78;
    }
    return rows;
}

platform::apps::AppTerminator& noTerminator() {
    static platform::apps::FakeRunningApplications none;
    // Built from the fake application list, which therefore has to be declared first.
    static platform::apps::FakeAppTerminator terminator(none);
    return terminator;
}

std::unique_ptr<QWidget> cardScene(bool ready, std::vector<core::AppEnergyUsage> rows,
                                   std::optional<std::string> hovered) {
    // Static because the card's source keeps a pointer to it and the card outlives this call.
    static platform::observe::Signal<> noChanges;
    dashboard::EnergyCardSource source{[ready] { return ready; },
                                       [rows] { return rows; },
                                       [] { return true; },
                                       [](bool) {},
                                       {&noChanges}};
    auto page = column(330);
    auto* card = new dashboard::EnergyAppsCard(std::move(source), noTerminator());
    card->setFixedHeight(120);
    // Also guards front() below. A card without rows keeps the height of 120.
    if (!card->rows().empty()) {
        // Tall enough for every row: the list scrolls in a shorter card, and a scene of a full
        // card shows it whole rather than cut at the edge.
        const auto margins = card->layout()->contentsMargins();
        // Finds the header and the list as the parents of the chip and of the first row, so it
        // depends on how the card nests its widgets.
        const int header = card->backgroundChip()->parentWidget()->sizeHint().height();
        const int list = card->rows().front()->parentWidget()->sizeHint().height();
        card->setFixedHeight(margins.top() + header + card->layout()->spacing() + list +
                             margins.bottom());
    }
    page->layout()->addWidget(card);
    if (hovered) {
        // An id that matches no row gives null here, and the scene is then drawn without a hover.
        if (auto* row = card->row(*hovered)) {
            QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
            // sendEvent delivers before it returns, so the event can live on the stack.
            QCoreApplication::sendEvent(row, &enter);
        }
    }
    return page;
}

}  // namespace

std::unique_ptr<QWidget> powerFlowFullScene(const SceneContext&) {
    return stillPictures(false);
}

std::unique_ptr<QWidget> powerFlowCompactScene(const SceneContext&) {
    return stillPictures(true);
}

std::unique_ptr<QWidget> powerFlowAnimatedScene(const SceneContext&) {
    auto page = column(760);
    caption(page.get(), QStringLiteral("Mid-reveal with pulses, 0.45 s after showing"));
    page->layout()->addWidget(
        animatedPicture(page.get(), false, situations()[0].reading, 0.45, 760));
    caption(page.get(), QStringLiteral("Running, 2.4 s after showing"));
    page->layout()->addWidget(
        animatedPicture(page.get(), false, situations()[1].reading, 2.4, 760));
    caption(page.get(), QStringLiteral("Compact, mid-reveal and running"));
    auto* row = new QWidget(page.get());
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    layout->addWidget(animatedPicture(row, true, situations()[0].reading, 0.45, 320));
    layout->addWidget(animatedPicture(row, true, situations()[2].reading, 2.4, 320));
    // The two pictures take 320 + 16 + 320 = 656 of the 760. The stretch takes the remaining 104,
    // which keeps them together at the left.
    layout->addStretch();
    page->layout()->addWidget(row);
    return page;
}

std::unique_ptr<QWidget> energyCardMeasuringScene(const SceneContext&) {
    return cardScene(false, twentyRows(), std::nullopt);
}

std::unique_ptr<QWidget> energyCardEmptyScene(const SceneContext&) {
    return cardScene(true, {}, std::nullopt);
}

std::unique_ptr<QWidget> energyCardFullScene(const SceneContext&) {
    // Hovers the third row, "Mail".
    return cardScene(true, twentyRows(), "org.example.app2");
}

}  // namespace tw::screenshots

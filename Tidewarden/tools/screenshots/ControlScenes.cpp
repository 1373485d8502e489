// Sheets of the shared controls in their states: each row a state, drawn by the controls
// themselves as the views will use them.

#include <QCoreApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/ChargeBar.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "core/charge/ChargeSettings.hpp"

namespace tw::screenshots {
namespace {

using namespace design;

// The sliders stand for the charge limit control, over the range the limit may take.
constexpr auto kLimits = core::ChargeSettings::limitRange;

// A page: the background, a title, then rows of a caption and the controls in that state.
class Board final : public QWidget {
  public:
    explicit Board(const QString& title) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(16);
        column->addWidget(
            new TextLine(title, Typography::pageTitle(), Palette::textPrimary(), this));
        grid_ = new QGridLayout;
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(14);
        column->addLayout(grid_);
        // The stretch comes last, so spare height goes below the rows rather than between them.
        // The grid is still empty here and is filled by row() and wide().
        column->addStretch(1);
    }

    // A row: its caption, then the widgets left to right.
    void row(const QString& caption, std::initializer_list<QWidget*> widgets) {
        // Read once, before anything is added: adding the caption raises rowCount(), and a second
        // read would put the controls a row lower. An empty QGridLayout already reports one row,
        // so the first caption lands in row 1 and row 0 stays empty.
        const int r = grid_->rowCount();
        auto* label = new TextLine(caption, Typography::caption(), Palette::textMuted(), this);
        // Sets a least width for the caption column, which all rows of the grid share.
        label->setMinimumWidth(130);
        grid_->addWidget(label, r, 0, Qt::AlignVCenter);
        int c = 1;
        // The grid sits in the board's layout, so adding a widget here gives it to the board,
        // which deletes it with its other children. Callers pass widgets made with new and no
        // parent.
        for (QWidget* w : widgets) grid_->addWidget(w, r, c++, Qt::AlignVCenter);
    }
    // A row whose one widget spans every column.
    void wide(const QString& caption, QWidget* widget) {
        const int r = grid_->rowCount();
        auto* label = new TextLine(caption, Typography::caption(), Palette::textMuted(), this);
        // Aligned to the top, unlike in row(), since a card or an alert beside it may be far
        // taller than the caption.
        grid_->addWidget(label, r, 0, Qt::AlignTop);
        // Spans columns 1 to 5, the five that a full row of button kinds fills.
        grid_->addWidget(widget, r, 1, 1, 5);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Resolved at every paint for this widget, not kept from construction, so the fill can
        // follow a change of colour scheme.
        p.fillRect(rect(), Palette::background().resolve(this));
    }

  private:
    QGridLayout* grid_;
};

BrimButton* button(const QString& text, BrimButtonKind kind, bool compact, bool enabled = true,
                   bool pressed = false) {
    auto* b = new BrimButton(text, BrimButtonStyle{kind, compact, false});
    b->setEnabled(enabled);
    // Sets the pressed look directly; no mouse event is sent, unlike for the dragged slider and
    // charge bar below.
    b->setDown(pressed);
    return b;
}

}  // namespace

std::unique_ptr<QWidget> buttonsScene(const SceneContext&) {
    auto board = std::make_unique<Board>(QStringLiteral("Buttons"));
    const std::array<std::pair<BrimButtonKind, QString>, 5> kinds = {{
        {BrimButtonKind::primary, QStringLiteral("Primary")},
        {BrimButtonKind::secondary, QStringLiteral("Secondary")},
        {BrimButtonKind::deepBlue, QStringLiteral("Deep blue")},
        {BrimButtonKind::destructive, QStringLiteral("Destructive")},
        {BrimButtonKind::ghost, QStringLiteral("Ghost")},
    }};
    // Makes a fresh set of five buttons on each call, one per kind in the order of `kinds`, since
    // a widget can stand in one row only.
    auto all = [&](bool compact, bool enabled, bool pressed) {
        std::initializer_list<QWidget*> list = {
            button(kinds[0].second, kinds[0].first, compact, enabled, pressed),
            button(kinds[1].second, kinds[1].first, compact, enabled, pressed),
            button(kinds[2].second, kinds[2].first, compact, enabled, pressed),
            button(kinds[3].second, kinds[3].first, compact, enabled, pressed),
            button(kinds[4].second, kinds[4].first, compact, enabled, pressed),
        };
        // An initializer_list does not own its array, which ends with this lambda, so the pointers
        // are copied into a vector before returning.
        return std::vector<QWidget*>(list);
    };
    auto put = [&](const QString& caption, std::vector<QWidget*> w) {
        // Board::row takes an initializer_list, which cannot be built from a vector, so the five
        // entries are spelled out. The vector must hold at least five, as operator[] checks
        // nothing; a sixth kind would have to be added here, in `all` and in `kinds`.
        board->row(caption, {w[0], w[1], w[2], w[3], w[4]});
    };
    // The three flags are compact, enabled and pressed, in this order.
    put(QStringLiteral("regular"), all(false, true, false));
    put(QStringLiteral("regular, pressed"), all(false, true, true));
    put(QStringLiteral("regular, disabled"), all(false, false, false));
    put(QStringLiteral("compact"), all(true, true, false));
    put(QStringLiteral("compact, pressed"), all(true, true, true));
    auto* withSymbol = button(QStringLiteral("Calibrate"), BrimButtonKind::primary, false);
    withSymbol->setSymbol("bolt.fill");
    auto* cut = button(QStringLiteral("A label far too long for its button"),
                       BrimButtonKind::secondary, true);
    cut->setFixedWidth(140);
    auto* full = new BrimButton(QStringLiteral("Full width"),
                                BrimButtonStyle{BrimButtonKind::primary, true, true});
    board->row(QStringLiteral("symbol, cut label"), {withSymbol, cut});
    board->wide(QStringLiteral("compact, full width"), full);
    auto unavailable = [](const QString& text, BrimButtonKind kind) {
        // disabledWithHelp gets a function that makes the button rather than a button. The lambda
        // captures the text by value, so it does not depend on the caller's temporary string.
        return disabledWithHelp(
            [text, kind] {
                return new BrimButton(text, BrimButtonStyle{kind, false, false});
            },
            true, QStringLiteral("This Mac cannot run on battery while plugged in."));
    };
    board->row(QStringLiteral("unavailable, with help"),
               {unavailable(QStringLiteral("Discharge"), BrimButtonKind::primary),
                unavailable(QStringLiteral("Calibrate"), BrimButtonKind::secondary)});
    return board;
}

std::unique_ptr<QWidget> inputsScene(const SceneContext&) {
    auto board = std::make_unique<Board>(QStringLiteral("Switch, segmented control and slider"));
    auto sw = [](const QString& label, bool on, bool enabled) {
        auto* s = new BrimSwitch(label);
        s->setChecked(on);
        s->setEnabled(enabled);
        return s;
    };
    // All four pairs of off or on with enabled or disabled, without a label.
    board->row(QStringLiteral("switch"), {sw(QString(), false, true), sw(QString(), true, true),
                                          sw(QString(), false, false), sw(QString(), true, false)});
    auto* labelled = sw(QStringLiteral("Sail between limits"), true, true);
    labelled->setMinimumWidth(260);
    board->wide(QStringLiteral("switch with a label"), labelled);
    // Each option pairs a value with its label. The second constructor argument below is the value
    // selected, not a position: 5 picks the second option, 60 the fourth.
    const QList<BrimSegmented::Option> options = {{1, QStringLiteral("1 min")},
                                                  {5, QStringLiteral("5 min")},
                                                  {15, QStringLiteral("15 min")},
                                                  {60, QStringLiteral("1 hour")}};
    board->wide(QStringLiteral("segmented"), new BrimSegmented(options, 5, false));
    board->wide(QStringLiteral("segmented, compact"), new BrimSegmented(options, 60, true));
    auto* off = new BrimSegmented(options, 15, false);
    off->setEnabled(false);
    board->wide(QStringLiteral("segmented, disabled"), off);
    auto slider = [](int value, bool enabled) {
        // The bounds come from the charge settings, so the sliders follow when the allowed range
        // changes; only the starting value is fixed here.
        auto* s = new BrimSlider(value, kLimits.lowerBound, kLimits.upperBound);
        s->setFixedWidth(218);
        s->setEnabled(enabled);
        return s;
    };
    board->wide(QStringLiteral("slider at 80"), slider(80, true));
    board->wide(QStringLiteral("slider at 20"), slider(20, true));
    auto* dragging = slider(80, true);
    // Held down at 50 %: the knob follows the draft, not the value.
    dragging->resize(218, 22);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(109, 11), QPointF(109, 11), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // sendEvent delivers before it returns, so an event on the stack is enough. No release
    // follows, which leaves the slider in its dragging state for the picture.
    QCoreApplication::sendEvent(dragging, &press);
    board->wide(QStringLiteral("slider, dragging to 60"), dragging);
    board->wide(QStringLiteral("slider, disabled"), slider(80, false));
    return board;
}

std::unique_ptr<QWidget> cardsScene(const SceneContext&) {
    auto board = std::make_unique<Board>(QStringLiteral("Cards and headers"));
    auto* plain = new BrimCard({});
    plain->addContent(
        new TextLine(QStringLiteral("A card without a title: no header, no accessory."),
                     Typography::body(), Palette::textPrimary()));
    // An accessory is set although the card has no title. By the card's text there is then no
    // header to hold it, and the picture shows the outcome.
    plain->setAccessory(new StatusPill(QStringLiteral("hidden"), Tone::danger, true));
    board->wide(QStringLiteral("no title"), plain);
    // Fields in order: title, subtitle, symbol, help text and padding. Here all five are filled;
    // the card in rowsScene leaves the middle three empty.
    auto* titled = new BrimCard({QStringLiteral("Charge limit"), QStringLiteral("Holding at 80 %"),
                                 QStringLiteral("bolt.fill"),
                                 QStringLiteral("The charge stays at or below the limit."
                                                " Top up to full before a trip."),
                                 18});
    titled->addContent(
        new TextLine(QStringLiteral("Padding 18: 18 pt left and right, 16 pt above and below."),
                     Typography::body(), Palette::textPrimary()));
    titled->addContent(new BrimSlider(80, kLimits.lowerBound, kLimits.upperBound));
    titled->setAccessory(new BrimSwitch());
    board->wide(QStringLiteral("title, subtitle, symbol, help, accessory"), titled);
    auto* cut = new SectionHeader(
        {QStringLiteral("A header whose title is far longer than its line"),
         QStringLiteral("and a subtitle that is cut as well"), std::nullopt, std::nullopt});
    // Too narrow for these two texts beside the pill, which forces the cut.
    cut->setFixedWidth(300);
    cut->setAccessory(new StatusPill(QStringLiteral("Active"), Tone::success, true));
    board->wide(QStringLiteral("header, cut to one line"), cut);
    // Sizes 20 and 40 each appear without and with the last flag, so the two looks can be compared
    // side by side.
    board->row(QStringLiteral("icon tiles 20 / 40"),
               {new IconTile("bolt.fill", Tone::success, 20),
                new IconTile("bolt.fill", Tone::success, 20, true),
                new IconTile("thermometer.medium", Tone::warning, 40),
                new IconTile("thermometer.medium", Tone::neutral, 40, true)});
    board->row(QStringLiteral("pills"),
               {new StatusPill(QStringLiteral("Charging"), Tone::success, true),
                new StatusPill(QStringLiteral("Heat"), Tone::warning, true),
                new StatusPill(QStringLiteral("Paused"), Tone::neutral, false),
                new StatusPill(QStringLiteral("Error"), Tone::danger, false)});
    auto* title = new PanelTitle(QStringLiteral("Modes"), "leaf.fill", Tone::success);
    title->setAccessory(new BrimSwitch());
    title->setMinimumWidth(260);
    board->wide(QStringLiteral("panel title"), title);
    board->wide(QStringLiteral("eyebrow"), new Eyebrow(QStringLiteral("Battery health")));
    return board;
}

std::unique_ptr<QWidget> rowsScene(const SceneContext&) {
    auto board = std::make_unique<Board>(QStringLiteral("Setting rows, info cards and dividers"));
    auto* card =
        new BrimCard({QStringLiteral("Charging"), std::nullopt, std::nullopt, std::nullopt, 14});
    auto* stack = new RowStack;
    stack->addRow(new ToggleRow(
        {QStringLiteral("Limit charging"), std::nullopt, std::nullopt, std::nullopt}, true));
    stack->addRow(new ToggleRow(
        {QStringLiteral("Sail between limits"),
         QStringLiteral("Lets the charge drift down to the sailing floor before charging again, "
                        "so the battery is not held at one level all day."),
         QStringLiteral("sailboat"), QStringLiteral("Saves charge cycles when on the adapter.")},
        false));
    auto* slider = new BrimSlider(80, kLimits.lowerBound, kLimits.upperBound);
    slider->setFixedWidth(180);
    stack->addRow(new SettingRow({QStringLiteral("Charge limit"), QStringLiteral("80 %"),
                                  QStringLiteral("bolt.fill"), std::nullopt},
                                 slider));
    auto* off = new ToggleRow(
        {QStringLiteral("Heat protection"), QStringLiteral("Unavailable without the helper."),
         QStringLiteral("thermometer.medium"), std::nullopt},
        true);
    // Switched on and disabled at once, so the picture shows how a row out of use still tells its
    // setting.
    off->setEnabled(false);
    stack->addRow(off);
    auto* hidden = new ToggleRow(
        {QStringLiteral("A hidden last row"), std::nullopt, std::nullopt, std::nullopt});
    stack->addRow(hidden);
    // Hidden after it has joined the stack, so the stack has to deal with a row that goes away
    // later; the last visible row is then the disabled one. An explicit hide() lasts when the
    // parent is shown.
    hidden->hide();
    card->addContent(stack);
    stack->setMinimumWidth(480);
    board->wide(QStringLiteral("row stack in a card"), card);

    auto* battery =
        new InfoCard(QStringLiteral("Battery"), "bolt.batteryblock.fill", Tone::success);
    battery->setAccessory(new StatusPill(QStringLiteral("Healthy"), Tone::success, true));
    battery->addContent(new InfoRow(QStringLiteral("Cycle count"), QStringLiteral("312")));
    battery->addContent(new InfoRow(QStringLiteral("Condition"), QStringLiteral("Normal"),
                                    Tone::success, "checkmark.seal.fill"));
    battery->addContent(new InfoRow(QStringLiteral("Temperature"), QStringLiteral("41.8 °C"),
                                    Tone::danger, "flame.fill"));
    battery->addContent(
        new InfoRow(QStringLiteral("Design capacity"), QStringLiteral("8,693 mAh"), Tone::info));
    // A long label against a short value shows which of the two gives way when the width runs out.
    battery->addContent(
        new InfoRow(QStringLiteral("A label long enough to be cut before the value is"),
                    QStringLiteral("100 %")));
    // The card and the loose rows share one board row, so each gets a least size that keeps its
    // texts from being squeezed.
    battery->setMinimumSize(300, 190);
    auto* loose = new LooseRows;
    loose->addRow(new InfoRow(QStringLiteral("Power in"), QStringLiteral("61.2 W")));
    // The divider is added as a row of its own, unlike in the RowStack above, which is given none.
    loose->addRow(new BrimDivider);
    loose->addRow(new InfoRow(QStringLiteral("Power out"), QStringLiteral("11.1 W")));
    loose->setMinimumWidth(220);
    board->row(QStringLiteral("info card, loose rows"), {battery, loose});
    return board;
}

std::unique_ptr<QWidget> noticesScene(const SceneContext&) {
    auto board = std::make_unique<Board>(QStringLiteral("Inline alerts and navigation items"));
    auto alert = [](Tone tone, std::string symbol, const QString& title,
                    std::optional<QString> message, std::optional<QString> action) {
        auto* a = new InlineAlert(tone, std::move(symbol), title, message);
        // No action means no button. When there is one it is compact and secondary, whatever the
        // tone.
        if (action)
            a->addAction(
                new BrimButton(*action, BrimButtonStyle{BrimButtonKind::secondary, true, false}));
        // A common least width, so that differences between the alerts come from their content.
        a->setMinimumWidth(520);
        return a;
    };
    board->wide(
        QStringLiteral("danger, action"),
        alert(Tone::danger, "exclamationmark.triangle.fill",
              QStringLiteral("Could not set the charge limit"),
              QStringLiteral("The helper did not answer. It may have been removed or blocked."),
              QStringLiteral("Reinstall")));
    // The message holds quotation marks and bold tags, so the picture shows what the alert does
    // with markup in its text; it is also the longest message on this sheet.
    board->wide(
        QStringLiteral("warning, long message"),
        alert(Tone::warning, "exclamationmark.circle.fill",
              QStringLiteral("Another charge limiter is running"),
              QStringLiteral(
                  "\"<b>Battery Keeper</b>\" changes the same setting, so the two would undo each "
                  "other's work. Quit it, or remove it from the login items, and the limit will "
                  "hold again."),
              QStringLiteral("Show")));
    // Neither message nor action: the least that the helper above can put in an alert.
    board->wide(QStringLiteral("success, title only"),
                alert(Tone::success, "checkmark.circle.fill",
                      QStringLiteral("Calibration finished"), std::nullopt, std::nullopt));
    board->wide(QStringLiteral("neutral, info"),
                alert(Tone::neutral, "info.circle.fill", QStringLiteral("Paused until 18:00"),
                      std::nullopt, QStringLiteral("Resume")));
    board->wide(
        QStringLiteral("processing"),
        alert(Tone::processing, "clock.arrow.circlepath",
              QStringLiteral("Calibrating: charging to full"),
              QStringLiteral("Step 1 of 4. Keep the adapter connected."), QStringLiteral("Stop")));
    board->wide(QStringLiteral("info"),
                alert(Tone::info, "info.circle", QStringLiteral("macOS also limits charging"),
                      QStringLiteral("Optimised charging may hold the battery at 80 % on its own."),
                      std::nullopt));
    board->wide(QStringLiteral("primary"),
                alert(Tone::primary, "info.circle.fill", QStringLiteral("An update is ready"),
                      QStringLiteral("Version 2.4 installs when you quit."), std::nullopt));

    auto nav = [](const QString& title, std::string symbol, Tone tone, bool active, bool hover) {
        auto* item = new NavItem(title, std::move(symbol), tone);
        item->setActive(active);
        if (hover) {
            // Hover is brought about by an enter event, as if the pointer had moved in, and no
            // leave event follows to end it. The three points are the local, window and global
            // positions; the item is in no window yet, so equal values will do.
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
            QCoreApplication::sendEvent(item, &enter);
        }
        item->setFixedWidth(200);
        return item;
    };
    board->row(QStringLiteral("active, neutral"),
               {nav(QStringLiteral("Overview"), "gearshape", Tone::neutral, true, false),
                nav(QStringLiteral("Overview"), "gearshape", Tone::neutral, true, true)});
    board->row(QStringLiteral("rest, hover"),
               {nav(QStringLiteral("Charging"), "bolt.fill", Tone::success, false, false),
                nav(QStringLiteral("Charging"), "bolt.fill", Tone::success, false, true)});
    board->row(QStringLiteral("accent, neutral at rest"),
               {nav(QStringLiteral("Updates"), "arrow.down.circle", Tone::info, false, false),
                nav(QStringLiteral("General"), "gearshape", Tone::neutral, false, false)});
    return board;
}

std::unique_ptr<QWidget> chargeBarScene(const SceneContext&) {
    auto board = std::make_unique<Board>(QStringLiteral("Charge bar and mode chips"));
    auto bar = [](double percent, int limit, std::optional<int> floor, Tone tone) {
        // The last two fields say whether the bar is interactive and how thick it is, as the 14 pt
        // bar below shows. A floor of nullopt asks for no band.
        auto* b = new ChargeBar(ChargeBar::Fields{percent, limit, floor, tone, 50, 100, true, 8});
        b->setFixedWidth(360);
        return b;
    };
    board->wide(QStringLiteral("charging to 80"), bar(61, 80, std::nullopt, Tone::success));
    // The floor lies below the limit, so the band covers 75 to 80 and the level of 70 is still
    // under it.
    board->wide(QStringLiteral("Drift band 75–80"), bar(70, 80, 75, Tone::processing));
    // 86 lies above both limit and band, as after the limit is lowered on a fuller battery.
    board->wide(QStringLiteral("holding, level above"), bar(86, 80, 75, Tone::warning));
    board->wide(QStringLiteral("empty"), bar(0, 80, std::nullopt, Tone::danger));
    board->wide(QStringLiteral("limit 100 (dimmed marker)"),
                bar(100, 100, std::nullopt, Tone::neutral));
    auto* dragging = bar(61, 80, std::nullopt, Tone::success);
    // Sized by hand because no layout has run; at a width of 360 the press at x = 324 falls at 324
    // / 360 = 0.9 of the bar.
    dragging->resize(360, 22);
    // Held down at 90 %: the marker and the band follow the draft.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(324, 11), QPointF(324, 11), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // Only a press is sent, so the bar is still held when it is drawn.
    QCoreApplication::sendEvent(dragging, &press);
    board->wide(QStringLiteral("dragging to 90"), dragging);
    // Built directly instead of through `bar`, which fixes the interactive flag and the thickness.
    auto* thick = new ChargeBar(ChargeBar::Fields{42, 90, 70, Tone::success, 50, 100, false, 14});
    thick->setFixedWidth(360);
    board->wide(QStringLiteral("14 pt, not interactive"), thick);

    auto chip = [](const QString& title, std::optional<QString> value, std::string symbol, bool on,
                   bool hover) {
        auto* c = new ModeChip(title, value, std::move(symbol), on, QStringLiteral("help"));
        if (hover) {
            // As with the navigation items, an enter event without a leave event keeps the hover
            // look.
            QEnterEvent enter(QPointF(3, 3), QPointF(3, 3), QPointF(3, 3));
            QCoreApplication::sendEvent(c, &enter);
        }
        return c;
    };
    board->row(QStringLiteral("chips off, hover, on"),
               {chip(QStringLiteral("Drift"), std::nullopt, "sailboat", false, false),
                chip(QStringLiteral("Heat Guard"), QStringLiteral("35 °C"), "thermometer.medium",
                     false, true),
                chip(QStringLiteral("Auto discharge"), QStringLiteral("80 %"), "arrow.down", true,
                     false)});
    auto* unavailable = disabledWithHelp(
        [] {
            // The chip is made by the function passed in, as for the buttons; it needs no captures
            // because its texts are constants. The reason is given to disabledWithHelp rather than
            // to the chip.
            return new ModeChip(QStringLiteral("Auto discharge"), std::nullopt, "arrow.down", false,
                                QString());
        },
        true, QStringLiteral("This Mac cannot run on battery while plugged in."));
    board->row(QStringLiteral("chip, unavailable"), {unavailable});
    return board;
}

}  // namespace tw::screenshots

/*
 * Edits the ordered list of sections held in the preferences. A click on a row button or a menu
 * entry reads the stored list again, passes a copy through one of the small list functions, and
 * `edit` assigns the result. The click itself moves no widget: `sync`, called once at construction
 * and then through the relay when the model changes, is where rows are placed, numbered and
 * hidden. `entryFor` builds a section's row the first time it is needed, and `shown_` remembers
 * the list last laid out so that unrelated changes cost no layout work.
 */
#include "Tidewarden/ui/dashboard/pages/PopoverSectionsEditor.hpp"

#include <QHBoxLayout>
#include <QMenu>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::dashboard {

using model::PopoverWidget;

QString sectionName(PopoverWidget section) {
    switch (section) {
        case PopoverWidget::quickActions:
            return QStringLiteral("Quick Actions");
        case PopoverWidget::modes:
            return QStringLiteral("Charging Modes");
        case PopoverWidget::powerFlow:
            return QStringLiteral("Live Current");
        case PopoverWidget::stats:
            return QStringLiteral("Battery Stats");
        case PopoverWidget::powerMode:
            return QStringLiteral("Energy Mode");
        case PopoverWidget::sleepControl:
            return QStringLiteral("Sleep Control");
        case PopoverWidget::energy:
            return QStringLiteral("Apps Using Energy");
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so a
    // compiler that checks enumerations can point out a section added later without a name.
    return {};
}

namespace {

// Takes a signed index so that -1, as `indexOf` returns it, fails the test; compared unsigned it
// would turn into a huge number. In a list of three, 0 to 2 pass, and -1 and 3 fail.
bool inside(const Sections& list, std::ptrdiff_t index) {
    return index >= 0 && index < static_cast<std::ptrdiff_t>(list.size());
}

}  // namespace

// Works on its own copy, so the stored list stays as it is until `edit` assigns the result.
// Swapping 2 and 1 in {A, B, C} gives {A, C, B}.
Sections swapSections(Sections list, std::ptrdiff_t from, std::ptrdiff_t to) {
    if (inside(list, from) && inside(list, to)) std::swap(list[from], list[to]);
    return list;
}

// The entries behind the removed one move up by one place, so an index taken before the call may
// name another section after it.
Sections removeSection(Sections list, std::ptrdiff_t index) {
    if (inside(list, index)) list.erase(list.begin() + index);
    return list;
}

// Does not look for an entry that is already there; the menu that leads here is filled from
// `absentSections`.
Sections appendSection(Sections list, PopoverWidget section) {
    list.push_back(section);
    return list;
}

// Walks the full set rather than the list, which is what gives the menu a fixed order however the
// user has arranged the rows. An empty list yields the full set.
Sections absentSections(const Sections& list) {
    Sections absent;
    for (PopoverWidget section : model::kAllPopoverWidgets) {
        if (std::find(list.begin(), list.end(), section) == list.end()) absent.push_back(section);
    }
    return absent;
}

namespace {

// A pull-down button: the title, then a chevron. Qt's tool button, when the whole button opens
// its menu, draws its arrow over the end of the title and asks for no room for it; this one
// asks for the room and draws the chevron there itself.
class PullDownButton final : public QToolButton {
  public:
    using QToolButton::QToolButton;

    // Width added by `sizeHint` and taken from the title again in `paintEvent`; both must use the
    // same number or the chevron runs into the text.
    static constexpr int kChevronRoom = 16;

    QSize sizeHint() const override {
        const QSize size = QToolButton::sizeHint();
        return {size.width() + kChevronRoom, size.height()};
    }
    // The minimum equals the preferred size, so a tight layout cannot squeeze out the room kept
    // for the chevron.
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    // Paints in three passes: the button's panel, the title in a shortened rectangle, then the
    // chevron. With a right edge at 99 the title's rectangle ends at 87 and the chevron's box
    // spans 82 to 98.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionToolButton option;
        initStyleOption(&option);
        // Without this flag the style leaves out its own menu arrow, which would otherwise appear
        // beside the chevron.
        option.features &= ~QStyleOptionToolButton::HasMenu;
        QStyleOptionToolButton panel = option;
        // The complex control draws the label as well, so its text is emptied here; otherwise the
        // title would be painted twice, the first time at full width.
        panel.text.clear();
        painter.drawComplexControl(QStyle::CC_ToolButton, panel);
        QStyleOptionToolButton label = option;
        label.rect.setRight(option.rect.right() - kChevronRoom + 4);
        painter.drawControl(QStyle::CE_ToolButtonLabel, label);
        const QRectF chevron(option.rect.right() - kChevronRoom - 1, option.rect.top(),
                             kChevronRoom, option.rect.height());
        // The colour is picked from the palette group by hand, so that the chevron greys out
        // together with the title.
        design::SymbolIcon::draw(
            painter, chevron, "chevron.down", 10,
            palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                            QPalette::ButtonText));
    }
};

// The button carries no text, so the caller has to give it an accessible name.
design::BrimButton* iconButton(const char* symbol, QWidget* parent) {
    auto* button =
        new design::BrimButton(QString(), {design::BrimButtonKind::ghost, true, false}, parent);
    button->setSymbol(symbol);
    return button;
}

}  // namespace

// Builds the fixed frame: a host for the rows and, below it, the area for adding one. The rows
// themselves come from `sync`.
PopoverSectionsEditor::PopoverSectionsEditor(model::AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    card_ = new design::BrimCard(
        {QStringLiteral("Menu bar window"), QStringLiteral("Sections, in this order"),
         QStringLiteral("macwindow"), std::nullopt, 14},
        this);
    outer->addWidget(card_);

    auto* body = new QWidget;
    body->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The rows get a layout of their own, so taking them out and putting them back never touches
    // the add area below.
    auto* listHost = new QWidget(body);
    list_ = new QVBoxLayout(listHost);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    column->addWidget(listHost);

    // The divider and the button share one parent, which lets `sync` hide both with a single call.
    addArea_ = new QWidget(body);
    addArea_->setObjectName(QStringLiteral("addArea"));
    auto* addColumn = new QVBoxLayout(addArea_);
    addColumn->setContentsMargins(0, 0, 0, 0);
    addColumn->setSpacing(0);
    addColumn->addWidget(new design::BrimDivider(addArea_));
    auto* addLine = new QHBoxLayout;
    addLine->setContentsMargins(0, 10, 0, 0);
    add_ = new PullDownButton(addArea_);
    add_->setText(QStringLiteral("Add section"));
    add_->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(add_);
    add_->setMenu(menu_);
    addLine->addWidget(add_);
    addLine->addStretch(1);
    addColumn->addLayout(addLine);
    column->addWidget(addArea_);
    card_->addContent(body);

    // Comes after the widgets, because `sync` uses the row layout, the menu and the add area. The
    // direct call fills the card without waiting for a first change.
    relay_ = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    QObject::connect(relay_, &platform::qt::ChangeRelay::changed, this, [this] { sync(); });
    sync();
}

// Searches the stored list, not `shown_`, and gives the first match, or -1 when the section is no
// longer there.
int PopoverSectionsEditor::indexOf(PopoverWidget section) const {
    const Sections& list = model_.preferences.get().popoverWidgets;
    auto at = std::find(list.begin(), list.end(), section);
    return at == list.end() ? -1 : static_cast<int>(at - list.begin());
}

// Starts from a copy of the current preferences, so the fields other than the section list keep
// their values.
void PopoverSectionsEditor::edit(Sections list) {
    model::AppPreferences prefs = model_.preferences.get();
    prefs.popoverWidgets = std::move(list);
    model_.setPreferences(std::move(prefs));
}

// Returns the kept row or builds it. The reference stays good while other sections are added,
// since a map does not move its elements.
PopoverSectionsEditor::Entry& PopoverSectionsEditor::entryFor(PopoverWidget section) {
    if (auto found = entries_.find(section); found != entries_.end()) return found->second;
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 4, 0, 4);
    line->setSpacing(10);
    auto* position =
        new design::TextLine(QString(), design::Typography::font(design::Face::medium, 11.4),
                             design::Palette::textFaint(), row);
    position->setAlignment(Qt::AlignCenter);
    position->setFixedWidth(16);
    line->addWidget(position);
    line->addWidget(new design::TextLine(sectionName(section),
                                         design::Typography::font(design::Face::medium, 12.825),
                                         design::Palette::textPrimary(), row),
                    1);
    auto* up = iconButton("chevron.up", row);
    auto* down = iconButton("chevron.down", row);
    auto* remove = iconButton("minus.circle", row);
    up->setAccessibleName(QStringLiteral("Move up"));
    down->setAccessibleName(QStringLiteral("Move down"));
    remove->setAccessibleName(QStringLiteral("Remove ") + sectionName(section));
    design::setPlainToolTip(remove, QStringLiteral("Remove ") + sectionName(section));
    line->addWidget(up);
    line->addWidget(down);
    line->addWidget(remove);
    // Each action finds the section's place in the list at the click, so a row never acts on a
    // position it showed before the list changed.
    QObject::connect(up, &QAbstractButton::clicked, this, [this, section] {
        const int i = indexOf(section);
        // Above zero rules out both -1, a section no longer listed, and 0, which has nothing above
        // it.
        if (i > 0) edit(swapSections(model_.preferences.get().popoverWidgets, i, i - 1));
    });
    QObject::connect(down, &QAbstractButton::clicked, this, [this, section] {
        const int i = indexOf(section);
        // Needs no test for the last place: `i + 1` then equals the size and `swapSections`
        // returns the list unchanged.
        if (i >= 0) edit(swapSections(model_.preferences.get().popoverWidgets, i, i + 1));
    });
    QObject::connect(remove, &QAbstractButton::clicked, this, [this, section] {
        const int i = indexOf(section);
        if (i >= 0) edit(removeSection(model_.preferences.get().popoverWidgets, i));
    });
    auto* divider = new design::BrimDivider;
    return entries_.emplace(section, Entry{row, position, up, down, remove, divider}).first->second;
}

// Lays out the list without repeats, then refills the menu from what is missing. A stored {stats,
// modes, stats} shows stats as 1 and modes as 2.
void PopoverSectionsEditor::sync() {
    // A stored list could name a section twice; the editor shows it once, where it first stands.
    Sections list;
    for (PopoverWidget section : model_.preferences.get().popoverWidgets) {
        if (std::find(list.begin(), list.end(), section) == list.end()) list.push_back(section);
    }
    // Heard at every change of the model; the rows move only when the list changed, as a row
    // taken out and put back makes the whole card lay out and draw again.
    if (synced_ && list == shown_) return;
    // `shown_` starts empty, so without this flag an empty stored list would count as already
    // shown and the menu would never be filled.
    synced_ = true;
    // Goes over all kept rows, including those of sections just removed. They stay in the map,
    // hidden, and return with their connections if the section is added again.
    for (auto& [section, entry] : entries_) {
        list_->removeWidget(entry.row);
        list_->removeWidget(entry.divider);
        entry.row->hide();
        entry.divider->hide();
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        Entry& entry = entryFor(list[i]);
        entry.position->setPlainText(QString::number(i + 1));
        entry.up->setEnabled(i > 0);
        entry.down->setEnabled(i + 1 < list.size());
        // The row has no parent until the layout gives it one, so it must be added before it is
        // shown; shown first, it would open as a window of its own.
        list_->addWidget(entry.row);
        entry.row->show();
        if (i + 1 < list.size()) {
            list_->addWidget(entry.divider);
            entry.divider->show();
        }
    }
    shown_ = list;

    const Sections absent = absentSections(list);
    // Clearing deletes the menu's old actions and with them their connections, so no entry is left
    // for a section now in the list.
    menu_->clear();
    for (PopoverWidget section : absent) {
        QAction* action = menu_->addAction(sectionName(section));
        QObject::connect(action, &QAction::triggered, this, [this, section] {
            edit(appendSection(model_.preferences.get().popoverWidgets, section));
        });
    }
    addArea_->setVisible(!absent.empty());
}

std::vector<PopoverSectionsEditor::Row> PopoverSectionsEditor::rows() const {
    std::vector<Row> rows;
    for (PopoverWidget section : shown_) {
        // `at` would throw for an unknown section; `sync` makes the entry for each section before
        // it stores the list in `shown_`.
        const Entry& entry = entries_.at(section);
        rows.push_back({entry.row, entry.up, entry.down, entry.remove});
    }
    return rows;
}

}  // namespace tw::dashboard

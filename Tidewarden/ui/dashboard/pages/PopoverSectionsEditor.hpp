#pragma once
// The card that chooses which sections the menu-bar panel shows below its fixed part, and in
// which order. The list lives in the preferences only: every action reads it, edits it and
// assigns the whole preferences back.
#include <QString>
#include <QWidget>
#include <cstddef>
#include <map>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimButton;
class BrimCard;
class BrimDivider;
class TextLine;
}  // namespace tw::design
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace tw::dashboard {

using Sections = std::vector<model::PopoverWidget>;

// The name the editor shows for a section (the panel's own headings differ).
QString sectionName(model::PopoverWidget section);

// The list with the entries at `from` and `to` swapped; unchanged when either lies outside it.
Sections swapSections(Sections list, std::ptrdiff_t from, std::ptrdiff_t to);
// The list without the entry at `index`; unchanged when `index` lies outside it.
Sections removeSection(Sections list, std::ptrdiff_t index);
// The list with `section` at its end.
Sections appendSection(Sections list, model::PopoverWidget section);
// The sections not in the list, in declared order.
Sections absentSections(const Sections& list);

class PopoverSectionsEditor final : public QWidget {
  public:
    explicit PopoverSectionsEditor(model::AppModel& model, QWidget* parent = nullptr);

    struct Row {
        QWidget* row;
        design::BrimButton* up;
        design::BrimButton* down;
        design::BrimButton* remove;
    };
    // The rows now shown, in list order.
    std::vector<Row> rows() const;
    QToolButton* addButton() const { return add_; }
    QMenu* addMenu() const { return menu_; }

    void sync();

  private:
    struct Entry {
        QWidget* row;
        design::TextLine* position;
        design::BrimButton* up;
        design::BrimButton* down;
        design::BrimButton* remove;
        design::BrimDivider* divider;
    };
    Entry& entryFor(model::PopoverWidget section);
    void edit(Sections list);
    int indexOf(model::PopoverWidget section) const;

    model::AppModel& model_;
    platform::qt::ChangeRelay* relay_;
    design::BrimCard* card_;
    QVBoxLayout* list_;
    // Rows are kept by section and reordered, never rebuilt.
    std::map<model::PopoverWidget, Entry> entries_;
    Sections shown_;
    bool synced_ = false;
    QWidget* addArea_;
    QToolButton* add_;
    QMenu* menu_;
};

}  // namespace tw::dashboard

#pragma once

// The content of the menu-bar panel: a 360-point card with a header (product name and status
// pill), the notices, the current suggestion, the charge-limit card with its draggable limit and
// tiles, one card per section the user chose, and a footer with "Dashboard", "Settings" and a
// power button. It reads the model and its engine and calls the model's actions; it owns only
// the limit being dragged.
//
// Views built elsewhere are hosted through `Places`: each is asked for once, and a section no
// factory builds gets no card.

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Tidewarden/model/prefs/AppPreferences.hpp"

class QScrollArea;
class QVBoxLayout;

namespace tw::platform::async {
class Executor;
}
namespace tw::model {
class AppModel;
class WindowRouter;
}  // namespace tw::model
namespace tw::platform::qt {
class ChangeRelay;
class PacedRelay;
}  // namespace tw::platform::qt
namespace tw::design {
class CappedText;
class ChargeBar;
class IconTile;
class StatusPill;
class TextLine;
}  // namespace tw::design

namespace tw::popover {

class FooterButton;

class PopoverView final : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kWidth = 360;

    using Factory = std::function<std::unique_ptr<QWidget>()>;
    struct Places {
        // The notices at the top of the content.
        Factory notices;
        // The current suggestion, compact.
        Factory recommendationBar;
        // The body of each section card; the card's plate and padding are the popover's.
        std::map<model::PopoverWidget, Factory> sections;
    };

    struct Dependencies {
        model::AppModel& model;
        model::WindowRouter& router;
        platform::async::Executor& mainActor;
        // Every way of quitting.
        std::function<void()> quit;
    };

    PopoverView(Dependencies dependencies, Places places, QWidget* parent = nullptr);
    ~PopoverView() override;

    // The ideal size: the whole content, however high; the panel caps it.
    QSize sizeHint() const override;

    // For tests and scenes.
    const design::TextLine* levelLabel() const { return level_; }
    // The section cards shown, in order.
    std::vector<model::PopoverWidget> shownSections() const;
    bool scrolls() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void sync();
    // What changes by the user's hand or the engine's decisions: drawn on the turn after.
    void syncStatus();
    // The figures of the reading, which change with every reading: drawn at most once a second.
    void syncFigures();
    void syncSections();
    void applyCap();
    void setDraft(std::optional<int> draft);
    void commitLimit(int limit);
    QWidget* makeHeader();
    QWidget* makeLimitCard();
    QWidget* makeFooter();

    Dependencies deps_;
    Places places_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    std::unique_ptr<platform::qt::PacedRelay> figuresRelay_;
    std::optional<int> draft_;

    QScrollArea* scroll_ = nullptr;
    int scrollBar_ = 0;
    QWidget* content_ = nullptr;
    QVBoxLayout* sectionsLayout_ = nullptr;
    std::map<model::PopoverWidget, QWidget*> sectionCards_;
    std::vector<model::PopoverWidget> sectionOrder_;

    design::StatusPill* pill_ = nullptr;
    design::TextLine* level_ = nullptr;
    design::ChargeBar* bar_ = nullptr;
    design::TextLine* limitLabel_ = nullptr;
    design::CappedText* explanation_ = nullptr;
    design::TextLine* time_ = nullptr;
    QWidget* tiles_ = nullptr;
    design::TextLine* temperature_ = nullptr;
    design::TextLine* load_ = nullptr;
    design::TextLine* health_ = nullptr;
    QWidget* header_ = nullptr;
    QWidget* footer_ = nullptr;
    FooterButton* dashboard_ = nullptr;
    FooterButton* settings_ = nullptr;
    FooterButton* quit_ = nullptr;
};

}  // namespace tw::popover

#pragma once

// The one settings suggestion the model currently makes, as a one-row card: an icon tile, the
// title (and, in the full layout, the reason), "Show me", which opens the charging page at the
// setting concerned, and a cross that hides the suggestion for 30 days. The overview shows it in
// the full layout, the menu-bar panel compact. Without a suggestion it is hidden and takes no
// room.

#include <QAbstractButton>
#include <QWidget>
#include <array>
#include <optional>
#include <string_view>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "core/history/Recommendations.hpp"

namespace tw::model {
class AppModel;
class WindowRouter;
}  // namespace tw::model
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimButton;
class IconTile;
class TextLine;
class WrappedText;
}  // namespace tw::design

namespace tw::dashboard {

// What the bar shows for one suggestion and which setting "Show me" points at.
struct RecommendationBarRow {
    core::Recommendation recommendation;
    std::string_view symbol;
    design::Tone tone;
    std::string_view title;
    std::string_view reason;
    model::SettingAnchor anchor;
};

// One row per suggestion, in the suggestions' declared order. The words are the notices' own
// and the anchors the notification click's, so the three never drift apart.
const std::array<RecommendationBarRow, core::kAllRecommendations.size()>&
recommendationBarContent();
const RecommendationBarRow& recommendationBarRow(core::Recommendation recommendation);

// The cross: an "xmark" in a 20 × 20 pt square that answers clicks anywhere in it.
class DismissButton final : public QAbstractButton {
  public:
    static constexpr int kSide = 20;
    explicit DismissButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {kSide, kSide}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class RecommendationBar final : public QWidget {
  public:
    struct Dependencies {
        model::AppModel& model;
        model::NavigationState& navigation;
        model::WindowRouter& router;
    };

    RecommendationBar(Dependencies dependencies, bool compact, QWidget* parent = nullptr);
    ~RecommendationBar() override;

    bool compact() const { return compact_; }
    // The suggestion on show; none while the bar is hidden.
    std::optional<core::Recommendation> shown() const { return shown_; }

    // "Show me": the charging page, then the window, then the focus on the setting, in that
    // order, so the page that the window builds finds the focus already set.
    void showMe();
    // Hides the shown suggestion for 30 days; the model then picks the next one or none.
    void dismiss();

    design::IconTile* tile() const { return tile_; }
    // The title, which wraps beside the buttons rather than being cut.
    design::WrappedText* titleText() const { return title_; }
    // Null in the compact layout.
    // The title block, which carries the reason as its tooltip in both layouts.

    // Shows the model's current suggestion.
    void sync();

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Dependencies deps_;
    bool compact_;
    std::optional<core::Recommendation> shown_;
    platform::qt::ChangeRelay* relay_;
    design::IconTile* tile_;
    QWidget* texts_;
    design::WrappedText* title_;
    design::TextLine* reason_ = nullptr;
    design::BrimButton* showMe_;
    DismissButton* dismiss_;
};

}  // namespace tw::dashboard

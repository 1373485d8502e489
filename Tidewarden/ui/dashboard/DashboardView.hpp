#pragma once

// The dashboard window's content: a 196 pt sidebar of sections and the page of the section that
// the navigation state names. The overview fills the pane by itself; every other page sits
// under a page header with the status pill, in a scroll area with the notices above it, at most
// 1040 pt wide, and scrolls a setting a suggestion points at into the middle of the view.

#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/ui/dashboard/OverviewTexts.hpp"
#include "core/charge/ChargeDecision.hpp"
#include "platform/observe/Published.hpp"

class QHBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace tw::design {
class NavItem;
class StatusPill;
class TextLine;
}  // namespace tw::design

namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::dashboard {

// The dynamic property by which a page marks the group a `SettingAnchor` names: its value is the
// anchor's raw value ("chargeLimit", ...). The dashboard scrolls to the widget carrying it.
inline constexpr const char* kSettingAnchorProperty = "settingAnchor";

// A header row usable by any page: title and subtitle, then the trailing view at the end.
class PageHeader final : public QWidget {
  public:
    PageHeader(const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    void setTexts(const QString& title, const QString& subtitle);
    // Replaces the trailing view (which may be null); the header takes ownership.
    void setTrailing(QWidget* trailing);
    QWidget* trailing() const { return trailing_; }
    design::TextLine* titleLine() const { return title_; }
    design::TextLine* subtitleLine() const { return subtitle_; }

  private:
    QHBoxLayout* row_;
    design::TextLine* title_;
    design::TextLine* subtitle_;
    QWidget* trailing_ = nullptr;
};

// Builds one page. Each section's page is another part of the application's; the program fills
// the places when it wires the views together. A section without a page shows its header and
// the notices only.
using PageFactory = std::function<QWidget*()>;

struct DashboardPlaces {
    std::map<DashboardSection, PageFactory> pages;
    // The notices above every page but the overview (which has its own).
    std::function<QWidget*()> noticeStack;
};

// The page of one section, made afresh each time the section is shown.
class DashboardSectionContent final : public QWidget {
  public:
    DashboardSectionContent(DashboardSection section, const DashboardPlaces& places,
                            QWidget* parent = nullptr);
    DashboardSection section() const { return section_; }
    // The page built, or null when the section has none yet.
    QWidget* page() const { return page_; }

  private:
    DashboardSection section_;
    QWidget* page_ = nullptr;
};

class DashboardView final : public QWidget {
  public:
    static constexpr int kSidebarWidth = 196;
    static constexpr int kPageMaxWidth = 1040;
    // Between a page's content and the window's trailing edge; the scroll bar runs inside it.
    static constexpr int kTrailingMargin = 20;
    static constexpr int kMinimumWidth = 1180;
    static constexpr int kMinimumHeight = 740;
    static constexpr int kFocusDelayMs = 150;
    static constexpr int kFocusScrollMs = 350;

    DashboardView(model::NavigationState& navigation, DashboardPlaces places,
                  QWidget* parent = nullptr);
    ~DashboardView() override;

    // What the header's pill and the power page's subtitle show.
    void setStatus(const std::optional<core::ChargeStatus>& status, bool hasMagSafe);

    void selectSection(DashboardSection section);
    // 150 ms later, scrolls the page so the widget marked with the anchor is centred.
    void scrollToFocus(std::optional<model::SettingAnchor> anchor);

    DashboardSection shownSection() const { return shown_; }
    // The header of a section page; null on the overview.
    // The notices of a section page; null on the overview or without a notice factory.
    QWidget* notices() const { return notices_; }
    DashboardSectionContent* content() const { return content_; }
    // The scroll area of a section page; null on the overview.

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void syncNavigation();
    void buildDetail();
    void refreshHeader();

    model::NavigationState& navigation_;
    DashboardPlaces places_;
    std::optional<core::ChargeStatus> status_;
    bool hasMagSafe_ = false;
    DashboardSection shown_;
    std::optional<model::SettingAnchor> focus_;
    std::map<DashboardSection, design::NavItem*> items_;
    QVBoxLayout* detailLayout_;
    QWidget* detail_ = nullptr;
    PageHeader* header_ = nullptr;
    design::StatusPill* pill_ = nullptr;
    QWidget* notices_ = nullptr;
    DashboardSectionContent* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    platform::qt::ChangeRelay* relay_;
};

}  // namespace tw::dashboard

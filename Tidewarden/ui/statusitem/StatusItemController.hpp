#pragma once

// The application's presence in the menu bar: the tray icon, the panel under it that holds the
// popover, and the icon's right-click menu. The icon's picture, tooltip and suggestion dot follow
// the model, redrawn 150 ms after the last of a burst of changes; a left click opens or closes
// the panel, a right click closes it and shows the menu. Main thread only.

#include <QElapsedTimer>
#include <QObject>
#include <QPoint>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Tidewarden/ui/statusitem/StatusItemHost.hpp"
#include "Tidewarden/ui/statusitem/StatusPanel.hpp"
#include "platform/observe/Published.hpp"

class QMenu;
class QWidget;
class QWindow;

namespace tw::platform::async {
class Executor;
}
namespace tw::model {
class AppModel;
class AppUpdater;
class WindowRouter;
}  // namespace tw::model
namespace tw::platform::qt {
class ChangeRelay;
}

namespace tw::statusitem {

class StatusItemController final : public QObject {
    Q_OBJECT
  public:
    static constexpr int refreshDelayMs = 150;
    // A left click this soon after the panel closed by a click outside it is that same click
    // reaching the icon: it must not open the panel again.
    static constexpr int reopenGuardMs = 250;

    struct Dependencies {
        StatusItemHost& host;
        model::WindowRouter& router;
        model::AppUpdater& updater;
        // The model's main actor, where the opening tick runs.
        platform::async::Executor& mainActor;
        // Builds the popover's root view, once, when the panel first opens; the panel stays
        // empty without it.
        std::function<std::unique_ptr<QWidget>()> popoverContent;
        // Every way of quitting.
        std::function<void()> quit;
        // The available area of the screen holding a point; by default the screens Qt knows.
        std::function<std::optional<QRectF>(QPointF)> availableArea;
        // Whether the desktop draws translucent windows now; by default asked of the desktop
        // each time the panel opens.
        std::function<bool()> translucentWindows;
    };

    StatusItemController(model::AppModel& model, Dependencies dependencies,
                         QObject* parent = nullptr);
    ~StatusItemController() override;

    void refreshStatusItem();
    void onLeftClick(QPoint at);
    void onRightClick(QPoint at);

    // Measures, places and shows the panel; `at` is the click, used when the icon's place is
    // unknown.
    void showPanel(QPoint at);
    // Nothing when the panel is not visible.
    void closePanel();
    bool panelVisible() const;
    StatusPanel& panel() { return panel_; }

    // The content's last measured size; 360 x 400 before the first measurement.
    QSizeF contentSize() const { return contentSize_; }
    // A new measurement of the content; a size with a zero side is ignored.
    void contentSizeChanged(QSizeF size);

    // The right-click menu as it would be shown now.
    std::unique_ptr<QMenu> makeStatusMenu();
    void showStatusMenu(QPoint at);

    void openDashboard();
    void openSettings();
    void checkForUpdates();
    void quit();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void limitPanelHeight();
    void positionPanel();
    QRectF availableArea() const;
    void panelHidden();
    void focusWindowChanged(QWindow* window);
    void closeLater();

    model::AppModel& model_;
    Dependencies deps_;
    StatusPanel panel_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    QTimer refreshTimer_;
    QSizeF contentSize_{360, 400};
    QRectF anchor_;
    bool open_ = false;
    // Counts the panel's openings, so that a close decided for one leaves the next alone.
    std::uint64_t openings_ = 0;
    bool closingOnPurpose_ = false;
    QElapsedTimer closedByOutsideClick_;
    std::unique_ptr<QMenu> menu_;
    platform::observe::Subscription lockObserver_;
};

}  // namespace tw::statusitem

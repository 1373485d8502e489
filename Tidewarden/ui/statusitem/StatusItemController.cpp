#include "Tidewarden/ui/statusitem/StatusItemController.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/model/host/AppUpdater.hpp"
#include "Tidewarden/model/host/WindowRouter.hpp"
#include "Tidewarden/present/ShownLevel.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"
#include "Tidewarden/ui/statusitem/PanelPlacement.hpp"
#include "Tidewarden/ui/statusitem/StatusItemTexts.hpp"
#include "platform/async/Task.hpp"
#include "platform/qt/ChangeRelay.hpp"
#include "platform/qt/Compositing.hpp"

namespace tw::statusitem {

namespace {

std::optional<QRectF> screenArea(QPointF at) {
    QScreen* screen = QGuiApplication::screenAt(at.toPoint());
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return QRectF(screen->availableGeometry());
}

}  // namespace

StatusItemController::StatusItemController(model::AppModel& model, Dependencies dependencies,
                                           QObject* parent)
    : QObject(parent), model_(model), deps_(std::move(dependencies)) {
    if (!deps_.availableArea) deps_.availableArea = screenArea;

    // The content asks its parent, the panel, to lay out again when its wanted size changes.
    panel_.installEventFilter(this);
    panel_.onCancel = [this] { closePanel(); };
    connect(&panel_, &StatusPanel::hidden, this, &StatusItemController::panelHidden);

    deps_.host.onLeftClick = [this](QPoint at) { onLeftClick(at); };
    deps_.host.onRightClick = [this](QPoint at) { onRightClick(at); };

    // The model tells before it stores; the relay waits for the stored values, and the timer
    // gathers a burst of changes into one redraw.
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(refreshDelayMs);
    connect(&refreshTimer_, &QTimer::timeout, this, &StatusItemController::refreshStatusItem);
    relay_ = std::make_unique<platform::qt::ChangeRelay>(model_.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this,
            [this] { refreshTimer_.start(); });

    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state != Qt::ApplicationActive) closeLater();
            });
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            &StatusItemController::focusWindowChanged);
    // Locking the screen takes the user away from the application as switching to another does,
    // and the panel closes with it: nothing in it runs while nobody can see it.
    lockObserver_ = deps_.router.liveViewsChanged.subscribe([this] {
        if (deps_.router.screenLocked()) closeLater();
    });

    refreshStatusItem();
}

StatusItemController::~StatusItemController() {
    deps_.host.onLeftClick = nullptr;
    deps_.host.onRightClick = nullptr;
    disconnect(&panel_, nullptr, this, nullptr);
}

void StatusItemController::refreshStatusItem() {
    auto& engine = model_.engine();
    const auto& snapshot = model_.shownSnapshot();
    const auto& decision = model_.shownDecision();
    const auto& settings = engine.settings().get();
    const auto& prefs = model_.preferences.get();

    StatusItemLook look;
    look.percent = displayedPercent(snapshot, settings);
    if (decision) look.status = decision->status;
    look.limit = present::shownLimit(settings);
    look.style = prefs.menuBarStyle;
    look.tinted =
        prefs.lowPowerTint && lowPowerTinted(model_.powerModes().powerModes.get(), snapshot);
    look.extras = menuBarExtrasTexts(snapshot, prefs.menuBarExtras, prefs.healthSource);
    look.badge = model_.advice().recommendation.get().has_value();
    deps_.host.setLook(look);
    deps_.host.setToolTip(QString::fromStdString(
        statusTooltip(look.status, look.percent, model_.advice().recommendation.get())));
}

void StatusItemController::onLeftClick(QPoint at) {
    if (panelVisible()) {
        closePanel();
        return;
    }
    if (closedByOutsideClick_.isValid() && closedByOutsideClick_.elapsed() < reopenGuardMs) {
        closedByOutsideClick_.invalidate();
        return;
    }
    showPanel(at);
}

void StatusItemController::onRightClick(QPoint at) {
    closePanel();
    showStatusMenu(at);
}

bool StatusItemController::panelVisible() const {
    return panel_.isVisible();
}

void StatusItemController::showPanel(QPoint at) {
    if (panelVisible()) return;
    auto& layout = design::PopoverLayout::shared();
    layout.setOpen(true);
    layout.setMaxHeight(std::nullopt);

    // The popover's views are built the first time it opens: many runs never open it, and
    // built at launch they held memory and delayed the item's first appearance for nothing.
    if (!panel_.content() && deps_.popoverContent) {
        if (auto content = deps_.popoverContent()) panel_.setContent(content.release());
    }
    if (auto* content = panel_.content()) {
        content->adjustSize();
        const QSize hint = content->sizeHint();
        if (hint.width() > 0 && hint.height() > 0) contentSize_ = hint;
    }
    anchor_ = deps_.host.iconGeometry().value_or(QRect(at, QSize(1, 1)));
    // A compositor may have started or stopped since the panel last opened.
    panel_.setTranslucent(deps_.translucentWindows ? deps_.translucentWindows()
                                                   : platform::qt::desktopComposites());
    limitPanelHeight();
    positionPanel();

    open_ = true;
    ++openings_;
    closedByOutsideClick_.invalidate();
    // Only a compositor draws a window's opacity: without one a fade shows nothing and would
    // only keep a timer busy.
    const bool fades = panel_.translucent();
    panel_.setWindowOpacity(fades ? 0 : 1);
    panel_.show();
    // Raised, not given the input focus: keys reach it through the grab Qt takes for a popup.
    // The focus would activate the application, which the panel must not do: on X11 the focus
    // then left with the panel, the window that had it was left without, and the application
    // turned inactive a moment later, in time to close the panel a quick click had opened again.
    panel_.raise();
    if (fades) {
        auto* fade = new QPropertyAnimation(&panel_, "windowOpacity", &panel_);
        fade->setDuration(120);
        fade->setStartValue(0.0);
        fade->setEndValue(1.0);
        fade->start(QAbstractAnimation::DeleteWhenStopped);
    }

    deps_.router.setPopoverVisible(true);
    // A fresh reading for the panel; the engine outlives any view, so nothing here is captured.
    platform::async::spawn(deps_.mainActor, model_.engine().tick());
}

void StatusItemController::closePanel() {
    if (!panelVisible()) return;
    closingOnPurpose_ = true;
    panel_.hide();
    closingOnPurpose_ = false;
}

void StatusItemController::panelHidden() {
    if (!open_) return;
    open_ = false;
    // Qt closes a popup on any press outside it, the icon's included; remember when, so that
    // press does not reopen the panel when it reaches the icon.
    if (!closingOnPurpose_) closedByOutsideClick_.start();
    design::PopoverLayout::shared().setOpen(false);
    deps_.router.setPopoverVisible(false);
}

QRectF StatusItemController::availableArea() const {
    return deps_.availableArea(anchor_.center()).value_or(anchor_);
}

void StatusItemController::limitPanelHeight() {
    design::PopoverLayout::shared().setMaxHeight(
        panelHeightCap(contentSize_.height(), availableArea()));
}

void StatusItemController::positionPanel() {
    panel_.setGeometry(panelFrame(contentSize_, anchor_, availableArea()).toRect());
}

void StatusItemController::contentSizeChanged(QSizeF size) {
    if (size.width() <= 0 || size.height() <= 0 || size == contentSize_) return;
    contentSize_ = size;
    if (!panelVisible()) return;
    // The content may have grown past the screen while open (a notice arrived): cap it again
    // before placing, or the bottom of the panel would be cut off.
    limitPanelHeight();
    positionPanel();
}

bool StatusItemController::eventFilter(QObject* watched, QEvent* event) {
    auto* content = panel_.content();
    if (content && watched == &panel_ && event->type() == QEvent::LayoutRequest) {
        QTimer::singleShot(0, this, [this, content] {
            if (content == panel_.content()) contentSizeChanged(content->sizeHint());
        });
    }
    return QObject::eventFilter(watched, event);
}

void StatusItemController::focusWindowChanged(QWindow* window) {
    if (!window || !panelVisible()) return;
    if (window == panel_.windowHandle()) return;
    // Menus and lists the panel's own controls open are popups of their own.
    if (window->type() == Qt::Popup || window->type() == Qt::ToolTip) return;
    closeLater();
}

void StatusItemController::closeLater() {
    // Meant for the panel open now. A busy application may handle the news that it went inactive
    // and the next click on the icon together: the panel that click opens stays.
    if (!panelVisible()) return;
    QTimer::singleShot(0, this, [this, opening = openings_] {
        if (opening == openings_) closePanel();
    });
}

std::unique_ptr<QMenu> StatusItemController::makeStatusMenu() {
    auto menu = std::make_unique<QMenu>();
    auto* dashboard = menu->addAction(QStringLiteral("Open Dashboard"), this,
                                      &StatusItemController::openDashboard);
    dashboard->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    auto* settings =
        menu->addAction(QStringLiteral("Settings…"), this, &StatusItemController::openSettings);
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    const auto pending = deps_.updater.pendingVersionNow();
    const QString updateTitle =
        pending ? QStringLiteral("Update to %1…").arg(QString::fromStdString(*pending))
                : QStringLiteral("Check for Updates…");
    auto* update = menu->addAction(updateTitle);
    if (deps_.updater.canCheckForUpdatesNow())
        connect(update, &QAction::triggered, this, &StatusItemController::checkForUpdates);
    else
        update->setEnabled(false);
    menu->addSeparator();
    auto* quitItem =
        menu->addAction(QStringLiteral("Quit Tidewarden"), this, &StatusItemController::quit);
    quitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    return menu;
}

void StatusItemController::showStatusMenu(QPoint at) {
    if (menu_) menu_.release()->deleteLater();
    menu_ = makeStatusMenu();
    deps_.host.showMenu(*menu_, at);
}

void StatusItemController::openDashboard() {
    deps_.router.presentDashboard(std::nullopt);
}

void StatusItemController::openSettings() {
    deps_.router.presentDashboard(model::DashboardSection::general);
}

void StatusItemController::checkForUpdates() {
    deps_.updater.checkForUpdatesByUser();
}

void StatusItemController::quit() {
    if (deps_.quit) deps_.quit();
}

}  // namespace tw::statusitem

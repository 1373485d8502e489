/*
 * Creates, remembers and closes the application's windows, keyed by identifier. openWindow builds
 * a window, restores its frame from the defaults, enters it in windows_ and then shows it. From
 * there the window's Qt events call back into the router, which finds the identifier by pointer
 * and updates the dashboard flag or saves the frame. Closing saves the frame, erases the entry,
 * detaches the window and queues its deletion. The entries drive the activation policy, so opening
 * and closing both recompute it.
 */
#include "Tidewarden/app/QtWindowRouter.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <utility>

#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/defaults/UserDefaults.hpp"
#include "platform/log/Log.hpp"

namespace tw::app {

namespace {

const platform::log::Logger& logger() {
    static const platform::log::Logger logger("app.tidewarden.macos", "windows");
    return logger;
}

// Moving or resizing sends a stream of events; the frame is saved once the stream pauses.
constexpr int kFrameSaveDelayMs = 400;

}  // namespace

std::string frameKey(std::string_view identifier) {
    return "Tidewarden." + std::string(identifier);
}

// A window of the router: it reports to the router what a window delegate would hear, and draws
// the shared background behind its content.
class RouterWindow final : public QWidget {
  public:
    explicit RouterWindow(QtWindowRouter* router) : router_(router) {
        // Closing only hides the window. The router deletes it, in windowClosing or in its
        // destructor, so Qt must not do so as well.
        setAttribute(Qt::WA_DeleteOnClose, false);
        saveTimer_.setSingleShot(true);
        saveTimer_.setInterval(kFrameSaveDelayMs);
        QObject::connect(&saveTimer_, &QTimer::timeout, [this] {
            if (router_) router_->frameChanged(this);
        });
    }

    // After this the window reports nothing more (the router forgot it or is going away).
    void detach() {
        router_ = nullptr;
        // Drops a save still waiting; both callers of detach() have just saved the frame
        // themselves.
        saveTimer_.stop();
    }
    // From now on moves and resizes are saved.
    void trackFrame() { tracking_ = true; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), design::Palette::background().resolve(this));
        if (router_) router_->windowDrawnOrHidden();
    }
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        if (router_) router_->windowClosing(this);
    }
    void showEvent(QShowEvent*) override { reportVisibility(); }
    void hideEvent(QHideEvent*) override {
        reportVisibility();
        if (router_) router_->windowDrawnOrHidden();
    }
    void changeEvent(QEvent* event) override {
        QWidget::changeEvent(event);
        // Minimising leaves isVisible() true and need not bring a hide event, so the change of
        // state is reported separately.
        if (event->type() == QEvent::WindowStateChange) reportVisibility();
    }
    void moveEvent(QMoveEvent*) override { frameMoved(); }
    void resizeEvent(QResizeEvent*) override { frameMoved(); }

  private:
    void reportVisibility() {
        if (router_) router_->visibilityChanged(this);
    }
    void frameMoved() {
        // Starting a running timer restarts it: moves at 0, 100 and 200 ms lead to one save at
        // about 600 ms.
        if (router_ && tracking_) saveTimer_.start();
    }

    QtWindowRouter* router_;
    QTimer saveTimer_;
    bool tracking_ = false;
};

QtWindowRouter::QtWindowRouter(Dependencies dependencies) : deps_(std::move(dependencies)) {}

QtWindowRouter::~QtWindowRouter() {
    // The map is emptied first, so a lookup made while the windows are being destroyed finds none
    // of them.
    auto windows = std::move(windows_);
    windows_.clear();
    for (auto& [identifier, window] : windows) {
        saveFrame(identifier, *window);
        window->detach();
        delete window;
    }
}

void QtWindowRouter::afterFirstWindowDrawn(std::function<void()> then,
                                           std::chrono::milliseconds bound) {
    // A second call before the first function has run replaces that function and starts the bound
    // afresh.
    afterFirstDrawn_ = std::move(then);
    if (!firstDrawBound_) {
        firstDrawBound_ = new QTimer(this);
        firstDrawBound_->setSingleShot(true);
        connect(firstDrawBound_, &QTimer::timeout, this, [this] { windowDrawnOrHidden(); });
    }
    // A window that is never drawn (minimised as it opens, say) holds the work back no longer.
    firstDrawBound_->start(bound);
}

// Drawing, hiding and the timer all end here; whichever comes first takes the function, and the
// others return at the first line. The field is emptied before the queued function runs, so that
// function may itself register new work.
void QtWindowRouter::windowDrawnOrHidden() {
    if (!afterFirstDrawn_) return;
    firstDrawBound_->stop();
    // Queued: the rest of the window is drawn and sent to the screen first.
    QTimer::singleShot(0, this, std::exchange(afterFirstDrawn_, nullptr));
}

void QtWindowRouter::setDashboardContent(Content content) {
    dashboardContent_ = std::move(content);
}

void QtWindowRouter::openWindow(const std::string& identifier, const QString& title, bool resizable,
                                QSize size, const Content& content) {
    if (auto it = windows_.find(identifier); it != windows_.end()) {
        bringToFront(*it->second);
        liveViewsChanged.emit();
        return;
    }

    auto* window = new RouterWindow(this);
    window->setWindowTitle(title);
    window->setWindowFlag(Qt::WindowMaximizeButtonHint, resizable);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    if (menuBar_) layout->setMenuBar(menuBar_(window));
    // Without content, or when it returns null, the window opens with at most its menu bar. After
    // release() the view belongs to the window through its layout.
    if (auto view = content ? content() : nullptr) layout->addWidget(view.release());

    window->resize(size);
    // The content fills the window, so its size is the smallest the window may have.
    QSize minimum = window->size().expandedTo(size);
    // The dashboard, asked for at 1180 × 740, may grow from there; the guide, at 720 × 560, gets
    // an equal minimum and maximum and so keeps its size.
    if (resizable) {
        window->setMinimumSize(minimum);
    } else {
        window->setFixedSize(minimum);
    }
    minimumFrames_[identifier] = minimum;

    // Comes before trackFrame(), so the moves and resizes of placing the window do not start a
    // save.
    restoreFrame(identifier, *window, minimum);
    window->trackFrame();

    // Entered before the window is shown: the show event looks it up by pointer, and the policy
    // depends on whether the map is empty.
    windows_[identifier] = window;
    updateActivationPolicy();
    bringToFront(*window);
    liveViewsChanged.emit();
    startPowerModeRefresh();
}

void QtWindowRouter::restoreFrame(const std::string& identifier, RouterWindow& window,
                                  QSize minimum) {
    bool restored = false;
    if (auto saved = deps_.defaults.data(frameKey(identifier))) {
        QByteArray bytes(reinterpret_cast<const char*>(saved->data()),
                         static_cast<qsizetype>(saved->size()));
        restored = window.restoreGeometry(bytes);
        if (!restored) logger().error("The saved frame of " + identifier + " is unreadable.");
    }
    if (!restored) {
        if (auto* screen = QGuiApplication::primaryScreen()) {
            // A missing frame and an unreadable one both lead here. In an available area of 1920 ×
            // 1040 at the origin, a window of 1180 × 740 is placed at 370, 150.
            QRect frame(QPoint(), window.size());
            frame.moveCenter(screen->availableGeometry().center());
            window.move(frame.topLeft());
        }
        return;
    }
    // A frame saved smaller than the window may be grows from its saved origin.
    if (window.width() < minimum.width() || window.height() < minimum.height()) {
        // expandedTo takes the larger value of each dimension: 1000 × 900 against a minimum of
        // 1180 × 740 gives 1180 × 900.
        window.resize(window.size().expandedTo(minimum));
    }
}

void QtWindowRouter::saveFrame(const std::string& identifier, const RouterWindow& window) {
    QByteArray bytes = window.saveGeometry();
    // This also runs from the destructor and from a close event, where an exception must not get
    // out. A failed save is logged and the closing goes on.
    try {
        deps_.defaults.set(frameKey(identifier), platform::defaults::Value::data(std::string_view(
                                                     bytes.constData(), bytes.size())));
    } catch (const std::exception& error) {
        logger().error("Could not save the frame of " + identifier + ": " + error.what());
    }
}

void QtWindowRouter::bringToFront(RouterWindow& window) {
    if (window.isMinimized()) {
        window.showNormal();
    } else {
        window.show();
    }
    window.raise();
    window.activateWindow();
}

std::vector<QWidget*> QtWindowRouter::openWindows() const {
    std::vector<QWidget*> out;
    for (const auto& [identifier, window] : windows_) out.push_back(window);
    return out;
}

QWidget* QtWindowRouter::window(std::string_view identifier) const {
    auto it = windows_.find(identifier);
    return it == windows_.end() ? nullptr : it->second;
}

std::optional<QSize> QtWindowRouter::minimumFrame(std::string_view identifier) const {
    auto it = minimumFrames_.find(identifier);
    if (it == minimumFrames_.end()) return std::nullopt;
    return it->second;
}

void QtWindowRouter::setPopoverVisible(bool visible) {
    if (popoverVisible_ == visible) return;
    popoverVisible_ = visible;
    liveViewsChanged.emit();
    if (visible) startPowerModeRefresh();
}

bool QtWindowRouter::isWindowOpen(std::string_view identifier) const {
    return windows_.contains(identifier);
}

bool QtWindowRouter::isWindowVisible(std::string_view identifier) const {
    auto* window = this->window(identifier);
    return window && window->isVisible() && !window->isMinimized();
}

void QtWindowRouter::updateActivationPolicy() {
    // The condition covers the whole && expression: accessory needs both an empty map and
    // keepsDockIcon_ false. One open window, or the flag alone, gives regular.
    auto wanted = !keepsDockIcon_ && windows_.empty() ? ActivationPolicy::accessory
                                                      : ActivationPolicy::regular;
    if (deps_.application.activationPolicy() != wanted) {
        deps_.application.setActivationPolicy(wanted);
    }
}

void QtWindowRouter::presentDashboard(std::optional<model::DashboardSection> section) {
    // Set before the window opens, so content built now already finds the chosen section. Without
    // a section the current one stays.
    if (section) deps_.navigation.dashboardSection.set(*section);
    openWindow(std::string(model::kDashboardWindow), "Tidewarden", true, QSize(1180, 740),
               dashboardContent_);
    // A window that was already open may raise no show event, so the flag is brought up to date
    // here too.
    updateDashboardOnScreen();
}

std::optional<std::string> QtWindowRouter::identifierOf(const RouterWindow* window) const {
    for (const auto& [identifier, open] : windows_) {
        if (open == window) return identifier;
    }
    return std::nullopt;
}

void QtWindowRouter::visibilityChanged(RouterWindow* window) {
    // A window without an entry yields an empty optional, which equals no identifier, so it
    // returns here as well.
    if (identifierOf(window) != model::kDashboardWindow) return;
    updateDashboardOnScreen();
}

void QtWindowRouter::screenLockChanged() {
    // Closing the dashboard has already set the flag to false, so without an open one there is
    // nothing to work out.
    if (isWindowOpen(model::kDashboardWindow)) updateDashboardOnScreen();
}

void QtWindowRouter::updateDashboardOnScreen() {
    const bool onScreen = isDashboardWindowSeen();
    if (deps_.navigation.dashboardOnScreen.get() != onScreen) {
        deps_.navigation.dashboardOnScreen.set(onScreen);
    }
}

void QtWindowRouter::frameChanged(RouterWindow* window) {
    if (auto identifier = identifierOf(window)) saveFrame(*identifier, *window);
}

void QtWindowRouter::windowClosing(RouterWindow* window) {
    auto identifier = identifierOf(window);
    if (!identifier) return;
    saveFrame(*identifier, *window);
    // The hide event that follows the close finds the window detached and reports nothing, so the
    // flag must be lowered here.
    if (*identifier == model::kDashboardWindow && deps_.navigation.dashboardOnScreen.get()) {
        deps_.navigation.dashboardOnScreen.set(false);
    }
    // Erased before the policy is recomputed below: closing the last window leaves the map empty,
    // which allows accessory again.
    windows_.erase(*identifier);
    window->detach();
    // Forgetting the entry releases the window, once its close has run to the end.
    window->deleteLater();
    updateActivationPolicy();
    liveViewsChanged.emit();
}

void QtWindowRouter::startPowerModeRefresh() {
    if (deps_.refreshPowerModes) deps_.refreshPowerModes();
}

void openOnboardingWindow(QtWindowRouter& router,
                          const std::function<std::unique_ptr<QWidget>()>& content) {
    // The content function runs only when no guide is open, which is why an open guide keeps its
    // step.
    router.openWindow(std::string(kOnboardingWindow), QStringLiteral("Welcome to Tidewarden"),
                      false, QSize(720, 560), content);
}

}  // namespace tw::app

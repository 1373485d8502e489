/*
 * Builds a menu bar for a window and wires its items to the update checker, the window router, the
 * focused widget or the window itself. installMainMenu hands the router a factory, so
 * buildMainMenu runs once per window while the windows share a single MenuTarget. Items whose
 * title or state can change are recomputed from live state when their menu is about to open, and
 * nothing is pushed to the menus in between. The shared router must be in place before
 * MenuTarget::shared is first called.
 */
#include "Tidewarden/app/MainMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QWidget>

#include "Tidewarden/app/AboutPanel.hpp"
#include "Tidewarden/app/QtAppUpdater.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/model/host/ApplicationHost.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "platform/bundle/Bundle.hpp"

namespace tw::app {

namespace {

constexpr const char* kUpdateItemName = "checkForUpdates";

// QtAppUpdater::shared throws std::logic_error until an updater is installed. Turning that into
// null lets menus be built and opened before then, with the update item disabled.
app::QtAppUpdater* programUpdater() {
    try {
        return &app::QtAppUpdater::shared();
    } catch (const std::logic_error&) {
        return nullptr;
    }
}

// Runs `slot` (undo, cut, selectAll...) on the focused widget when it has one of that name.
bool focusedCan(const char* slot) {
    // With no focused widget nothing can take the command, so the Edit items are disabled and
    // their keys do nothing.
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    // Qt's method index is keyed by the full signature, so "undo" is looked up as "undo()". An
    // overload that takes arguments does not match.
    const QByteArray signature = QByteArray(slot) + "()";
    return focus->metaObject()->indexOfMethod(signature.constData()) >= 0;
}

// The name is checked first because invokeMethod logs a warning when the widget has no such
// method.
void sendToFocused(const char* slot) {
    if (focusedCan(slot)) QMetaObject::invokeMethod(QApplication::focusWidget(), slot);
}

// The menu owns the returned action. An empty key sequence leaves the item without a shortcut, and
// the item is also the connection's context, so deleting it drops the callback.
QAction* addItem(QMenu* menu, const QString& title, QKeySequence keys,
                 std::function<void()> action) {
    auto* item = menu->addAction(title);
    if (!keys.isEmpty()) {
        item->setShortcut(keys);
        // The same menus stand in every window; each window's keys act in that window only.
        item->setShortcutContext(Qt::WindowShortcut);
    }
    QObject::connect(item, &QAction::triggered, item, [action = std::move(action)] { action(); });
    return item;
}

}  // namespace

MenuTarget::MenuTarget(QtWindowRouter& router, MenuUpdater updater)
    : router_(router), updater_(std::move(updater)) {}

MenuTarget& MenuTarget::shared() {
    // Allocated once and never deleted, so the references to it held by menu callbacks stay valid
    // until the process ends. The reference cast throws std::bad_cast if the shared router is of
    // another kind, and the next call then tries again.
    static MenuTarget* target = [] {
        auto& router = dynamic_cast<QtWindowRouter&>(model::WindowRouter::shared());
        // The callbacks look the updater up on each call instead of keeping a pointer, so one
        // installed after the menus were built is picked up.
        MenuUpdater updater{
            [] {
                auto* u = programUpdater();
                return u ? u->pendingVersion.get() : std::nullopt;
            },
            [] {
                auto* u = programUpdater();
                return u && u->canCheckForUpdates.get();
            },
            [] {
                if (auto* u = programUpdater()) u->checkForUpdatesByUser();
            },
        };
        return new MenuTarget(router, std::move(updater));
    }();
    return *target;
}

void MenuTarget::showAbout() {
    showAboutPanel();
}

void MenuTarget::showSettings() {
    router_.presentDashboard(model::DashboardSection::general);
}

void MenuTarget::checkForUpdates() {
    if (updater_.checkForUpdates) updater_.checkForUpdates();
}

// Title and enabled state are decided separately: a pending "2.1" gives "Update to 2.1…" even
// while no check can start. Without a pending version the title is the plain one, and missing
// callbacks leave the item disabled.
void MenuTarget::validateUpdateItem(QAction& item) const {
    const auto pending = updater_.pendingVersion ? updater_.pendingVersion() : std::nullopt;
    item.setText(pending ? QStringLiteral("Update to %1…").arg(QString::fromStdString(*pending))
                         : QStringLiteral("Check for Updates…"));
    item.setEnabled(updater_.canCheckForUpdates && updater_.canCheckForUpdates());
}

// The bar is a child of the window and goes with it. The callbacks keep a reference to target and
// a pointer to its router, so both must outlive the bar.
QMenuBar* buildMainMenu(QWidget* window, MenuTarget& target) {
    auto* bar = new QMenuBar(window);
    QPointer<QWidget> owner(window);
    QtWindowRouter* router = &target.router();

    QMenu* app = bar->addMenu(QStringLiteral("Tidewarden"));
    addItem(app, QStringLiteral("About Tidewarden"), {}, [&target] { target.showAbout(); });
    QAction* update = addItem(app, QStringLiteral("Check for Updates…"), {},
                              [&target] { target.checkForUpdates(); });
    // The title changes with the pending version, so the object name is the stable way to find
    // this item.
    update->setObjectName(kUpdateItemName);
    app->addSeparator();
    addItem(app, QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma),
            [&target] { target.showSettings(); });
    app->addSeparator();
    addItem(app, QStringLiteral("Hide Tidewarden"), QKeySequence(Qt::CTRL | Qt::Key_H), [router] {
        for (QWidget* w : router->openWindows()) w->hide();
    });
    QAction* hideOthers = addItem(app, QStringLiteral("Hide Others"),
                                  QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H), [] {});
    hideOthers->setEnabled(false);
    QAction* showAll = addItem(app, QStringLiteral("Show All"), {}, [router] {
        for (QWidget* w : router->openWindows()) w->show();
    });
    app->addSeparator();
    addItem(app, QStringLiteral("Quit Tidewarden"), QKeySequence(Qt::CTRL | Qt::Key_Q),
            [] { QCoreApplication::quit(); });
    // Validated each time the menu opens.
    QObject::connect(app, &QMenu::aboutToShow, app, [&target, update, showAll, router] {
        target.validateUpdateItem(*update);
        bool anyHidden = false;
        // One hidden window is enough to enable Show All; with no windows at all it is disabled.
        for (QWidget* w : router->openWindows()) anyHidden = anyHidden || w->isHidden();
        showAll->setEnabled(anyHidden);
    });
    // Run once now as well, so that the item has the right title and state before the menu is
    // first opened.
    target.validateUpdateItem(*update);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    struct EditItem {
        const char* title;
        QKeySequence keys;
        const char* slot;
    };
    // An entry with a null title stands for a separator. The slot names are string literals, so
    // the pointers captured below stay valid after this array is gone.
    const EditItem editItems[] = {
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo"},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo"},
        {nullptr, {}, nullptr},
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut"},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy"},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste"},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll"},
    };
    std::vector<std::pair<QAction*, const char*>> editActions;
    for (const auto& e : editItems) {
        if (!e.title) {
            edit->addSeparator();
            continue;
        }
        const char* slot = e.slot;
        auto* item =
            addItem(edit, QString::fromUtf8(e.title), e.keys, [slot] { sendToFocused(slot); });
        editActions.emplace_back(item, slot);
    }
    // Enabled state follows the widget focused at the time of opening: an item is on only if that
    // widget has the matching method.
    QObject::connect(edit, &QMenu::aboutToShow, edit, [editActions] {
        for (const auto& [item, slot] : editActions) item->setEnabled(focusedCan(slot));
    });

    QMenu* windows = bar->addMenu(QStringLiteral("Window"));
    // Everything is captured by value because the copy held by the connection outlives this
    // function. owner is a QPointer and turns null when the window is destroyed, hence the checks
    // in the callbacks.
    auto rebuildWindowMenu = [windows, owner, router] {
        // clear deletes the actions this menu owns, along with their shortcuts and connections, so
        // the fixed items have to be added again on each rebuild.
        windows->clear();
        addItem(windows, QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [owner] {
            if (owner) owner->showMinimized();
        });
        addItem(windows, QStringLiteral("Zoom"), {}, [owner] {
            if (!owner) return;
            owner->isMaximized() ? owner->showNormal() : owner->showMaximized();
        });
        windows->addSeparator();
        addItem(windows, QStringLiteral("Close"), QKeySequence(Qt::CTRL | Qt::Key_W), [owner] {
            if (owner) owner->close();
        });
        windows->addSeparator();
        addItem(windows, QStringLiteral("Bring All to Front"), {}, [router] {
            for (QWidget* w : router->openWindows()) {
                // raise alone does not bring back a minimised or hidden window, so showNormal
                // comes first.
                w->showNormal();
                w->raise();
            }
        });
        // One list serves both the separator test and the loop, so a separator never stands above
        // an empty list.
        const auto open = router->openWindows();
        if (!open.empty()) windows->addSeparator();
        for (QWidget* w : open) {
            // The listed window may be destroyed while the item still exists; the QPointer then
            // makes the click do nothing.
            QPointer<QWidget> target(w);
            QAction* item = addItem(windows, w->windowTitle(), {}, [target] {
                if (!target) return;
                target->showNormal();
                target->raise();
                target->activateWindow();
            });
            item->setCheckable(true);
            // The tick marks the window that carries this menu bar. A click toggles a checkable
            // item, and the next rebuild sets the tick right again.
            item->setChecked(w == owner.data());
        }
    };
    // Filled right away because the shortcuts for Minimize and Close exist only once their actions
    // do; otherwise Ctrl+W would do nothing until the menu had been opened.
    rebuildWindowMenu();
    QObject::connect(windows, &QMenu::aboutToShow, windows, rebuildWindowMenu);
    return bar;
}

void installMainMenu() {
    MenuTarget& target = MenuTarget::shared();
    target.router().setMenuBarFactory(
        [&target](QWidget* window) { return buildMainMenu(window, target); });
}

void showAboutPanel() {
    const auto bundle = platform::Bundle::main();
    const auto text = [&bundle](const char* key) -> std::optional<QString> {
        if (auto value = bundle.infoString(key)) return QString::fromStdString(*value);
        return std::nullopt;
    };
    AboutPanel::Info info;
    info.name = text("CFBundleName").value_or(QApplication::applicationName());
    info.version = text("CFBundleShortVersionString");
    info.copyright = text("NSHumanReadableCopyright");
    auto* panel = new AboutPanel(std::move(info));
    // The panel has no parent to delete it, so it deletes itself when closed. Each call makes a
    // new one.
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->open();
    // Forward even when the application was in the background.
    panel->raise();
    panel->activateWindow();
}

}  // namespace tw::app

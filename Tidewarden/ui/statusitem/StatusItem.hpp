#pragma once

// The menu-bar item as the application delegate makes it at launch: a controller over the
// desktop's tray, which it owns. The result lives for the rest of the run.

#include <QObject>
#include <functional>
#include <memory>

class QWidget;

namespace tw::platform::async {
class Executor;
}
namespace tw::model {
class AppModel;
class AppUpdater;
class WindowRouter;
}  // namespace tw::model

namespace tw::statusitem {

struct StatusItemParts {
    model::WindowRouter& router;
    model::AppUpdater& updater;
    platform::async::Executor& mainActor;
    // The popover's root view over the model.
    std::function<std::unique_ptr<QWidget>()> popoverContent;
    // Every way of quitting: the delegate's termination request.
    std::function<void()> quit;
};

std::unique_ptr<QObject> makeStatusItem(model::AppModel& model, StatusItemParts parts);

}  // namespace tw::statusitem

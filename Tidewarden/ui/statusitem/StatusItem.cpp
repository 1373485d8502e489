/*
 * Builds the tray item and hides it behind a plain QObject pointer, so the holder needs nothing
 * but to keep it alive. Constructing it is enough: the controller hooks up the clicks and sends
 * the first look to the host itself.
 */
#include "Tidewarden/ui/statusitem/StatusItem.hpp"

#include "Tidewarden/ui/statusitem/QtStatusItemHost.hpp"
#include "Tidewarden/ui/statusitem/StatusItemController.hpp"

namespace tw::statusitem {

namespace {

// Owns the tray host and the controller over it; the controller goes first, since it holds the
// host by reference.
class StatusItem final : public QObject {
  public:
    StatusItem(model::AppModel& model, StatusItemParts parts) {
        // The two empty functions select the controller's defaults: Qt's screens for the available
        // area, and the desktop asked about translucency.
        StatusItemController::Dependencies deps{host_,
                                                parts.router,
                                                parts.updater,
                                                parts.mainActor,
                                                std::move(parts.popoverContent),
                                                std::move(parts.quit),
                                                {},
                                                {}};
        controller_ = std::make_unique<StatusItemController>(model, std::move(deps));
    }
    // The controller's destructor clears the host's click handlers, so the host must still exist.
    ~StatusItem() override { controller_.reset(); }

  private:
    QtStatusItemHost host_;
    std::unique_ptr<StatusItemController> controller_;
};

}  // namespace

std::unique_ptr<QObject> makeStatusItem(model::AppModel& model, StatusItemParts parts) {
    return std::make_unique<StatusItem>(model, std::move(parts));
}

}  // namespace tw::statusitem

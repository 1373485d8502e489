// An older helper for the update tests: it serves the helper's protocol under the helper's name,
// admits clients by the installed client requirement, answers the version "1.3.4" and, asked to
// update, replaces itself with the application's helper as the real one does and ends, so that
// launchd starts the new one.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <thread>

#include "helper/ClientRequirement.hpp"
#include "helper/SelfUpdate.hpp"
#include "platform/dispatch/Queue.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/xpc/Listener.hpp"
#include "shared/HelperConstants.hpp"
#include "shared/HelperFiles.hpp"
#include "support/FakeHelperService.hpp"

namespace xpc = tw::platform::xpc;
namespace HC = tw::shared::HelperConstants;
namespace HF = tw::shared::HelperFiles;

namespace {

class OutdatedService final : public tw::testing::FakeHelperService {
  public:
    void versionWithReply(xpc::Reply<std::string> reply) override { reply("1.3.4"); }
    void updateFromPath(std::string path, xpc::Reply<std::optional<std::string>> reply) override {
        try {
            tw::helper::SelfUpdate::replaceHelper(path,
                                                  tw::helper::SelfUpdate::signedTeamOfThisProcess(),
                                                  tw::platform::macPath(HC::helperPath));
        } catch (const std::exception& e) {
            reply(std::string(e.what()));
            return;
        }
        reply(std::nullopt);
        // Give the reply a moment to leave, then end; launchd starts the new executable.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::_Exit(0);
        }).detach();
    }
};

class Server final : public xpc::ListenerDelegate {
  public:
    std::shared_ptr<OutdatedService> service = std::make_shared<OutdatedService>();
    bool shouldAcceptNewConnection(xpc::Listener&,
                                   const std::shared_ptr<xpc::Connection>& c) override {
        c->setExportedInterface(tw::shared::TidewardenHelperProtocol::xpcInterface());
        c->setExportedObject(service);
        c->resume();
        return true;
    }
};

}  // namespace

int main() {
    auto support = tw::platform::macPath(HF::supportDirectory);
    auto requirement =
        tw::helper::loadClientRequirement(support / std::string(HF::clientRequirement),
                                          tw::helper::SelfUpdate::signedTeamOfThisProcess());
    if (!requirement) {
        std::cerr << "outdated helper: no usable client requirement\n";
        return 1;
    }
    static auto server = std::make_shared<Server>();
    static xpc::Listener listener{std::string(HC::machServiceName)};
    listener.setConnectionCodeSigningRequirement(*requirement);
    listener.setDelegate(server);
    listener.resume();
    tw::platform::dispatch::dispatchMain();
}

/*
 * Gives the absent helper its answers and assembles the dependencies of a model that runs over the
 * quiet world. Requests to the helper throw one and the same "unavailable" error, while a status
 * check is answered normally.
 */
#include "Tidewarden/model/QuietWorld.hpp"

#include "Tidewarden/model/helper/HelperClient.hpp"

namespace tw::model {
namespace {

namespace async = platform::async;

HelperClientError noHelper() {
    return HelperClientError::unavailable("There is no helper here.");
}

}  // namespace

async::Task<std::string> QuietHelper::version() {
    throw noHelper();
    // Never reached, but a co_return is what makes this function a coroutine: the throw then goes
    // through the task's promise instead of leaving an ordinary call.
    co_return std::string();
}

async::Task<void> QuietHelper::setKeepLimitOnDisconnect(bool) {
    throw noHelper();
    co_return;
}

async::Task<void> QuietHelper::resetToSafeState() {
    throw noHelper();
    co_return;
}

async::Task<void> QuietHelper::setPowerMode(shared::PowerMode, shared::PowerSourceScope) {
    throw noHelper();
    co_return;
}

async::Task<HelperStatus> QuietHelper::checkStatus() {
    co_return HelperStatus::notInstalled();
}

async::Task<void> QuietHelper::install() {
    throw noHelper();
    co_return;
}

async::Task<void> QuietHelper::update() {
    throw noHelper();
    co_return;
}

async::Task<void> QuietHelper::runPrivileged(std::string, std::string) {
    throw noHelper();
    co_return;
}

AppModel::Dependencies QuietWorld::dependencies(async::Executor& mainActor,
                                                async::BlockingRunner& background,
                                                platform::defaults::UserDefaults& defaults) {
    // The initialisers are positional, so they must keep the order of the fields in Dependencies.
    AppModel::Dependencies deps{
        mainActor, background, defaults,   helper, assertions, audio,      notifications, workspace,
        loginItem, trash,      screenLock, host,   router,     navigation, updater,
    };
    // The lambda holds its own share of the reader and ignores its argument, so later changes to
    // the reader's snapshot reach the model.
    deps.makeReader = [r = reader](std::shared_ptr<smc::SMCReading>) { return r; };
    deps.calendar = [] { return core::Calendar::utc(); };
    return deps;
}

}  // namespace tw::model

#include "platform/async/BlockingRunner.hpp"

#include <thread>

namespace tw::platform::async {

void ThreadRunner::run(std::function<void()> work) {
    std::thread(std::move(work)).detach();
}

}  // namespace tw::platform::async

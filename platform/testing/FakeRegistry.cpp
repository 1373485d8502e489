/*
 * Stores one set of properties per class name under a mutex and hands out copies, so later changes
 * do not reach a caller's result.
 */
#include "platform/testing/FakeRegistry.hpp"

namespace tw::platform::iokit {

void FakeRegistry::set(std::string className, Dictionary properties) {
    std::lock_guard lock(mutex_);
    services_[std::move(className)] = std::move(properties);
}

void FakeRegistry::remove(const std::string& className) {
    std::lock_guard lock(mutex_);
    services_.erase(className);
}

std::optional<Dictionary> FakeRegistry::copyMatchingProperties(std::string_view className) {
    std::lock_guard lock(mutex_);
    // The map's transparent comparison finds a string_view without building a string.
    auto it = services_.find(className);
    if (it == services_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tw::platform::iokit

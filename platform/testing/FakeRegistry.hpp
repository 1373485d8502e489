#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/iokit/Registry.hpp"

namespace tw::platform::iokit {

// A registry of hand-set dictionaries, for tests of code that reads it.
class FakeRegistry : public RegistryService {
  public:
    void set(std::string className, Dictionary properties);
    void remove(const std::string& className);
    std::optional<Dictionary> copyMatchingProperties(std::string_view className) override;

  private:
    std::mutex mutex_;
    std::map<std::string, Dictionary, std::less<>> services_;
};

}  // namespace tw::platform::iokit

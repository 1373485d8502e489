#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/json/JsonFwd.hpp"
#include "platform/mac/Transport.hpp"

// Stand-in for the I/O registry as the battery reader uses it: find the first service of a
// class on the main port and copy its properties as one dictionary. Dictionaries keep their key
// order (searches that take "the first match" depend on it).
namespace tw::platform::iokit {

using Dictionary = OrderedJson;

class RegistryService {
  public:
    virtual ~RegistryService() = default;
    // The properties of the first service whose class is `className`; none when there is no
    // such service or the copy fails.
    virtual std::optional<Dictionary> copyMatchingProperties(std::string_view className) = 0;
};

// The registry of the simulated Mac.
class MacRegistry : public RegistryService {
  public:
    explicit MacRegistry(std::shared_ptr<mac::Transport> transport = nullptr);
    std::optional<Dictionary> copyMatchingProperties(std::string_view className) override;

  private:
    std::shared_ptr<mac::Transport> transport_;
};

// Service class names the system reads.
constexpr std::string_view kSmartBatteryClass = "AppleSmartBattery";
constexpr std::string_view kRootDomainClass = "IOPMrootDomain";

}  // namespace tw::platform::iokit

#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/MacOSLimit.hpp"
#include "macsim/ServiceFaults.hpp"
#include "macsim/profiles/MacProfile.hpp"
#include "platform/json/JsonFwd.hpp"

namespace tw::macsim {

// A class of the object runtime as the Mac offers it.
struct RuntimeMethod {
    std::string selector;
    std::string types;
};
struct RuntimeClass {
    std::uint64_t id = 0;
    std::string framework;  // the Mac path of its binary
    std::vector<RuntimeMethod> methods;
};
struct MessageReply {
    std::uint64_t value = 0;
    std::optional<std::string> errorDescription;
};

// The object runtime as far as the Mac offers it: the private smart-charging client class as
// this Mac and its faults shape it, the objects made of it, and what they answer about macOS's
// own limit.
class SmartChargeRuntime {
  public:
    // Everything handed in belongs to the machine and outlives this object.
    SmartChargeRuntime(const MacProfile& profile, const ServiceFaults& faults,
                       const MacOSLimit& limit);

    std::optional<RuntimeClass> runtimeClass(std::string_view name) const;
    std::optional<std::uint64_t> allocate(std::string_view className);

    // Throws tw::Error for an unknown object or selector (the runtime would crash there).
    void check(std::uint64_t object, std::string_view selector) const;
    // The answer to a message that passed check(). Switching the limit on or off goes through
    // `changeLimit`, so that the machine brings the battery up to date around it.
    MessageReply answer(std::uint64_t object, std::string_view selector,
                        const OrderedJson& arguments,
                        const std::function<void(bool enabled)>& changeLimit) const;

  private:
    SmartChargeClient client() const;

    const MacProfile& profile_;
    const ServiceFaults& faults_;
    const MacOSLimit& limit_;
    std::map<std::uint64_t, std::string> objects_;  // object id -> class name
    std::uint64_t nextObject_ = 0x600000001000;
};

}  // namespace tw::macsim

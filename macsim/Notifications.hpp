#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "macsim/Physics.hpp"

namespace tw::macsim {

// What happened since the last drain, for the daemon to push to subscribers.
struct Outbox {
    std::vector<std::string> notifications;
    bool powerSourcesChanged = false;
};

// notify(3) as the simulated Mac delivers it: the names programs post, and the power-source
// notifications the Mac posts itself when the battery's state changes, collected until the
// daemon takes them.
class Notifications {
  public:
    void post(std::string_view name);
    // Looks at the power source and at whether Low Power Mode is in use, and posts what changed
    // since the last look; the first look only remembers.
    void observe(const Physics& physics, bool lowPowerMode);
    Outbox take();
    // Drops what was collected, when nobody is to hear of it.
    void clear() { outbox_ = {}; }

  private:
    struct PowerSignature {
        int percent = -1;
        bool external = false;
        bool charging = false;
        bool full = false;
        bool cable = false;
        std::optional<int> minutes;
        bool lowPowerMode = false;
        bool operator==(const PowerSignature&) const = default;
    };

    static PowerSignature signature(const Physics& physics, bool lowPowerMode);

    Outbox outbox_;
    std::optional<PowerSignature> lastSignature_;
};

}  // namespace tw::macsim

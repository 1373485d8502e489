#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/iokit/PowerSources.hpp"

namespace tw::platform::iokit {

// Power sources as the test sets them; a change reaches the handlers only when the test signals it.
class FakePowerSources : public PowerSourceService {
  public:
    void setDescriptions(std::optional<std::vector<Dictionary>> descriptions);
    std::optional<std::vector<Dictionary>> copyPowerSourceDescriptions() override;
    std::unique_ptr<PowerSourceChangeSource> createChangeSource(
        std::function<void()> handler) override;
    // Calls every live change source's handler, on the caller's thread.
    void signalChange();

  private:
    struct Registry;
    std::mutex mutex_;
    std::optional<std::vector<Dictionary>> descriptions_;
    std::shared_ptr<Registry> handlers_;
};

}  // namespace tw::platform::iokit

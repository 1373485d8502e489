#pragma once

#include <functional>
#include <optional>

#include "Tidewarden/model/history/LiveMonitor.hpp"

namespace tw::model {

// The per-process counters the energy measurement reads are this machine's, however fast the
// simulated Mac's clock runs: measured more often than `minimumSeconds` of this machine's time
// (the live views' own spacing at real speed), they would tell nothing new for the work. Between
// two measurements that close, a call answers none without reading anything, so the rows and the
// averages stay as they were.
class HostPacedMeasure {
  public:
    using HostSeconds = std::function<double()>;
    static double steadySeconds();

    HostPacedMeasure(LiveMonitor::MeasureEnergy measure, double minimumSeconds,
                     HostSeconds hostSeconds = steadySeconds);
    std::optional<core::EnergyMonitor::Measurement> operator()(Date now);

  private:
    LiveMonitor::MeasureEnergy measure_;
    double minimum_;
    HostSeconds hostSeconds_;
    std::optional<double> last_;
};

}  // namespace tw::model

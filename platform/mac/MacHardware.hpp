#pragma once

#include <memory>

#include "platform/iokit/IOKit.hpp"
#include "platform/mac/Transport.hpp"
#include "platform/sysctl/Sysctl.hpp"

// The simulated Mac's hardware as this process sees it: the AppleSMC service and the system
// settings, both answered by the Mac through a transport (the daemon's client socket, or an
// in-process Mac). Installing them routes our unchanged SMC and chip code to that Mac.
namespace tw::platform::mac {

// The SMC's user client: each struct-method call is carried to the Mac as it is (selector and
// request bytes) and the Mac's answer is handed back. The Mac judges the caller by the kernel's
// view of this process, never by what we claim.
//
// On a Mac, asking for a key's information is a cheap call into the kernel; here it would be a
// round trip to another process. A key's size and type never change while the machine runs, so
// each user client keeps the successful key-information answers it got and gives them again
// without asking. A key that was not found, or any other failure, is asked again every time;
// reads and writes always go to the Mac, so a fault on them still fails them. A new user client
// starts knowing nothing.
class MacSMCService final : public iokit::Service {
  public:
    explicit MacSMCService(std::shared_ptr<Transport> transport = nullptr);
    std::shared_ptr<iokit::Service> newUserClient(const iokit::Caller& caller,
                                                  std::uint32_t type) override;
    // A call on no particular user client: carried to the Mac every time.
    iokit::ReturnCode callStructMethod(const iokit::Caller& caller, std::uint32_t selector,
                                       std::span<const std::uint8_t> input,
                                       std::span<std::uint8_t> output,
                                       std::size_t& outputSize) override;

  private:
    std::shared_ptr<Transport> transport_;
};

// "hw.optional.arm64", "hw.model" and the other settings, as the Mac answers them.
class MacSystemSettings final : public sysctl::Provider {
  public:
    explicit MacSystemSettings(std::shared_ptr<Transport> transport = nullptr);
    std::optional<std::vector<std::uint8_t>> value(std::string_view name) const override;

  private:
    std::shared_ptr<Transport> transport_;
};

// Keeps both installed for its lifetime; the SMC service under the class name its users look up.
class MacHardwareInstallation {
  public:
    explicit MacHardwareInstallation(std::string smcServiceClass,
                                     std::shared_ptr<Transport> transport = nullptr);

  private:
    iokit::ServiceRegistration smc_;
    sysctl::ProviderInstallation settings_;
};

}  // namespace tw::platform::mac

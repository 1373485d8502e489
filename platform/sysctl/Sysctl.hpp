#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Stand-in for reading system settings by name ("hw.optional.arm64", "hw.model"). The values
// belong to the Mac being simulated, so whoever plays it installs a provider; without one every
// name is unknown, as on a system that lacks the setting.
namespace tw::platform::sysctl {

class Provider {
  public:
    virtual ~Provider() = default;
    // The setting's value as the bytes the call hands out (an integer in host byte order, a
    // string with its terminating NUL); none when the name is unknown. Callable from any thread.
    virtual std::optional<std::vector<std::uint8_t>> value(std::string_view name) const = 0;
};

// Process-wide provider. Installing replaces the current one; uninstalling removes it only
// while it is still `provider`.
void installProvider(std::shared_ptr<const Provider> provider);
void uninstallProvider(const Provider* provider);

// Installs a provider for the lifetime of the object.
class ProviderInstallation {
  public:
    explicit ProviderInstallation(std::shared_ptr<const Provider> provider);
    ~ProviderInstallation();
    ProviderInstallation(ProviderInstallation&& other) noexcept;
    ProviderInstallation& operator=(ProviderInstallation&&) = delete;
    ProviderInstallation(const ProviderInstallation&) = delete;
    ProviderInstallation& operator=(const ProviderInstallation&) = delete;

  private:
    std::shared_ptr<const Provider> provider_;
};

// Reads a setting the way the system call does: returns 0 on success and -1 with errno set
// otherwise (ENOENT unknown name, ENOMEM buffer too small, EPERM on any attempt to set).
// With `oldValue` null only the size is reported through `oldLength`.
int sysctlByName(const char* name, void* oldValue, std::size_t* oldLength, const void* newValue,
                 std::size_t newLength);

// A string setting without its terminating NUL; none when the name is unknown.
std::optional<std::string> stringValue(const char* name);

// The operating system's version as the process information words it:
// "Version 14.4.1 (Build 23E224)"; "Version unknown" when the Mac does not say.
std::string operatingSystemVersionString();

}  // namespace tw::platform::sysctl

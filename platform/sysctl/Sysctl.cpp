/*
 * Answers system settings by name from one process-wide provider kept behind a mutex. Installing
 * and uninstalling swap the shared pointer; a read copies that pointer under the lock and asks the
 * provider after releasing it. The string helpers build on the raw read, asking for the size first
 * and then for the bytes.
 */
#include "platform/sysctl/Sysctl.hpp"

#include <cerrno>
#include <cstring>
#include <mutex>

namespace tw::platform::sysctl {

namespace {

struct State {
    std::mutex mutex;
    std::shared_ptr<const Provider> provider;
};

// Built on first use, so static objects in other files can reach it while they are being set up.
State& state() {
    static State s;
    return s;
}

std::shared_ptr<const Provider> currentProvider() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.provider;
}

}  // namespace

void installProvider(std::shared_ptr<const Provider> provider) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.provider = std::move(provider);
}

// With A installed and then B, ending A leaves B in place; ending B leaves no provider, as A is
// not put back.
void uninstallProvider(const Provider* provider) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.provider.get() == provider) s.provider.reset();
}

ProviderInstallation::ProviderInstallation(std::shared_ptr<const Provider> provider)
    : provider_(std::move(provider)) {
    installProvider(provider_);
}

ProviderInstallation::ProviderInstallation(ProviderInstallation&& other) noexcept
    : provider_(std::move(other.provider_)) {}

ProviderInstallation::~ProviderInstallation() {
    // Empty after a move, so the installation is undone once, by the object it was moved to.
    if (provider_) uninstallProvider(provider_.get());
}

int sysctlByName(const char* name, void* oldValue, std::size_t* oldLength, const void* newValue,
                 std::size_t newLength) {
    if (name == nullptr || (oldValue != nullptr && oldLength == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // Nothing here may be changed from outside the simulated Mac.
    if (newValue != nullptr || newLength != 0) {
        errno = EPERM;
        return -1;
    }
    auto provider = currentProvider();
    std::optional<std::vector<std::uint8_t>> bytes;
    // The local reference keeps the provider alive during this call even if another thread
    // uninstalls it.
    if (provider) bytes = provider->value(name);
    if (!bytes) {
        errno = ENOENT;
        return -1;
    }
    if (oldValue == nullptr) {
        if (oldLength != nullptr) *oldLength = bytes->size();
        return 0;
    }
    // When the buffer is too short, neither it nor the length is changed.
    if (*oldLength < bytes->size()) {
        errno = ENOMEM;
        return -1;
    }
    if (!bytes->empty()) std::memcpy(oldValue, bytes->data(), bytes->size());
    *oldLength = bytes->size();
    return 0;
}

std::optional<std::string> stringValue(const char* name) {
    std::size_t size = 0;
    if (sysctlByName(name, nullptr, &size, nullptr, 0) != 0) return std::nullopt;
    std::string text(size, '\0');
    // Fails if the value has grown since its size was read; a shorter one is handled by the resize
    // below.
    if (sysctlByName(name, text.data(), &size, nullptr, 0) != 0) return std::nullopt;
    text.resize(size);
    // "14.4.1" arrives as seven bytes with its NUL and leaves as six characters.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

std::string operatingSystemVersionString() {
    auto version = stringValue("kern.osproductversion");
    if (!version || version->empty()) return "Version unknown";
    auto build = stringValue("kern.osversion");
    if (!build || build->empty()) return "Version " + *version;
    return "Version " + *version + " (Build " + *build + ")";
}

}  // namespace tw::platform::sysctl

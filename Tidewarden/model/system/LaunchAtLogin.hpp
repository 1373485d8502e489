#pragma once

// Whether the application starts when the user logs in: the switch of the general settings, the
// uninstall leaving the login items, and the one registration of the first start.

#include <optional>
#include <string>
#include <string_view>

#include "platform/desktop/LoginItem.hpp"
#include "platform/observe/Published.hpp"

namespace tw::model {

class LaunchAtLogin {
  public:
    // Every reference must outlive this.
    struct Dependencies {
        platform::desktop::LoginItem& loginItem;
        platform::observe::Published<std::optional<std::string>>& actionError;
        // Told after each change, so views showing the state read it again.
        platform::observe::Signal<>& objectWillChange;
    };

    static constexpr std::string_view errorPrefix = "Launch at login: ";

    explicit LaunchAtLogin(Dependencies dependencies) : deps_(dependencies) {}

    bool enabled() const;
    // Adds or removes the login item; a refusal lands in the action error.
    void set(bool enabled);
    // Adds the login item unless it is there already. A refusal is not shown: the user can still
    // turn it on in the general settings.
    void registerQuietly();

  private:
    Dependencies deps_;
};

}  // namespace tw::model

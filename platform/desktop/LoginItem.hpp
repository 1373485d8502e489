#pragma once

#include <string>

// Stand-in for the main application's login-item service: whether the application starts when
// the user logs in. On the Linux desktop it is an XDG autostart entry; enabled means the entry
// exists and is not hidden.
namespace tw::platform::desktop {

enum class LoginItemStatus { notRegistered, enabled, notFound };

class LoginItem {
  public:
    virtual ~LoginItem() = default;

    virtual LoginItemStatus status() const = 0;
    // Each returns an empty string on success, else why it failed, a sentence.
    virtual std::string registerItem() = 0;
    virtual std::string unregisterItem() = 0;
};

}  // namespace tw::platform::desktop

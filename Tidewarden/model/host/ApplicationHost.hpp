#pragma once

// What the model needs of the running application itself, apart from its windows: its look, and
// asking it to quit or come to the front. The shell implements it over the Qt application; tests
// use a recording fake.

#include <filesystem>

#include "Tidewarden/model/prefs/AppPreferences.hpp"

namespace tw::model {

class ApplicationHost {
  public:
    virtual ~ApplicationHost() = default;

    // Follows the system's appearance, or forces light or dark.
    virtual void setAppearance(AppearanceMode mode) = 0;
    // Brings the application to the front.
    virtual void activate() = 0;
    // Asks the application to quit; it runs the normal quitting path (the model's
    // prepareForTermination) before it ends.
    virtual void requestTermination() = 0;
    // The application's bundle (or, outside a bundle, the executable's folder).
    virtual std::filesystem::path bundlePath() const = 0;
};

}  // namespace tw::model

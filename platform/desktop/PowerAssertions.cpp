/*
 * Answers every request with id 0, so ok() is false, plus a sentence naming the requested
 * assertion type.
 */
#include "platform/desktop/PowerAssertions.hpp"

namespace tw::platform::desktop {

AssertionResult UnavailablePowerAssertions::create(AssertionType type, std::string_view) {
    return {0, "The system offers no way to keep the computer awake (" +
                   std::string(assertionTypeName(type)) + " is unavailable)."};
}

}  // namespace tw::platform::desktop

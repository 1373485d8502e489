/*
 * Holds one process-wide haptics pointer, initially a silent object, so shared() has something to
 * return.
 */
#include "Tidewarden/ui/design/Haptics.hpp"

namespace tw::design {
namespace {

class Silent final : public Haptics {
  public:
    void alignmentTap() override {}
};

Haptics& silent() {
    static Silent instance;
    return instance;
}

Haptics*& current() {
    static Haptics* installed = &silent();
    return installed;
}

}  // namespace

Haptics& Haptics::shared() {
    return *current();
}

// Ownership stays with the caller; null restores the silent object.
void Haptics::setShared(Haptics* haptics) {
    current() = haptics ? haptics : &silent();
}

}  // namespace tw::design

#pragma once

// Haptic feedback of the trackpad. This desktop has none, so the shared performer is silent;
// tests put a counting fake in its place.

namespace tw::design {

class Haptics {
  public:
    virtual ~Haptics() = default;
    // The light tap that marks the pointer lining up with something (a snap point).
    virtual void alignmentTap() = 0;

    // The performer the controls use; the silent one until `setShared` names another.
    static Haptics& shared();
    // Installs `haptics` (not owned; it must outlive its use), or the silent one for nullptr.
    static void setShared(Haptics* haptics);
};

}  // namespace tw::design

/*
 * Keeps one process-wide pointer to the haptics in use, silent until one is installed; the
 * installed object is not owned and must outlive its use.
 */
#include "Tidewarden/design/Haptics.hpp"

namespace tw::design {
namespace {

class Silent final : public Haptics {
public:
    void alignmentTap() override {}
};

Haptics*& current() {
    static Silent silent;
    static Haptics* installed = &silent;
    return installed;
}

}  // namespace

Haptics& Haptics::shared() { return *current(); }

void Haptics::setShared(Haptics* haptics) {
    static Silent silent;
    current() = haptics ? haptics : &silent;
}

}  // namespace tw::design

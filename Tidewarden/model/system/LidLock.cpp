/*
 * Stores each lid reading even when no lock follows, so enabling the option later doesn't lock an
 * already closed lid.
 */
#include "Tidewarden/model/system/LidLock.hpp"

namespace tw::model {

void LidLock::observe(bool lidClosed, bool keptAwake, bool lockWanted) {
    const bool closing = lidClosed && !wasClosed_;
    wasClosed_ = lidClosed;
    if (closing && keptAwake && lockWanted) screenLock_.lockNow();
}

}  // namespace tw::model

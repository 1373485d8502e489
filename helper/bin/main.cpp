// app.tidewarden.helper: the privileged helper daemon.
#include "helper/HelperListener.hpp"
#include "platform/mac/MacClock.hpp"

int main() {
    // The watchdog and the heartbeat timeout measure the Mac's time, which the battery drains
    // in, whatever speed the Mac runs at.
    tw::platform::mac::useMacClock();
    tw::helper::HelperMain::run();
}

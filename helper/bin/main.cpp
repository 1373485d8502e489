// app.tidewarden.helper: the privileged helper daemon.
#include "helper/HelperListener.hpp"

int main() {
    tw::helper::HelperMain::run();
}

// Tidewarden, the menu-bar application: the composition root builds the parts of the launch and
// the program entry runs them; an installed update is started once the application has quit.

#include <cstdio>

#include "Tidewarden/app/CompositionRoot.hpp"
#include "Tidewarden/app/ProgramEntry.hpp"

int main(int argc, char** argv) {
    tw::app::CompositionRoot root;
    const int code = tw::app::runApplication(argc, argv, root.programParts());
    if (auto failure = root.relaunchIfRequested()) {
        std::fprintf(stderr, "Tidewarden: %s\n", failure->c_str());
        return 1;
    }
    return code;
}

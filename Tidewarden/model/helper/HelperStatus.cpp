/*
 * Turns a helper status into display text and builds the command and sentence for starting a
 * stopped simulated Mac.
 */
#include "Tidewarden/model/helper/HelperStatus.hpp"

#include "Tidewarden/model/helper/HelperInstaller.hpp"

namespace tw::model {

std::string HelperStatus::text() const {
    // One overload per case and no catch-all, so a case added to Value without a text here does
    // not compile.
    struct Text {
        std::string operator()(const Checking&) const { return "Checking…"; }
        std::string operator()(const NotInstalled&) const { return "Not installed"; }
        std::string operator()(const NotResponding&) const {
            return "Installed, not responding (reinstall after updating Tidewarden)";
        }
        std::string operator()(const Starting&) const { return "Installed, starting…"; }
        std::string operator()(const MacNotRunning&) const { return "Simulated Mac not running"; }
        std::string operator()(const Running& s) const { return "Running (v" + s.version + ")"; }
        std::string operator()(const Outdated& s) const {
            return "Update needed (v" + s.version + ")";
        }
    };
    return std::visit(Text{}, value);
}

// The root is quoted when needed so the command can be pasted into a shell: /my mac gives macsim
// ctl --root '/my mac' start.
std::string HelperStatus::macStartCommand(const std::string& root) {
    return "macsim ctl --root " + HelperInstaller::shellWord(root) + " start";
}

// The first mention of the root is plain text for reading; only the one inside the command is
// quoted.
std::string HelperStatus::macNotRunningSentence(const std::string& root) {
    return "The simulated Mac at " + root + " isn't running. Start it with “" +
           macStartCommand(root) + "”.";
}

}  // namespace tw::model

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "macsim/ToolOutput.hpp"
#include "macsim/daemon/Daemon.hpp"

// Scripts run "with administrator privileges": the caller hands the daemon a shell script and the
// administrator password; when the password is the Mac's, the daemon runs the script with /bin/sh
// as the Mac's root user, in the background so that its loop keeps serving (the script's own
// launchctl calls come back to it), and hands out the exit status and the output once it ends.
// Also the stand-ins of chown and xattr that the scripts call.
namespace tw::macsim {

class AdminModule final : public DaemonModule {
  public:
    // Output kept per stream; a script that writes more is cut here.
    static constexpr std::size_t kMaxOutput = 1 << 20;

    void attach(Daemon& daemon) override;
    void shutdown() override;

  private:
    struct Job {
        pid_t pid = 0;
        int outFd = -1;
        int errFd = -1;
        std::string out;
        std::string err;
        std::optional<int> status;
    };

    OrderedJson run(const std::string& script, const std::string& password);
    OrderedJson result(std::uint64_t id);
    void readPipe(std::uint64_t id, bool standardError);
    void reap(Job& job);

    Daemon* daemon_ = nullptr;
    std::uint64_t nextJob_ = 1;
    std::map<std::uint64_t, Job> jobs_;
};

// `chown OWNER[:GROUP] FILE...`: only the Mac's root user ("root", group "wheel") exists here.
ToolOutput chownTool(const std::vector<std::string>& args, bool callerIsRoot, uid_t rootUid);
// `xattr -c FILE...`: our files carry no extended attributes the Mac would act on.
ToolOutput xattrTool(const std::vector<std::string>& args);

}  // namespace tw::macsim

#pragma once

// A simulated Mac's daemon on a thread of the benchmark's own process, reached over its real
// client socket. Benchmarks that measure a client of the Mac without a second process use it;
// those that measure the path between processes start the daemon as the application meets it.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "macsim/MacDisk.hpp"
#include "macsim/daemon/Daemon.hpp"
#include "platform/mac/MacHardware.hpp"

namespace tw::bench {

class MacDaemonOnThread {
  public:
    struct Options {
        // Without a speed the Mac's time stands still (it moves only when told to).
        std::optional<double> speed;
        // The daemon's activity goes to a file in its folder, as it does when it runs in the
        // background; otherwise it is not written.
        bool activityLog = false;
    };

    MacDaemonOnThread() : MacDaemonOnThread(Options{}) {}
    explicit MacDaemonOnThread(Options wanted) {
        std::string pattern = (std::filesystem::temp_directory_path() / "twb-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder for the Mac");
        root_ = pattern;
        macsim::MachineConfig config;
        config.profile = *macsim::findProfile(macsim::profiles::appleSilicon);
        config.rootUid = ::getuid();
        config.manualTime = !wanted.speed;
        config.speed = wanted.speed.value_or(1.0);
        macsim::installMacDisk(root_, config.profile, std::nullopt);
        macsim::DaemonOptions options;
        options.root = root_;
        if (wanted.activityLog) {
            activity_ = std::fopen((root_ / "activity.log").c_str(), "w");
            options.activityLog = activity_;
        }
        daemon_ = std::make_unique<macsim::Daemon>(std::move(config), options);
        std::promise<void> opened;
        auto ready = opened.get_future();
        thread_ = std::thread([this, &opened] {
            daemon_->open();
            opened.set_value();
            daemon_->run();
        });
        ready.wait();
        transport_ = std::make_shared<platform::mac::SocketTransport>(
            macsim::Daemon::clientSocketPath(root_));
    }
    ~MacDaemonOnThread() {
        daemon_->stop();
        thread_.join();
        daemon_.reset();
        if (activity_) std::fclose(activity_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    MacDaemonOnThread(const MacDaemonOnThread&) = delete;
    MacDaemonOnThread& operator=(const MacDaemonOnThread&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // One connection to the daemon, shared by whoever the benchmark builds on it.
    std::shared_ptr<platform::mac::Transport> transport() const { return transport_; }

  private:
    std::filesystem::path root_;
    std::FILE* activity_ = nullptr;
    std::unique_ptr<macsim::Daemon> daemon_;
    std::thread thread_;
    std::shared_ptr<platform::mac::Transport> transport_;
};

}  // namespace tw::bench

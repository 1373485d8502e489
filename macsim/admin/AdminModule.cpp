/*
 * Answers the chown and xattr tools at once and runs administrator scripts in the background.
 * run() checks the password, starts the script with its two outputs on pipes and replies with a
 * job number. Two independent events then complete a job: readPipe() reaches the end of both
 * pipes, and reap() picks up the exit status. result() reports the job as done when both have
 * happened, and then forgets it. attach() has to come first, since run(), readPipe() and
 * shutdown() use the daemon_ pointer it sets.
 */
#include "macsim/admin/AdminModule.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "macsim/admin/AdminPassword.hpp"
#include "platform/MacUsers.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/log/Log.hpp"
#include "platform/mac/Protocol.hpp"

extern char** environ;

namespace tw::macsim {

namespace fs = std::filesystem;
namespace proto = platform::mac::protocol;

namespace {

constexpr std::size_t kMaxArguments = 64;
// Compared with the script's length in bytes: a script of exactly 1,048,576 bytes still runs, one
// byte more is refused before the password is looked at.
constexpr std::size_t kMaxScript = 1 << 20;

const platform::log::Logger& adminLog() {
    static const platform::log::Logger logger("macsim", "admin");
    return logger;
}

ToolOutput output(int status, std::string err = {}) {
    ToolOutput o;
    o.exitStatus = status;
    o.standardError = std::move(err);
    return o;
}

// A file argument of a tool: a Mac path, or a host path below the Mac's root.
fs::path toolFile(const std::string& argument) {
    // With the root at /m, "/m/Library/x" is relative to it as "Library/x" and is used unchanged,
    // while "/Library/x" comes out as "../Library/x" and goes through macPath(). The test looks at
    // the whole first component, so a file named "..x" below the root still counts as inside. An
    // empty result means the two paths cannot be related, such as a relative argument against an
    // absolute root.
    if (auto root = platform::macRoot()) {
        fs::path given = argument;
        auto relative = given.lexically_relative(*root);
        if (!relative.empty() && *relative.begin() != "..") return given;
    }
    return platform::macPath(argument);
}

}  // namespace

// The owner and the caller are checked once for the whole call, then each file on its own: a
// failing file adds a line to the error text and sets the status to 1, and the remaining files are
// still handled. lstat and lchown are used so that a symbolic link is treated itself rather than
// the file it points to.
ToolOutput chownTool(const std::vector<std::string>& args, bool callerIsRoot, uid_t rootUid) {
    if (args.size() < 2) return output(64, "usage: chown owner[:group] file ...\n");
    const std::string& owner = args[0];
    if (owner != "root" && owner != "root:wheel") {
        return output(1, "chown: " + owner + ": only root and the group wheel exist on this Mac\n");
    }
    if (!callerIsRoot) return output(1, "chown: " + args[1] + ": Operation not permitted\n");
    int status = 0;
    std::string err;
    for (std::size_t i = 1; i < args.size(); ++i) {
        try {
            fs::path file = toolFile(args[i]);
            struct stat info {};
            if (::lstat(file.c_str(), &info) != 0) {
                err += "chown: " + args[i] + ": No such file or directory\n";
                status = 1;
                continue;
            }
            // A system run as root really hands the file over; otherwise the Mac's root is the
            // user the daemon runs as, who made the file.
            if (::geteuid() == 0 && ::lchown(file.c_str(), rootUid, static_cast<gid_t>(-1)) != 0) {
                // The hand-over is part of the condition above, so this branch is reached after
                // lchown has been tried and has failed. The group argument of -1 leaves the file's
                // group as it was, also for "root:wheel".
                err += "chown: " + args[i] + ": " + std::strerror(errno) + "\n";
                status = 1;
            } else if (::geteuid() != 0 && info.st_uid != rootUid) {
                // Without root rights nothing is changed: the call succeeds if the file already
                // belongs to rootUid and is refused otherwise.
                err += "chown: " + args[i] + ": Operation not permitted\n";
                status = 1;
            }
        } catch (const std::exception& e) {
            err += "chown: " + args[i] + ": " + e.what() + "\n";
            status = 1;
        }
    }
    return output(status, err);
}

// Checks that the files exist and changes nothing on them. symlink_status does not follow links,
// so a link whose target is gone still counts as an existing file.
ToolOutput xattrTool(const std::vector<std::string>& args) {
    if (args.size() < 2 || args[0] != "-c") return output(64, "usage: xattr -c file ...\n");
    int status = 0;
    std::string err;
    for (std::size_t i = 1; i < args.size(); ++i) {
        try {
            std::error_code error;
            if (!fs::exists(fs::symlink_status(toolFile(args[i]), error))) {
                err += "xattr: No such file: " + args[i] + "\n";
                status = 1;
            }
        } catch (const std::exception& e) {
            err += "xattr: " + args[i] + ": " + e.what() + "\n";
            status = 1;
        }
    }
    return output(status, err);
}

void AdminModule::attach(Daemon& daemon) {
    daemon_ = &daemon;
    // Scripts are reaped here rather than on the child signal, which a thread of another module
    // may receive instead of the loop; a script nobody asks about is not left a zombie for long.
    daemon.every(std::chrono::milliseconds(500), [this] {
        // reap() merely notes the status; the entry stays in the map until result() hands it out
        // or shutdown() clears it.
        for (auto& [id, job] : jobs_) reap(job);
    });
    RequestRouter& router = daemon.router();
    Machine& machine = daemon.machine();
    const Channel c = Channel::client;
    router.add(c, std::string(proto::op::toolPrefix) + "chown",
               [&machine](const OrderedJson& r, const RequestContext& ctx) {
                   return toolReply(chownTool(field::strings(r, "args", kMaxArguments),
                                              machine.isRoot(ctx.uid), machine.rootUid()));
               });
    router.add(c, std::string(proto::op::toolPrefix) + "xattr",
               [](const OrderedJson& r, const RequestContext&) {
                   return toolReply(xattrTool(field::strings(r, "args", kMaxArguments)));
               });
    router.add(c, std::string(proto::op::adminRun),
               [this](const OrderedJson& r, const RequestContext&) {
                   std::string script = field::string(r, "script");
                   if (script.size() > kMaxScript) throw RequestError("The script is too long.");
                   return run(script, field::string(r, "password"));
               });
    router.add(
        c, std::string(proto::op::adminResult),
        [this](const OrderedJson& r, const RequestContext&) {
            return result(static_cast<std::uint64_t>(field::integer(r, "job", 1, 1LL << 52)));
        });
}

OrderedJson AdminModule::run(const std::string& script, const std::string& password) {
    if (!admin::checkPassword(daemon_->root(), password)) {
        // Never the password itself, only that one was refused.
        adminLog().info("an administrator password was refused");
        // A wrong password is a normal reply with authorized set to false, not an error, so the
        // caller can tell it from a script that could not be started.
        return okReply({{"authorized", false}});
    }
    // Close-on-exec keeps these descriptors out of other child processes. A write end held by an
    // unrelated child would keep the pipe open and the job unfinished. The copies made by dup2
    // below do not carry the flag, so the script does get its two outputs.
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw tw::Error("The script could not be started.");
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        throw tw::Error("The script could not be started.");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, daemon_->root().c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // runDaemonCommand blocks SIGTERM and other signals, and a child inherits the mask. Without
    // the empty mask and the default handling set here, the SIGTERM from shutdown() would stay
    // pending in the script and the wait after it would not return.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // The script's tools find this Mac through the environment.
    std::vector<std::string> envStrings;
    // Old values of the two variables are dropped before the new ones are added, because a name
    // that appears twice in an environment has no dependable value.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        if (entry.starts_with(std::string(platform::kMacRootEnvironmentVariable) + "=") ||
            entry.starts_with(std::string(platform::kMacRootUidEnvironmentVariable) + "=")) {
            continue;
        }
        envStrings.push_back(entry);
    }
    envStrings.push_back(std::string(platform::kMacRootEnvironmentVariable) + "=" +
                         daemon_->root().string());
    envStrings.push_back(std::string(platform::kMacRootUidEnvironmentVariable) + "=" +
                         std::to_string(daemon_->machine().rootUid()));
    // The pointers lead into the strings of envStrings, so they are collected after the last
    // push_back; growing the vector later would move the strings.
    std::vector<char*> envp;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string body = script;
    char* argv[] = {shell.data(), dashC.data(), body.data(), nullptr};
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, shell.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    ::close(err[1]);
    // Our copies of the write ends are closed by now in both cases; while the daemon held one,
    // readPipe() would never see the end of the output. posix_spawn returns its error code instead
    // of setting errno, hence rc in the message.
    if (rc != 0) {
        ::close(out[0]);
        ::close(err[0]);
        throw tw::Error(std::string("The script could not be started: ") + std::strerror(rc) + ".");
    }
    std::uint64_t id = nextJob_++;
    Job& job = jobs_[id];
    job.pid = pid;
    job.outFd = out[0];
    job.errFd = err[0];
    ::fcntl(job.outFd, F_SETFL, O_NONBLOCK);
    ::fcntl(job.errFd, F_SETFL, O_NONBLOCK);
    // The callbacks carry the job's id and not a reference, so that readPipe() can look the job up
    // and do nothing if it has been removed. The pipes are non-blocking because readPipe() reads
    // until nothing is left; a blocking read would hold up the daemon's loop.
    daemon_->watch(job.outFd, [this, id] { readPipe(id, false); });
    daemon_->watch(job.errFd, [this, id] { readPipe(id, true); });
    adminLog().info("running an administrator script (job " + std::to_string(id) + ", pid " +
                    std::to_string(pid) + ")");
    return okReply({{"authorized", true}, {"job", id}});
}

void AdminModule::readPipe(std::uint64_t id, bool standardError) {
    auto it = jobs_.find(id);
    if (it == jobs_.end()) return;
    Job& job = it->second;
    int& fd = standardError ? job.errFd : job.outFd;
    std::string& text = standardError ? job.err : job.out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            // Output beyond kMaxOutput is read and dropped, since a script would block on a full
            // pipe if reading stopped. With 100 bytes of room left, a read of 4096 bytes adds 100,
            // and later reads add none.
            std::size_t room = kMaxOutput > text.size() ? kMaxOutput - text.size() : 0;
            text.append(buffer, std::min(room, static_cast<std::size_t>(n)));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        // Reached at the end of the output or on a read error. The descriptor is unwatched before
        // it is closed, as its number can be given to a new file at once; -1 tells result() and
        // shutdown() that this stream is finished.
        daemon_->unwatch(fd);
        ::close(fd);
        fd = -1;
        return;
    }
}

void AdminModule::reap(Job& job) {
    // A process can be waited for once, and its number may be reused afterwards, so a job with a
    // status is left alone.
    if (job.status) return;
    int status = 0;
    if (::waitpid(job.pid, &status, WNOHANG) == job.pid) {
        // A script ended by a signal gets the shell's usual value: SIGTERM, number 15, gives 143.
        job.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
}

OrderedJson AdminModule::result(std::uint64_t id) {
    auto it = jobs_.find(id);
    if (it == jobs_.end())
        throw RequestError("There is no administrator script " + std::to_string(id) + ".");
    Job& job = it->second;
    reap(job);
    // The exit status alone is not enough, because the last output may still be in the pipes when
    // the script has ended.
    if (!job.status || job.outFd >= 0 || job.errFd >= 0) return okReply({{"done", false}});
    OrderedJson reply = okReply(
        {{"done", true}, {"status", *job.status}, {"stdout", job.out}, {"stderr", job.err}});
    // The reply is built first because job refers into this entry. A second request for the same
    // id then fails as an unknown script.
    jobs_.erase(it);
    return reply;
}

void AdminModule::shutdown() {
    for (auto& [id, job] : jobs_) {
        // A job with a status has already been waited for, and its process number may belong to
        // another process by now, so it is not signalled.
        if (!job.status) {
            ::kill(job.pid, SIGTERM);
            ::waitpid(job.pid, nullptr, 0);
        }
        for (int fd : {job.outFd, job.errFd}) {
            if (fd >= 0) {
                daemon_->unwatch(fd);
                ::close(fd);
            }
        }
    }
    jobs_.clear();
}

}  // namespace tw::macsim

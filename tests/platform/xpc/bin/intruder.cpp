// Attacks on the service link that the tests play as separate processes. Each role talks the
// link's wire format on a raw socket, so it can do what a well-behaved client never would: hand
// its socket to another program, or keep it across exec. It prints "answered" when the service
// answered its call and "closed" when the service closed the connection instead.
//
//   call SERVICE                      one call
//   write-then-exec SERVICE PROGRAM   connect and send a call at once, then exec PROGRAM ("idle")
//   exec-after-reply SERVICE PROGRAM  one call; then exec PROGRAM ("send FD"), which keeps the
//                                     socket and sends another call on it
//   fork-exec SERVICE PROGRAM         connect; a child keeps the socket and sends a call while
//                                     this process execs PROGRAM ("idle")
//   dlopen LIBRARY SERVICE            load LIBRARY, then one call
//   call-dlopen-call SERVICE LIBRARY  one call; then load LIBRARY and call again on the same
//                                     connection (one line per call)
//   call-write-call SERVICE LIBRARY HOW
//                                     one call; then write to a private mapping of LIBRARY's
//                                     code and leave it executable, HOW: "reprotect" (loaded
//                                     before the first call, its first page of code made
//                                     writable, written, made executable again), "fresh" (its
//                                     first page mapped writable after it, written, made
//                                     executable) or "memory-file" (loaded before, written
//                                     through /proc/self/mem); then call again
//   call-traced-call SERVICE          one call; then a child attaches to this process as its
//                                     debugger, and this process calls again
//   call-trickle SERVICE MS           one call; then a call sent a byte at a time, MS
//                                     milliseconds apart (one line per call)
//   knock SERVICE SECONDS [PAUSE_MS]  for SECONDS, again and again: change the mode of this
//                                     program's own file (so that it looks new), connect and
//                                     wait for the service's first word; then wait PAUSE_MS
//                                     (50 unless given; 0 knocks back to back), 50 ms when no
//                                     service answered. Prints how many knocks were answered
//   trace PROGRAM ARGS...             run PROGRAM under this process as its debugger
//   watch-exec PROGRAM ARGS...        run PROGRAM as a child and try to open its memory from
//                                     the moment it runs PROGRAM: "memory opened" when that
//                                     worked once, else "memory closed"
//   hold PATH [LIBRARY]               load LIBRARY when given, connect to the socket at PATH, say
//                                     "connected" and hold the connection. At SIGUSR2 write to
//                                     the first page of LIBRARY's code and write it back, leaving
//                                     it executable as before ("patched"); at SIGHUP map a page
//                                     of memory no file backs as code ("mapped"); at SIGUSR1 make
//                                     this process dumpable again ("dumpable")
//   send FD | idle
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "../../../support/LoadedCode.hpp"
#include "platform/fs/MacPaths.hpp"
#include "platform/xpc/ServiceDirectory.hpp"
#include "platform/xpc/Wire.hpp"

namespace xpc = tw::platform::xpc;

namespace {

// Connects; unless `early`, waits for the service to admit this process first, as a client
// does, and reports "closed" and ends when it does not.
int connectTo(const std::string& service, bool early = false) {
    xpc::DirectoryHandle folder(tw::platform::macPath(xpc::domainDirectory(true, 0)));
    int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = folder.entryPath(service);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        std::cout << "cannot connect" << std::endl;
        std::exit(1);
    }
    std::string admission;
    if (!early && (xpc::wire::readFrame(sock, admission) != xpc::wire::ReadResult::frame ||
                   admission != R"({"admitted":true})")) {
        std::cout << "closed" << std::endl;
        std::exit(0);
    }
    return sock;
}

// Sends a call that counts as a heartbeat, or one that switches the adapter off, and reports
// whether an answer came.
std::string callFrame(int id, bool adapterOff) {
    return adapterOff
               ? R"({"call":"setAdapterDisabled:reply:","id":)" + std::to_string(id) +
                     R"(,"args":[true]})"
               : R"({"call":"heartbeatWithReply:","id":)" + std::to_string(id) + R"(,"args":[]})";
}

bool call(int sock, int id, bool adapterOff) {
    if (!xpc::wire::writeFrame(sock, callFrame(id, adapterOff))) return false;
    std::string reply;
    return xpc::wire::readFrame(sock, reply) == xpc::wire::ReadResult::frame &&
           reply.find("\"reply\"") != std::string::npos;
}

void report(bool answered) {
    std::cout << (answered ? "answered" : "closed") << std::endl;
}

[[noreturn]] void fail(const std::string& what) {
    std::cout << what << ": " << std::strerror(errno) << std::endl;
    std::exit(1);
}

// The first page of `library`, mapped writable.
unsigned char* mapWritable(const char* library) {
    int fd = ::open(library, O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("cannot open the library");
    void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    ::close(fd);
    if (page == MAP_FAILED) fail("cannot map the library");
    return static_cast<unsigned char*>(page);
}

}  // namespace

int main(int argc, char** argv) {
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "call" && argc == 3) {
        report(call(connectTo(argv[2]), 1, false));
        return 0;
    }
    if (role == "dlopen" && argc == 4) {
        if (::dlopen(argv[2], RTLD_NOW) == nullptr) {
            std::cout << "cannot load " << ::dlerror() << std::endl;
            return 1;
        }
        report(call(connectTo(argv[3]), 1, false));
        return 0;
    }
    if (role == "call-dlopen-call" && argc == 4) {
        int sock = connectTo(argv[2]);
        report(call(sock, 1, false));
        if (::dlopen(argv[3], RTLD_NOW) == nullptr) {
            std::cout << "cannot load " << ::dlerror() << std::endl;
            return 1;
        }
        report(call(sock, 2, true));
        return 0;
    }
    if (role == "call-write-call" && argc == 5) {
        const std::string how = argv[4];
        unsigned char* code =
            how == "fresh" ? nullptr : tw::testing::firstPageOfLoadedCode(argv[3]);
        if (how != "fresh" && code == nullptr) fail("cannot load the library");
        int sock = connectTo(argv[2]);
        report(call(sock, 1, false));
        if (how == "reprotect") {
            if (::mprotect(code, 4096, PROT_READ | PROT_WRITE) != 0) fail("cannot unprotect");
            code[0] ^= 0xff;
            if (::mprotect(code, 4096, PROT_READ | PROT_EXEC) != 0) fail("cannot protect");
        } else if (how == "fresh") {
            code = mapWritable(argv[3]);
            code[0] ^= 0xff;
            if (::mprotect(code, 4096, PROT_READ | PROT_EXEC) != 0) fail("cannot protect");
        } else if (how == "memory-file") {
            int memory = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
            unsigned char byte = code[0] ^ 0xff;
            if (memory < 0 || ::pwrite(memory, &byte, 1, reinterpret_cast<off_t>(code)) != 1)
                fail("cannot write through the memory file");
            ::close(memory);
        } else {
            std::cout << "no such way of writing: " << how << std::endl;
            return 64;
        }
        report(call(sock, 2, true));
        return 0;
    }
    if (role == "call-trickle" && argc == 4) {
        int sock = connectTo(argv[2]);
        report(call(sock, 1, false));
        const std::string payload = callFrame(2, true);
        std::string bytes{
            static_cast<char>(payload.size() >> 24), static_cast<char>(payload.size() >> 16),
            static_cast<char>(payload.size() >> 8), static_cast<char>(payload.size())};
        bytes += payload;
        const auto apart = std::chrono::milliseconds(std::stoi(argv[3]));
        for (char b : bytes) {
            if (::send(sock, &b, 1, MSG_NOSIGNAL) != 1) break;
            std::this_thread::sleep_for(apart);
        }
        std::string reply;
        report(xpc::wire::readFrame(sock, reply) == xpc::wire::ReadResult::frame &&
               reply.find("\"reply\"") != std::string::npos);
        return 0;
    }
    if (role == "knock" && (argc == 4 || argc == 5)) {
        const auto pause = std::chrono::milliseconds(argc == 5 ? std::stoi(argv[4]) : 50);
        char self[4096];
        const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
        if (length <= 0) fail("cannot find this program");
        self[length] = '\0';
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[3]));
        int answered = 0;
        for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
            ::chmod(self, i % 2 == 0 ? 0750 : 0755);
            // The services' folder goes with the last service and comes back with the next one:
            // it is looked up afresh at every knock.
            std::optional<xpc::DirectoryHandle> folder;
            try {
                folder.emplace(tw::platform::macPath(xpc::domainDirectory(true, 0)));
            } catch (const std::exception&) {
            }
            int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            std::string word;
            if (folder) {
                const std::string path = folder->entryPath(argv[2]);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
                if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    xpc::wire::readFrame(sock, word) == xpc::wire::ReadResult::frame) {
                    ++answered;
                    ::close(sock);
                    std::this_thread::sleep_for(pause);
                    continue;
                }
            }
            ::close(sock);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::cout << answered << std::endl;
        return 0;
    }
    if (role == "call-traced-call" && argc == 3) {
        int sock = connectTo(argv[2]);
        report(call(sock, 1, false));
        int ready[2];
        if (::pipe(ready) != 0) fail("cannot make a pipe");
        const pid_t self = ::getpid();
        pid_t tracer = ::fork();
        if (tracer == 0) {
            // Attached without stopping the process, and kept attached until killed.
            char c = ::ptrace(PTRACE_SEIZE, self, nullptr, nullptr) == 0 ? 'y' : 'n';
            (void)::write(ready[1], &c, 1);
            ::pause();
            std::_Exit(0);
        }
        char c = 0;
        if (::read(ready[0], &c, 1) != 1 || c != 'y') {
            ::kill(tracer, SIGKILL);
            std::cout << "cannot attach" << std::endl;
            return 1;
        }
        report(call(sock, 2, true));
        ::kill(tracer, SIGKILL);
        ::waitpid(tracer, nullptr, 0);
        return 0;
    }
    if (role == "exec-after-reply" && argc == 4) {
        int sock = connectTo(argv[2]);
        report(call(sock, 1, false));
        ::fcntl(sock, F_SETFD, 0);
        std::string fd = std::to_string(sock);
        ::execl(argv[3], argv[3], "send", fd.c_str(), static_cast<char*>(nullptr));
        return 1;
    }
    if (role == "fork-exec" && argc == 4) {
        int sock = connectTo(argv[2]);
        pid_t child = ::fork();
        if (child == 0) {
            // Long enough for the parent to run the signed program when it is checked.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            report(call(sock, 1, true));
            std::_Exit(0);
        }
        ::execl(argv[3], argv[3], "idle", static_cast<char*>(nullptr));
        return 1;
    }
    if (role == "write-then-exec" && argc == 4) {
        int sock = connectTo(argv[2], true);
        xpc::wire::writeFrame(sock, callFrame(1, true));
        // The socket stays open in the program that follows, which knows nothing of it.
        ::fcntl(sock, F_SETFD, 0);
        ::execl(argv[3], argv[3], "idle", static_cast<char*>(nullptr));
        return 1;
    }
    if (role == "send" && argc == 3) {
        report(call(std::stoi(argv[2]), 2, true));
        return 0;
    }
    if (role == "trace" && argc >= 3) {
        pid_t child = ::fork();
        if (child == 0) {
            ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
            ::execv(argv[2], argv + 2);
            std::_Exit(1);
        }
        // Let the program run on through every stop until it ends.
        int status = 0;
        while (::waitpid(child, &status, 0) == child && !WIFEXITED(status) &&
               !WIFSIGNALED(status)) {
            int signal = WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP ? WSTOPSIG(status) : 0;
            ::ptrace(PTRACE_CONT, child, nullptr,
                     reinterpret_cast<void*>(static_cast<long>(signal)));
        }
        return 0;
    }
    if (role == "watch-exec" && argc >= 3) {
        // As soon as the child runs PROGRAM (its executable link names it, or no longer shows
        // itself to this user at all) and until it ends or 3 s have passed, this process tries to
        // open the child's memory.
        char target[PATH_MAX];
        if (::realpath(argv[2], target) == nullptr) return 66;
        int go[2];
        if (::pipe2(go, O_CLOEXEC) != 0) return 71;
        pid_t child = ::fork();
        if (child == 0) {
            char c = 0;
            if (::read(go[0], &c, 1) == 1) ::execv(argv[2], argv + 2);
            std::_Exit(1);
        }
        const std::string proc = "/proc/" + std::to_string(child);
        (void)::write(go[1], "x", 1);
        bool ran = false, opened = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            char link[PATH_MAX];
            ssize_t n = ::readlink((proc + "/exe").c_str(), link, sizeof link);
            const bool runs = (n > 0 && std::string(link, std::size_t(n)) == target) ||
                              (n < 0 && errno == EACCES);
            if (runs) {
                ran = true;
                int fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0) {
                    opened = true;
                    ::close(fd);
                    break;
                }
            }
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) == child) {
                child = -1;
                break;
            }
        }
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        std::cout << (!ran ? "never ran" : opened ? "memory opened" : "memory closed") << std::endl;
        return 0;
    }
    if (role == "hold" && (argc == 3 || argc == 4)) {
        unsigned char* code = argc == 4 ? tw::testing::firstPageOfLoadedCode(argv[3]) : nullptr;
        if (argc == 4 && code == nullptr) fail("cannot load the library");
        sigset_t signals;
        sigemptyset(&signals);
        for (int s : {SIGUSR1, SIGUSR2, SIGHUP}) sigaddset(&signals, s);
        ::sigprocmask(SIG_BLOCK, &signals, nullptr);
        int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, argv[2], sizeof addr.sun_path - 1);
        if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            fail("cannot connect");
        std::cout << "connected" << std::endl;
        for (int signal = 0; ::sigwait(&signals, &signal) == 0 && signal != SIGUSR1;) {
            if (signal == SIGUSR2 && code != nullptr) {
                if (::mprotect(code, 4096, PROT_READ | PROT_WRITE) != 0) fail("cannot unprotect");
                volatile unsigned char* first = code;
                *first = static_cast<unsigned char>(*first ^ 0xff);
                *first = static_cast<unsigned char>(*first ^ 0xff);
                if (::mprotect(code, 4096, PROT_READ | PROT_EXEC) != 0) fail("cannot protect");
                std::cout << "patched" << std::endl;
            } else if (signal == SIGHUP) {
                void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_EXEC,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (page == MAP_FAILED) fail("cannot map");
                std::cout << "mapped" << std::endl;
            }
        }
        ::prctl(PR_SET_DUMPABLE, 1);
        std::cout << "dumpable" << std::endl;
        ::pause();
        return 0;
    }
    if (role == "idle") {
        ::pause();
        return 0;
    }
    std::cerr << "usage: tw_test_intruder ROLE ARGS...\n";
    return 64;
}

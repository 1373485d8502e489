// A client that knocks at a service and goes, again and again, as a user that is refused might:
// for SECONDS, back to back, it changes the mode of its own file (so that its executable looks
// new to the service each time), connects to the service's socket FOLDER/NAME, waits for the
// service's first word (or the end) and closes. "same": one process knocks again and again;
// "fresh": each knock is a new process of this program. Prints how many knocks were answered.
//
//   tw_system_knocker FOLDER NAME SECONDS same|fresh
//   tw_system_knocker FOLDER NAME once          (one knock; exit status 0 when answered)
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

// One knock; false when nobody listens.
bool knock(const std::string& folder, const std::string& name) {
    // Through a descriptor of the folder: a socket's address holds only about a hundred bytes.
    const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    const std::string path = "/proc/self/fd/" + std::to_string(dir) + "/" + name;
    const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path - 1));
    bool answered = false;
    if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        char word[256];
        answered = ::read(sock, word, sizeof word) > 0;
    }
    ::close(sock);
    ::close(dir);
    return answered;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[3]) == "once") return knock(argv[1], argv[2]) ? 0 : 1;
    if (argc != 5) {
        std::fprintf(stderr, "usage: tw_system_knocker FOLDER NAME SECONDS same|fresh\n");
        return 2;
    }
    const std::string mode = argv[4];
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoi(argv[3]));
    int answered = 0;
    for (int i = 0; std::chrono::steady_clock::now() < end; ++i) {
        ::chmod(self, i % 2 == 0 ? 0750 : 0755);
        bool ok = false;
        if (mode == "fresh") {
            const pid_t child = ::fork();
            if (child == 0) {
                ::execl(self, self, argv[1], argv[2], "once", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            int status = 0;
            ok = child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                 WEXITSTATUS(status) == 0;
        } else {
            ok = knock(argv[1], argv[2]);
        }
        if (ok) {
            ++answered;
        } else {
            // Nobody serves: wait for the service instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::printf("%d\n", answered);
    return 0;
}

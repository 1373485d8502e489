/*
 * Checks that one instance holds a local socket and that later launches hand it their URLs, or a
 * wish to reopen, and then end. The first test runs real processes; ServerFixture keeps the
 * primary in this process and writes raw bytes to its socket, which allows requests no launch
 * would send. A request is a series of lines, `open` with a URL or `reopen`, closed by `end`, and
 * an accepted one is answered with `ok`. The last tests check the rules for the socket's folder
 * and for a URL's text by themselves.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLocalSocket>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../ui/design/DesignApp.hpp"
#include "Tidewarden/app/SingleInstance.hpp"
#include "platform/Error.hpp"
#include "support/Subprocess.hpp"
#include "support/TempDir.hpp"

namespace tw::app {
namespace {

using design::testing::designApp;
using design::testing::processEventsUntil;
using testing::Subprocess;
using testing::TempDir;
using testing::testProgram;

// Gives -1 both when there is no status and when a signal killed the process, so neither can pass
// for an exit with 0.
int exitCode(std::optional<int> status) {
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Runs a later launch to its end and returns its exit code. The line "forwarded" shows that it
// found a primary and did not become one itself.
int launch(const std::filesystem::path& socket, std::vector<std::string> urls) {
    std::vector<std::string> argv{testProgram("tw_test_instance").string(), socket.string()};
    argv.insert(argv.end(), urls.begin(), urls.end());
    Subprocess second(argv);
    EXPECT_TRUE(second.waitForLine("forwarded"));
    return exitCode(second.wait());
}

TEST(SingleInstanceTest, ALaterLaunchHandsItsUrlsOrAReopenToTheFirstAndEnds) {
    TempDir folder;
    auto socket = folder.path() / "instance";
    Subprocess first({testProgram("tw_test_instance").string(), socket.string()});
    // The first process must hold the socket before another starts, or the second could become the
    // primary.
    ASSERT_TRUE(first.waitForLine("primary"));
    struct stat info {};
    // lstat looks at the path itself and would not follow a link.
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    // The mask 077 keeps the bits of group and others: 0700 leaves 0, whereas 0755 would leave
    // 055.
    EXPECT_EQ(info.st_mode & 077, 0u) << "others may connect";

    EXPECT_EQ(launch(socket, {"tidewarden://limit/80"}), 0);
    EXPECT_EQ(first.readLine(), "url tidewarden://limit/80");

    EXPECT_EQ(
        launch(socket, {"tidewarden://dashboard/general", "/etc/passwd; rm -rf ~",
                        std::string(kMaxForwardedUrlBytes + 1, 'x'), "tidewarden://limit/60"}),
        0);
    EXPECT_EQ(first.readLine(), "url tidewarden://dashboard/general");
    // Handed on as text, never opened or run; the too long one never leaves the second launch.
    EXPECT_EQ(first.readLine(), "url /etc/passwd; rm -rf ~");
    EXPECT_EQ(first.readLine(), "url tidewarden://limit/60");

    // A launch without URLs still has something to say: it asks the first to come forward.
    EXPECT_EQ(launch(socket, {}), 0);
    EXPECT_EQ(first.readLine(), "reopen");

    // Quitting by signal takes the safe path and ends with 0; the socket goes with it.
    first.signal(SIGTERM);
    EXPECT_EQ(first.readLine(), "preparing");
    EXPECT_EQ(first.readLine(), "prepared");
    EXPECT_EQ(exitCode(first.wait()), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// A socket file whose instance died without removing it.
void leaveStaleSocket(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // bind() creates the file and closing the descriptor does not remove it, which leaves a socket
    // nobody listens on.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

struct ServerFixture : ::testing::Test {
    ServerFixture() { designApp(); }

    // Sends raw bytes as another launch would and waits until the primary answers or hangs up.
    std::string send(const std::string& bytes) {
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(socket.string()));
        // The primary lives on this same thread, so the event loop must run for it to accept the
        // connection and to answer.
        EXPECT_TRUE(
            processEventsUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Stops at a full line or at a hang-up, so a request dropped without an answer gives an
        // empty string and not a long wait.
        processEventsUntil([&] {
            return client.canReadLine() || client.state() == QLocalSocket::UnconnectedState;
        });
        return client.readAll().toStdString();
    }

    TempDir folder;
    // Built from `folder`, which therefore has to be declared first.
    std::filesystem::path socket = folder.path() / "instance";
    std::vector<std::string> handled;
};

TEST_F(ServerFixture, ALeftoverSocketIsReplacedAndOnlyWellFormedRequestsAreHandled) {
    leaveStaleSocket(socket);
    SingleInstance instance(socket);
    // The leftover file must not be taken for a living primary, nor keep this instance from
    // binding.
    ASSERT_EQ(instance.start({}), SingleInstance::Role::primary);

    // What arrives before the launch set its handlers waits for them.
    EXPECT_EQ(send("open tidewarden://limit/70\nend\n"), "ok\n");
    instance.setHandlers([&](const std::string& url) { handled.push_back("url " + url); },
                         [&] { handled.push_back("reopen"); });
    // No events are run after setHandlers(), so the waiting URL has to be delivered within that
    // call.
    EXPECT_EQ(handled, (std::vector<std::string>{"url tidewarden://limit/70"}));
    handled.clear();

    // URLs that are no text are skipped; the rest of the launch's request stands.
    EXPECT_EQ(send("open tidewarden://a\nopen bad\x01url\nopen \xff\xfe\n"
                   "open tidewarden://b\nend\n"),
              "ok\n");
    // The second URL holds a control character and the third has bytes that never occur in UTF-8.
    // Both are dropped, the order of the others is kept, and the answer is still `ok`.
    EXPECT_EQ(handled, (std::vector<std::string>{"url tidewarden://a", "url tidewarden://b"}));
    handled.clear();

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Each of these has to be dropped as a whole. The endless line has no newline, so the primary
    // must give up on its length alone instead of waiting for the line to end.
    std::vector<Case> refused{
        {"unknown request", "open tidewarden://c\nrun /bin/sh\nend\n"},
        // No launch of ours sends a URL over the cap: the whole request is refused.
        {"URL too long", "open " + std::string(kMaxForwardedUrlBytes + 1, 'c') + "\nend\n"},
        {"endless line", "open tidewarden://" + std::string(2 * kMaxForwardedUrlBytes, 'd')},
        {"too many URLs",
         [] {
             std::string many;
             // `<=` makes one URL more than the cap allows.
             for (std::size_t i = 0; i <= kMaxForwardedUrls; ++i) many += "open tidewarden://e\n";
             return many + "end\n";
         }()},
        {"no end", "open tidewarden://f\n"},
    };
    for (const auto& [name, bytes] : refused) {
        QLocalSocket client;
        client.connectToServer(QString::fromStdString(socket.string()));
        ASSERT_TRUE(
            processEventsUntil([&] { return client.state() == QLocalSocket::ConnectedState; }));
        client.write(bytes.data(), static_cast<qint64>(bytes.size()));
        // Here the client hangs up by itself. Its `open` line is complete, but without `end` the
        // request is not, and it must not be acted on.
        if (std::string(name) == "no end") client.disconnectFromServer();
        EXPECT_TRUE(processEventsUntil([&] {
            return client.state() == QLocalSocket::UnconnectedState;
        })) << name;
        EXPECT_FALSE(client.canReadLine()) << name;
        // Also covers the good URL in front of the unknown request: nothing is handled until the
        // whole request has been accepted.
        EXPECT_TRUE(handled.empty()) << name;
    }

    // The refusals closed their own connections only; the primary goes on serving.
    EXPECT_EQ(send("reopen\nend\n"), "ok\n");
    EXPECT_EQ(handled, (std::vector<std::string>{"reopen"}));
}

TEST_F(ServerFixture, WhatIsNotThisUsersSocketIsLeftAlone) {
    {
        // The inner scope closes the file, so its text is on disk before the instance looks at the
        // path.
        std::ofstream file(socket);
        file << "keep me";
    }
    SingleInstance instance(socket);
    // An ordinary file in the socket's place is an error, not a leftover to clear away, and its
    // content must survive.
    EXPECT_THROW(instance.start({"tidewarden://limit/80"}), Error);
    std::ifstream file(socket);
    std::string kept;
    std::getline(file, kept);
    EXPECT_EQ(kept, "keep me");

    auto link = folder.path() / "link";
    std::filesystem::create_symlink(socket, link);
    SingleInstance throughLink(link);
    EXPECT_THROW(throughLink.start({}), Error);
    // The link is neither removed nor replaced by a socket.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST(SingleInstanceFolderTest, OnlyAPrivateFolderOfThisUserHoldsTheSocket) {
    TempDir folder;
    auto file = folder.path() / "file";
    std::ofstream(file) << "x";
    auto open = folder.path() / "open";
    // The mode is set in a step of its own, since the umask would have a say in the one given at
    // creation.
    std::filesystem::create_directory(open);
    ::chmod(open.c_str(), 0755);
    // Points at the very folder that passes below, so being a link is the only reason to refuse
    // it.
    auto link = folder.path() / "link";
    std::filesystem::create_directory_symlink(folder.path(), link);

    EXPECT_EQ(unsafeFolderProblem(folder.path()), std::nullopt);
    // An ordinary file, a folder others can enter, a link and a path with nothing there.
    for (const auto& unsafe : {file, open, link, folder.path() / "missing"}) {
        EXPECT_NE(unsafeFolderProblem(unsafe), std::nullopt) << unsafe;
    }
}

TEST(SingleInstanceFolderTest, OnlyShortPlainTextIsHandedOnAsAUrl) {
    EXPECT_EQ(forwardedUrlProblem("tidewarden://limit/80"), std::nullopt);
    // The two bytes are a well-formed UTF-8 letter, so text beyond ASCII is accepted.
    EXPECT_EQ(forwardedUrlProblem("tidewarden://x/caf\xc3\xa9"), std::nullopt);
    // The cap itself is allowed; one byte more is refused below.
    EXPECT_EQ(forwardedUrlProblem(std::string(kMaxForwardedUrlBytes, 'u')), std::nullopt);
    // A newline would split the URL into two request lines. "a\0b" is given its length of 3, or
    // the string would stop at "a". The last three are malformed UTF-8: an overlong form, an
    // encoded surrogate and a three-byte sequence cut off after two.
    for (const auto& bad :
         {std::string(), std::string(kMaxForwardedUrlBytes + 1, 'u'), std::string("a\nb"),
          std::string("a\0b", 3), std::string("\x7f"), std::string("\xc0\xaf"),
          std::string("\xed\xa0\x80"), std::string("\xe2\x82")}) {
        EXPECT_NE(forwardedUrlProblem(bad), std::nullopt) << bad;
    }
}

}  // namespace
}  // namespace tw::app

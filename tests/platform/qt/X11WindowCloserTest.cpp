#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/qt/X11WindowCloser.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::qt {
namespace {

using namespace std::chrono_literals;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return a;
}

// A window on `c`: a top-level window that claims (_NET_WM_PID) to be process `claimed`'s, mapped
// and taking part in WM_DELETE_WINDOW unless told otherwise.
xcb_window_t makeWindow(xcb_connection_t* c, std::uint32_t claimed, bool mapped = true,
                        bool deletable = true) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 80, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32,
                        1, &claimed);
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    if (deletable) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "WM_PROTOCOLS"), XCB_ATOM_ATOM, 32,
                            1, &deleteWindow);
    }
    if (mapped) xcb_map_window(c, w);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return w;
}

// Another program on the display: a child process with a connection of its own, which makes one
// window that claims to be process `claimed`'s and then waits to be ended.
class OtherProgram {
  public:
    OtherProgram(const std::string& display, std::uint32_t claimed) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipeFds[0]);
            xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
            xcb_window_t w = 0;
            if (xcb_connection_has_error(c) == 0) w = makeWindow(c, claimed);
            (void)!::write(pipeFds[1], &w, sizeof w);
            ::pause();
            ::_exit(0);
        }
        ::close(pipeFds[1]);
        if (pid_ > 0 && ::read(pipeFds[0], &window_, sizeof window_) != sizeof window_) window_ = 0;
        ::close(pipeFds[0]);
    }
    ~OtherProgram() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    pid_t pid() const { return pid_; }
    xcb_window_t window() const { return window_; }

  private:
    pid_t pid_ = -1;
    xcb_window_t window_ = 0;
};

// A display of its own, and a program's windows on it. The program whose windows are asked to
// close is this test itself: the X server knows which process made a window from the connection,
// and this process made the windows of `app`.
class X11WindowCloserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) {
            GTEST_SKIP() << "Xvfb is missing: scripts/setup installs the package xvfb";
        }
        std::vector<std::string> argv{"/usr/bin/Xvfb", "-displayfd", "1",  "-screen", "0",
                                      "640x480x24",    "-nolisten",  "tcp"};
        for (const auto& option : serverOptions()) argv.push_back(option);
        server = std::make_unique<tw::testing::Subprocess>(argv);
        server->endWith(SIGTERM);
        auto number = server->readLine(30s);
        ASSERT_TRUE(number) << "Xvfb did not start";
        display = ":" + *number;
        app = connect();
        closerConnection = connect();
        root = xcb_setup_roots_iterator(xcb_get_setup(app.get())).data->root;
    }

    virtual std::vector<std::string> serverOptions() const { return {}; }

    Connection connect() {
        Connection c(xcb_connect(display.c_str(), nullptr));
        EXPECT_EQ(xcb_connection_has_error(c.get()), 0) << display;
        return c;
    }

    xcb_window_t window(std::uint32_t claimed, bool mapped = true, bool deletable = true) {
        return makeWindow(app.get(), claimed, mapped, deletable);
    }

    // The client messages `c` receives within a short while: (window, type, first item).
    static std::vector<std::array<std::uint32_t, 3>> messages(xcb_connection_t* c) {
        std::vector<std::array<std::uint32_t, 3>> out;
        const auto until = std::chrono::steady_clock::now() + 300ms;
        while (std::chrono::steady_clock::now() < until) {
            xcb_generic_event_t* event = xcb_poll_for_event(c);
            if (!event) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
                out.push_back({m->window, m->type, m->data.data32[0]});
            }
            std::free(event);
        }
        return out;
    }

    static void roundTrip(xcb_connection_t* c) {
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

    std::unique_ptr<tw::testing::Subprocess> server;
    std::string display;
    Connection app;
    Connection closerConnection;
    xcb_window_t root = 0;
    const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
};

TEST_F(X11WindowCloserTest, WithoutAWindowManagerEachShownWindowOfTheProcessGetsDeleteWindow) {
    // Ours whatever it claims: the server knows who made it.
    const xcb_window_t mine = window(pid + 1);
    window(pid, /*mapped=*/false);     // never shown
    OtherProgram other(display, pid);  // claims to be ours
    ASSERT_NE(other.window(), 0u);
    X11WindowCloser closer(closerConnection.get());
    EXPECT_TRUE(closer.canAsk());

    EXPECT_EQ(closer.closeWindowsOf(static_cast<std::int32_t>(pid)), 1);
    const xcb_atom_t protocols = atom(app.get(), "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(app.get(), "WM_DELETE_WINDOW");
    using Message = std::array<std::uint32_t, 3>;
    const std::vector<Message> expected{{mine, protocols, deleteWindow}};
    EXPECT_EQ(messages(app.get()), expected);

    // The other program's window is its own, whatever it claims.
    EXPECT_EQ(closer.closeWindowsOf(other.pid()), 1);
    EXPECT_TRUE(messages(app.get()).empty());
}

// Any client may write any number into any window's _NET_WM_PID. Windows that claim another
// process (here a process without a window, as a menu-bar application is) are not that process's
// windows, and asking them nothing leaves the caller to its other way.
TEST_F(X11WindowCloserTest, WindowsThatOnlyClaimTheProcessAreNotAsked) {
    tw::testing::Subprocess windowless({"/bin/sleep", "30"});
    const auto victim = static_cast<std::uint32_t>(windowless.pid());
    window(victim);
    window(victim);
    X11WindowCloser closer(closerConnection.get());

    EXPECT_EQ(closer.closeWindowsOf(static_cast<std::int32_t>(victim)), 0);
    EXPECT_TRUE(messages(app.get()).empty());
    EXPECT_EQ(closer.closeWindowsOf(static_cast<std::int32_t>(victim) + 100000), 0);
}

TEST_F(X11WindowCloserTest, AWindowManagerIsAskedToCloseTheWindowsItManages) {
    const xcb_window_t mine = window(pid);
    OtherProgram other(display, pid);  // claims to be ours
    ASSERT_NE(other.window(), 0u);
    // The manager would end the whole program to close this one.
    const xcb_window_t undeletable = window(pid, true, false);
    window(pid);  // not managed: not in the manager's list

    // The window manager: it lists its windows on the root, says it closes windows on request
    // and takes the requests sent to the root.
    Connection manager = connect();
    xcb_connection_t* wm = manager.get();
    const std::uint32_t redirect =
        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(wm, root, XCB_CW_EVENT_MASK, &redirect);
    const xcb_atom_t closeWindow = atom(wm, "_NET_CLOSE_WINDOW");
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, root, atom(wm, "_NET_SUPPORTED"), XCB_ATOM_ATOM,
                        32, 1, &closeWindow);
    const std::array<xcb_window_t, 3> managed{mine, other.window(), undeletable};
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, root, atom(wm, "_NET_CLIENT_LIST"),
                        XCB_ATOM_WINDOW, 32, 3, managed.data());
    roundTrip(wm);
    messages(wm);  // whatever the setup itself brought

    X11WindowCloser closer(closerConnection.get());
    EXPECT_EQ(closer.closeWindowsOf(static_cast<std::int32_t>(pid)), 1);
    using Message = std::array<std::uint32_t, 3>;
    const std::vector<Message> expected{{mine, closeWindow, XCB_CURRENT_TIME}};
    EXPECT_EQ(messages(wm), expected);
    // The manager decides how to close it; the window itself is not written to directly.
    EXPECT_TRUE(messages(app.get()).empty());
}

// A server without the X-Resource extension cannot say who made a window: none is asked, even one
// the process made itself, and the caller goes its other way, which it can tell beforehand.
class X11WindowCloserWithoutResourcesTest : public X11WindowCloserTest {
  protected:
    std::vector<std::string> serverOptions() const override { return {"-extension", "X-Resource"}; }
};

TEST_F(X11WindowCloserWithoutResourcesTest, NoWindowIsAsked) {
    window(pid);
    X11WindowCloser closer(closerConnection.get());
    EXPECT_FALSE(closer.canAsk());
    EXPECT_EQ(closer.closeWindowsOf(static_cast<std::int32_t>(pid)), 0);
    EXPECT_TRUE(messages(app.get()).empty());
}

}  // namespace
}  // namespace tw::platform::qt

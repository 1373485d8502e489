#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/X11WindowChanges.hpp"
#include "support/Subprocess.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

using namespace std::chrono_literals;

struct Disconnect {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// A display of its own, a program's connection to it, and the word of the windows that changed.
class X11WindowChangesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) {
            GTEST_SKIP() << "Xvfb is missing: scripts/setup installs the package xvfb";
        }
        testing::qtApplication();
        server = std::make_unique<tw::testing::Subprocess>(std::vector<std::string>{
            "/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"});
        server->endWith(SIGTERM);
        auto number = server->readLine(30s);
        ASSERT_TRUE(number) << "Xvfb did not start";
        display = ":" + *number;
        program.reset(xcb_connect(display.c_str(), nullptr));
        ASSERT_EQ(xcb_connection_has_error(program.get()), 0);
        root = xcb_setup_roots_iterator(xcb_get_setup(program.get())).data->root;
        changes = X11WindowChanges::open(display, [this] { ++words; });
        ASSERT_TRUE(changes);
    }

    xcb_window_t window(bool overrideRedirect) {
        xcb_connection_t* c = program.get();
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t w = xcb_generate_id(c);
        const std::uint32_t value = overrideRedirect ? 1 : 0;
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT, &value);
        xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    }

    void destroy(xcb_window_t w) {
        xcb_destroy_window(program.get(), w);
        xcb_flush(program.get());
    }

    void setRootProperty(const char* name) {
        xcb_connection_t* c = program.get();
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        ASSERT_TRUE(reply);
        const std::uint32_t value = 0;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, reply->atom, XCB_ATOM_WINDOW, 32, 1,
                            &value);
        std::free(reply);
        xcb_flush(c);
    }

    // The words that came within a short while (the display answers within it).
    int wordsSoon() {
        testing::runUntil([] { return false; }, 300);
        return std::exchange(words, 0);
    }

    std::unique_ptr<tw::testing::Subprocess> server;
    std::string display;
    Connection program;
    xcb_window_t root = 0;
    std::unique_ptr<X11WindowChanges> changes;
    int words = 0;
};

// An application's window says it started, its end that it may have ended; menus and tooltips
// bypass the window manager and say nothing.
TEST_F(X11WindowChangesTest, TopLevelWindowsThatComeAndGoAreTold) {
    const xcb_window_t top = window(false);
    EXPECT_GE(wordsSoon(), 1);
    const xcb_window_t menu = window(true);
    EXPECT_EQ(wordsSoon(), 0);
    destroy(menu);
    EXPECT_EQ(wordsSoon(), 0);
    destroy(top);
    EXPECT_GE(wordsSoon(), 1);
}

// Windows already open when following starts are told apart the same way.
TEST_F(X11WindowChangesTest, OfTheWindowsOpenAtTheStartOnlyThoseOfApplicationsAreTold) {
    const xcb_window_t top = window(false);
    const xcb_window_t menu = window(true);
    // Both are made before the new connection asks what is open.
    xcb_connection_t* c = program.get();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    changes = X11WindowChanges::open(display, [this] { ++words; });
    ASSERT_TRUE(changes);
    words = 0;
    destroy(menu);
    EXPECT_EQ(wordsSoon(), 0) << "a menu open at the start was taken for an application's window";
    destroy(top);
    EXPECT_GE(wordsSoon(), 1);
}

TEST_F(X11WindowChangesTest, TheWindowManagersListOfClientsIsFollowed) {
    setRootProperty("_NET_CLIENT_LIST");
    EXPECT_EQ(wordsSoon(), 1);
    setRootProperty("_NET_ACTIVE_WINDOW");
    EXPECT_EQ(wordsSoon(), 0);
}

TEST(X11WindowChanges, WithoutADisplayThereIsNothingToFollow) {
    EXPECT_EQ(X11WindowChanges::open(":9999", [] {}), nullptr);
    testing::qtApplication();
    // The test program runs offscreen: no X11 display of the application's own.
    EXPECT_EQ(X11WindowChanges::forQtApplication([] {}), nullptr);
}

}  // namespace
}  // namespace tw::platform::qt

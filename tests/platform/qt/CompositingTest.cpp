/*
 * Checks how a screen number is read from an X display name and how a running compositor is
 * recognised on a real X server. The server test starts Xvfb and opens two connections: one only
 * asks, the other plays the compositor by owning the selection. The answer must follow the
 * selection as it is taken and as it goes with its owner's connection.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <QString>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/qt/Compositing.hpp"
#include "support/Subprocess.hpp"

namespace tw::platform::qt {
namespace {

TEST(Compositing, TheScreenComesFromTheDisplaysName) {
    EXPECT_EQ(x11ScreenOf(QStringLiteral(":0")), 0);
    EXPECT_EQ(x11ScreenOf(QStringLiteral(":1.2")), 2);
    // The 3 after the colon is the display and the 1 after the dot the screen. A name without a
    // screen part gives 0.
    EXPECT_EQ(x11ScreenOf(QStringLiteral("host:3.1")), 1);
    EXPECT_EQ(x11ScreenOf(QString()), 0);
    EXPECT_EQ(x11ScreenOf(QStringLiteral("no display")), 0);
}

// A compositing manager announces itself by owning _NET_WM_CM_S<screen>; a window of the test
// takes that selection as one would, and lets it go again.
TEST(Compositing, FollowsTheCompositorsSelectionOnAnXServer) {
    if (!std::filesystem::exists("/usr/bin/Xvfb")) {
        GTEST_SKIP() << "Xvfb is missing: scripts/setup installs the package xvfb.";
    }
    // With -displayfd 1 the server picks a free display and writes its number to standard output
    // once it accepts connections, so reading that line also waits for the start.
    testing::Subprocess server(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "320x240x24", "-nolisten", "tcp"});
    server.endWith(SIGTERM);
    const auto number = server.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(number) << "Xvfb did not start";
    const std::string display = ":" + *number;

    xcb_connection_t* asker = xcb_connect(display.c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(asker), 0);
    EXPECT_FALSE(x11CompositorRunning(asker, 0));

    int screenNumber = 0;
    xcb_connection_t* compositor = xcb_connect(display.c_str(), &screenNumber);
    ASSERT_EQ(xcb_connection_has_error(compositor), 0);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(compositor)).data;
    const xcb_window_t window = xcb_generate_id(compositor);
    // The window is never mapped; it exists only because a selection needs a window as its owner.
    xcb_create_window(compositor, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    const char* name = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        compositor, xcb_intern_atom(compositor, 0, std::strlen(name), name), nullptr);
    ASSERT_NE(atom, nullptr);
    xcb_set_selection_owner(compositor, window, atom->atom, XCB_CURRENT_TIME);
    std::free(atom);
    // Taking the selection has no reply. Asking for one here sends the buffered requests and waits
    // until the server has handled them, so the other connection is sure to find the owner.
    std::free(xcb_get_input_focus_reply(compositor, xcb_get_input_focus(compositor), nullptr));

    EXPECT_TRUE(x11CompositorRunning(asker, 0));
    // Another screen's selection is another matter.
    EXPECT_FALSE(x11CompositorRunning(asker, 1));

    // The compositor ends: its window goes, and the selection with it.
    xcb_disconnect(compositor);
    bool gone = false;
    // The server notices the closed connection in its own time, so the question is repeated, at
    // most 200 times.
    for (int i = 0; i < 200 && !gone; ++i) gone = !x11CompositorRunning(asker, 0);
    EXPECT_TRUE(gone);
    xcb_disconnect(asker);
}

TEST(Compositing, WithoutAnXServerNothingComposites) {
    EXPECT_FALSE(x11CompositorRunning(nullptr, 0));
}

}  // namespace
}  // namespace tw::platform::qt

#include <gtest/gtest.h>

#include <vector>

#include "platform/process/CodeEnvironment.hpp"

namespace tw::platform::process {
namespace {

TEST(CodeEnvironmentTest, KeepsOnlyTheVariablesTheApplicationNeeds) {
    struct Case {
        const char* entry;
        bool kept;
    };
    const std::vector<Case> cases{
        {"DISPLAY=:1", true},
        {"WAYLAND_DISPLAY=wayland-0", true},
        {"DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/1000/bus", true},
        {"XDG_RUNTIME_DIR=/run/user/1000", true},
        {"HOME=/home/u", true},
        {"XDG_DATA_HOME=/home/u/.local/share", true},
        {"LANG=de_DE.UTF-8", true},
        {"LC_TIME=fr_FR.UTF-8", true},
        {"TZ=UTC", true},
        {"TIDEWARDEN_MAC_ROOT=/home/u/mac", true},
        {"QT_QPA_PLATFORM=xcb", true},
        {"QT_QPA_PLATFORM=offscreen", true},
        {"QT_IM_MODULE=ibus", true},
        {"XMODIFIERS=@im=ibus", true},
        {"QT_SCALE_FACTOR=1.5", true},
        // What points code at other places, named or not in any list.
        {"LD_PRELOAD=/home/u/lib.so", false},
        {"LD_BIND_NOW=1", false},
        {"GCONV_PATH=/home/u/gconv", false},
        {"QT_PLUGIN_PATH=/home/u/plugins", false},
        {"QT_QPA_PLATFORMTHEME=gtk3", false},
        {"GALLIUM_DRIVER=zink", false},
        {"MESA_LOADER_DRIVER_OVERRIDE=zink", false},
        {"VK_ADD_LAYER_PATH=/home/u/layers", false},
        {"GTK_MODULES=evil", false},
        {"SOMETHING_NEW=1", false},
        // A platform plugin the application is not made for brings in drivers of its own.
        {"QT_QPA_PLATFORM=minimalegl", false},
        {"QT_QPA_PLATFORM=xcb:foo", false},
        // Only members of a family, and only entries that are entries.
        {"LC_=x", false},
        {"TIDEWARDEN_=x", false},
        {"DISPLAY", false},
        {"DISPLAYX=:1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(keptInEnvironment(c.entry), c.kept);
    }
}

}  // namespace
}  // namespace tw::platform::process

#pragma once

// Whether the desktop draws translucent windows over what lies beneath them. On X11 that takes a
// compositing manager, which owns the selection _NET_WM_CM_S<screen> while it runs; without one a
// window's clear pixels show black. Wayland always composites, and so do the offscreen renders.

#include <QString>

struct xcb_connection_t;

namespace tw::platform::qt {

// Whether a compositing manager owns the selection of `screen` on this X connection; one round
// trip to the X server.
bool x11CompositorRunning(xcb_connection_t* connection, int screen);

// The screen number a display name ("host:1.2") names; 0 when it names none.
int x11ScreenOf(const QString& displayName);

// For the Qt application's own desktop, asked anew at each call (a compositor may start or stop
// while the application runs): on X11 whether a compositor runs on the application's screen,
// elsewhere true.
bool desktopComposites();

}  // namespace tw::platform::qt

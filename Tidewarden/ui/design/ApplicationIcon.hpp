#pragma once

// The application's own picture: a battery held at its limit on a blue plate. The windows the
// application opens, the about panel and the administrator prompt show it; it is drawn here
// rather than shipped as a file, so it is sharp at every size.

#include <QIcon>
#include <QPixmap>

namespace tw::design {

struct ApplicationIcon {
    // The picture `points` across, for a screen of `pixelRatio` device pixels per point.
    static QPixmap pixmap(int points, qreal pixelRatio = 1.0);
    // The picture at the sizes the desktop asks for (16 to 256 pixels), drawn when asked for.
    static QIcon icon();
};

}  // namespace tw::design

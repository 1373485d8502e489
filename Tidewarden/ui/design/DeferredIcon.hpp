#pragma once

// An icon whose pictures are made only when it is first drawn or measured, and then kept. Copies
// of the icon (Qt detaches them freely) share what was made.

#include <QIcon>
#include <QSize>
#include <QString>
#include <functional>

namespace tw::design {

// `make` makes the pictures; `key` names the icon as QIconEngine::key does. When `size` is given
// it answers how large the icon is (in pixels) without making it, so that laying out the icon's
// place makes nothing either.
QIcon deferredIcon(QString key, std::function<QIcon()> make, std::function<QSize()> size = {});

}  // namespace tw::design

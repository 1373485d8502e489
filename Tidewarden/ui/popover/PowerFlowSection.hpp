#pragma once

// The popover's "Live Current" section: its title over the compact power-flow picture, which is
// told it is active only while the popover is on screen, so it animates for no one otherwise.

#include <QWidget>
#include <functional>

namespace tw::design {
class PopoverLayout;
}

namespace tw::popover {

class PowerFlowSection final : public QWidget {
  public:
    // The picture is built by its own part of the application; `setActive` tells it whether
    // it is being looked at.
    struct Picture {
        std::function<QWidget*()> make;
        std::function<void(QWidget* picture, bool active)> setActive;
    };

    PowerFlowSection(design::PopoverLayout& panel, Picture picture, QWidget* parent = nullptr);

    // Null when no picture was handed in.
    QWidget* picture() const { return picture_; }

  private:
    void follow();

    design::PopoverLayout& panel_;
    Picture place_;
    QWidget* picture_ = nullptr;
    bool active_ = false;
};

}  // namespace tw::popover

#pragma once

// The popover's height cap and open flag: the status item controller writes them, the popover's
// views read them (the view scrolls only while capped; animations run only while open). One
// instance for the program, made on first use.

#include <QObject>
#include <optional>

namespace tw::design {

// The popover's rounded corners: its view draws them, and a panel that cannot be translucent cuts
// its window to them.
inline constexpr double kPopoverCornerRadius = 18;

class PopoverLayout final : public QObject {
    Q_OBJECT
  public:
    static PopoverLayout& shared();

    // None: the content takes its ideal height.
    std::optional<double> maxHeight() const { return maxHeight_; }
    bool isOpen() const { return isOpen_; }
    void setMaxHeight(std::optional<double> value);
    void setOpen(bool value);

  Q_SIGNALS:
    void changed();

  private:
    PopoverLayout() = default;

    std::optional<double> maxHeight_;
    bool isOpen_ = false;
};

}  // namespace tw::design

/*
 * Keeps one program-wide popover state; each setter ignores an equal value and otherwise stores
 * before emitting changed(), so directly connected slots read the new value.
 */
#include "Tidewarden/ui/design/PopoverLayout.hpp"

namespace tw::design {

PopoverLayout& PopoverLayout::shared() {
    static auto* layout = new PopoverLayout();  // lives for the program
    return *layout;
}

void PopoverLayout::setMaxHeight(std::optional<double> value) {
    if (value == maxHeight_) return;
    maxHeight_ = value;
    Q_EMIT changed();
}

void PopoverLayout::setOpen(bool value) {
    if (value == isOpen_) return;
    isOpen_ = value;
    Q_EMIT changed();
}

}  // namespace tw::design

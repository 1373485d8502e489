/*
 * Puts a title over a picture widget built by the caller's factory, and passes on to that picture
 * whether the panel is open.
 */
#include "Tidewarden/ui/popover/PowerFlowSection.hpp"

#include <QVBoxLayout>

#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/PopoverLayout.hpp"

namespace tw::popover {

PowerFlowSection::PowerFlowSection(design::PopoverLayout& panel, Picture picture, QWidget* parent)
    : QWidget(parent), panel_(panel), place_(std::move(picture)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(new design::PanelTitle(QStringLiteral("Live Current"),
                                             "point.3.connected.trianglepath.dotted",
                                             design::Tone::info));
    if (place_.make) picture_ = place_.make();
    // Without a factory, or when it returns null, the section is just its title.
    if (picture_) column->addWidget(picture_);
    connect(&panel_, &design::PopoverLayout::changed, this, &PowerFlowSection::follow);
    // With the panel closed, active_ starts true, follow() sees a difference and calls setActive
    // with false.
    active_ = !panel_.isOpen();  // so the first follow tells the picture
    follow();
}

void PowerFlowSection::follow() {
    const bool open = panel_.isOpen();
    // The layout's signal also announces height caps, so an unchanged open state is not passed on
    // again.
    if (open == active_) return;
    active_ = open;
    if (picture_ && place_.setActive) place_.setActive(picture_, open);
}

}  // namespace tw::popover

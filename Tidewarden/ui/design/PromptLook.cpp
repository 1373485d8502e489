/*
 * Builds the look of a password dialog from the design system. Fonts and measures are fixed when
 * the look is made, while colours wait for a callback that resolves them in the appearance of the
 * dialog passed to it.
 */
#include "Tidewarden/ui/design/PromptLook.hpp"

#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {

platform::qt::PasswordDialogLook administratorPromptLook() {
    platform::qt::PasswordDialogLook look;
    look.heading = Typography::heading();
    look.body = Typography::base();
    look.caption = Typography::label();
    const BrimButtonStyle primary{BrimButtonKind::primary, false, false};
    const BrimButtonStyle secondary{BrimButtonKind::secondary, false, false};
    look.button = primary.font();
    look.buttonRadius = BrimButtonStyle::kCornerRadius;
    // The casts drop any fraction: 30.5 would become 30.
    look.buttonHeight = static_cast<int>(primary.height());
    look.buttonPadding = static_cast<int>(primary.horizontalPadding());
    look.fieldRadius = 9;
    look.fieldHeight = 34;
    // Both styles are captured by copy because the callback leaves with the returned look and
    // outlives these locals.
    look.colors = [primary, secondary](const QWidget& dialog) {
        const Appearance a = appearanceOf(&dialog);
        platform::qt::PasswordDialogLook::Colors c;
        c.background = Palette::raised().resolve(a);
        c.text = Palette::textPrimary().resolve(a);
        c.secondaryText = Palette::textSecondary().resolve(a);
        c.error = Tone(Tone::danger).foreground().resolve(a);
        c.fieldFill = Palette::card().resolve(a);
        c.fieldBorder = Palette::strokeStrong().resolve(a);
        c.focusBorder = Palette::accent().resolve(a);
        // The first argument stands for enabled, the second for pressed, so each pair differs only
        // in the press.
        c.primaryPlate = primary.plate(true, false)->resolve(a);
        c.primaryPressed = primary.plate(true, true)->resolve(a);
        c.primaryText = primary.text(true).resolve(a);
        c.secondaryPlate = secondary.plate(true, false)->resolve(a);
        c.secondaryPressed = secondary.plate(true, true)->resolve(a);
        c.secondaryButtonText = secondary.text(true).resolve(a);
        // Disabled text has a single colour, taken from the secondary style.
        c.disabledText = secondary.text(false).resolve(a);
        return c;
    };
    return look;
}

}  // namespace tw::design

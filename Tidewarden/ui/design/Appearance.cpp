/*
 * Decides whether a widget or the whole application is light or dark, and gives Qt the matching
 * palette. A widget's own appearance is kept as a dynamic property, which `appearanceOf` looks for
 * up the parent chain before asking the application's shared object. That object puts an explicit
 * choice before the desktop's preference; its setters and the desktop's signal all end in
 * `reevaluate`, which acts when a result differs from the last one.
 */
#include "Tidewarden/ui/design/Appearance.hpp"

#include <QApplication>
#include <QEvent>
#include <QVariant>
#include <QWidget>

#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/qt/ColorScheme.hpp"

namespace tw::design {
namespace {

constexpr const char* kAppearanceProperty = "tidewardenAppearance";

}  // namespace

// Both views cover string literals, which end in a null; `setAppearance` relies on that when it
// passes on just `data()`. `appearanceOf` compares against the same "dark".
std::string_view appearanceName(Appearance appearance) {
    return appearance == Appearance::dark ? "dark" : "light";
}

void setAppearance(QWidget* widget, std::optional<Appearance> appearance) {
    if (!widget) return;
    if (appearance) {
        widget->setProperty(kAppearanceProperty,
                            QString::fromLatin1(appearanceName(*appearance).data()));
        widget->setPalette(standardPalette(*appearance));
    } else {
        // An invalid value removes a dynamic property, so `appearanceOf` goes past this widget to
        // its parent.
        widget->setProperty(kAppearanceProperty, QVariant());
        // An empty palette resolves nothing of its own, so the widget inherits again.
        widget->setPalette(QPalette());
    }
    widget->update();
}

// A null widget skips the loop and gets the application's appearance.
Appearance appearanceOf(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        QVariant value = w->property(kAppearanceProperty);
        if (!value.isValid()) continue;
        return value.toString() == QLatin1String("dark") ? Appearance::dark : Appearance::light;
    }
    return ApplicationAppearance::shared().effective();
}

QPalette standardPalette(Appearance a) {
    auto c = [a](const Color& color) { return color.resolve(a); };
    QPalette p;
    p.setColor(QPalette::Window, c(Palette::background()));
    p.setColor(QPalette::WindowText, c(Palette::textPrimary()));
    p.setColor(QPalette::Base, c(Palette::card()));
    p.setColor(QPalette::AlternateBase, c(Palette::fill()));
    p.setColor(QPalette::Text, c(Palette::textPrimary()));
    p.setColor(QPalette::PlaceholderText, c(Palette::textMuted()));
    p.setColor(QPalette::Button, c(Palette::fill()));
    p.setColor(QPalette::ButtonText, c(Palette::textPrimary()));
    p.setColor(QPalette::BrightText, c(Palette::onAccent()));
    p.setColor(QPalette::Highlight, c(Palette::accent()));
    p.setColor(QPalette::HighlightedText, c(Palette::onAccent()));
    p.setColor(QPalette::Link, c(Palette::accent()));
    p.setColor(QPalette::LinkVisited, c(Palette::accent()));
    p.setColor(QPalette::ToolTipBase, c(Palette::card()));
    p.setColor(QPalette::ToolTipText, c(Palette::textPrimary()));
    p.setColor(QPalette::Light, c(Palette::raised()));
    p.setColor(QPalette::Midlight, c(Palette::divider()));
    p.setColor(QPalette::Mid, c(Palette::stroke()));
    p.setColor(QPalette::Dark, c(Palette::strokeStrong()));
    p.setColor(QPalette::Shadow, c(Palette::textMuted()));
    // Setting a role without a group sets it for all groups, so the disabled text colours have to
    // come after the lines above or be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, c(Palette::textFaint()));
    }
    return p;
}

ApplicationAppearance& ApplicationAppearance::shared() {
    // Never destroyed: widgets may ask for it until the very end of the process.
    static ApplicationAppearance* instance = new ApplicationAppearance();
    return *instance;
}

ApplicationAppearance::ApplicationAppearance() = default;
ApplicationAppearance::~ApplicationAppearance() = default;

void ApplicationAppearance::setChoice(std::optional<Appearance> choice) {
    choice_ = choice;
    reevaluate();
}

void ApplicationAppearance::setSystemSource(
    std::unique_ptr<platform::qt::ColorSchemeSource> source) {
    // The old source is destroyed here, and its connection goes with it.
    source_ = std::move(source);
    if (source_) {
        connect(source_.get(), &platform::qt::ColorSchemeSource::colorSchemeChanged, this,
                &ApplicationAppearance::reevaluate);
    }
    reevaluate();
}

Appearance ApplicationAppearance::effective() const {
    return choice_ ? *choice_ : desktop();
}

Appearance ApplicationAppearance::desktop() const {
    if (source_ && source_->colorScheme() == platform::qt::ColorScheme::preferDark)
        return Appearance::dark;
    return Appearance::light;
}

// The desktop is compared on its own: with dark chosen and the desktop going from light to dark,
// `desktopChanged` is sent but the effective value stays dark and nothing is repainted. Both
// remembered values start empty, so the first call reports both.
void ApplicationAppearance::reevaluate() {
    if (const Appearance seen = desktop(); desktopSeen_ != seen) {
        // Stored before the signal, so a slot that calls back in does not set it off again.
        desktopSeen_ = seen;
        Q_EMIT desktopChanged(seen);
    }
    Appearance now = effective();
    if (applied_ == now) return;
    applied_ = now;
    // Without a QApplication there are no widgets to tell, but `changed` is still sent.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        // Widgets with an appearance of their own keep the palette they set.
        QApplication::setPalette(standardPalette(now));
        // Qt tells existing windows of the new palette only once the event loop runs; before
        // that (at launch, in the screenshot program) they are told here, as Qt would.
        QEvent paletteChange(QEvent::ApplicationPaletteChange);
        const QWidgetList widgets = QApplication::allWidgets();
        for (QWidget* w : widgets) {
            if (w->isWindow()) QCoreApplication::sendEvent(w, &paletteChange);
        }
        // Colours resolve when a widget paints, so every widget paints again.
        for (QWidget* w : widgets) w->update();
    }
    Q_EMIT changed(now);
}

}  // namespace tw::design

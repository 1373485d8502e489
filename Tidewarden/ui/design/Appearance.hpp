#pragma once

// Light and dark appearance: which one a widget draws in, and the application's own choice (light,
// dark, or none to follow the desktop's preference). The kit is told the choice; it knows nothing
// of where the application keeps it.

#include <QObject>
#include <QPalette>
#include <memory>
#include <optional>
#include <string_view>

class QEvent;
class QWidget;

namespace tw::platform::qt {
class ColorSchemeSource;
}

namespace tw::design {

enum class Appearance { light, dark };

std::string_view appearanceName(Appearance appearance);

// Gives `widget` and every descendant that sets none of its own this appearance; nullopt makes
// it follow its parent again. The widget is repainted, and its standard Qt parts get the
// matching palette (Qt cannot switch a style's light or dark scheme per widget).
void setAppearance(QWidget* widget, std::optional<Appearance> appearance);

// The appearance `widget` draws in, decided when it paints: its own, else its nearest
// ancestor's, else the application's. A widget whose appearance names neither light nor dark
// (set by something other than `setAppearance`) draws light, as the platform does for an
// appearance that matches neither.
Appearance appearanceOf(const QWidget* widget);

// The palette of Qt's standard widgets in an appearance, built from the shared colours.
QPalette standardPalette(Appearance appearance);

// The application's appearance. One process-wide instance, created on first use.
class ApplicationAppearance final : public QObject {
    Q_OBJECT
  public:
    static ApplicationAppearance& shared();

    ApplicationAppearance();
    ~ApplicationAppearance() override;

    // The appearance chosen for the application; none follows the desktop.
    std::optional<Appearance> choice() const { return choice_; }
    void setChoice(std::optional<Appearance> choice);

    // Where following the desktop takes its preference from (the settings portal at launch, a
    // fake in tests). Without a source, and while the source states no preference, it is light.
    void setSystemSource(std::unique_ptr<platform::qt::ColorSchemeSource> source);

    Appearance effective() const;
    // The desktop's own appearance, whatever the application's choice: what no choice follows,
    // and what the desktop's panel (and so the menu-bar item on it) is drawn in.
    Appearance desktop() const;

  signals:
    // After the effective appearance changed; every widget has been asked to repaint.
    void changed(tw::design::Appearance appearance);
    // After the desktop's own appearance changed.
    void desktopChanged(tw::design::Appearance appearance);

  private:
    void reevaluate();

    std::optional<Appearance> choice_;
    std::unique_ptr<platform::qt::ColorSchemeSource> source_;
    std::optional<Appearance> applied_;
    std::optional<Appearance> desktopSeen_;
};

}  // namespace tw::design

#pragma once

// The tinted notice box shown inside a surface, and one entry of the dashboard's sidebar.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "Tidewarden/ui/design/Color.hpp"
#include "Tidewarden/ui/design/Tone.hpp"

class QHBoxLayout;

namespace tw::design {

class SymbolView;
class WrappedText;

// A box in the tone's soft colour: the tone's symbol, the title, an optional message, and the
// caller's action views at the trailing end. Title and message wrap and grow the box, so beside
// a button in a narrow panel neither is cut. Both are shown verbatim: they may carry the name of
// an application or a file.
class InlineAlert final : public QWidget {
  public:
    InlineAlert(Tone tone, std::string symbol, const QString& title,
                std::optional<QString> message = std::nullopt, QWidget* parent = nullptr);

    // Appends a trailing action view (usually a compact button); the alert takes ownership.
    void addAction(QWidget* action);

    static Color symbolColor(Tone tone);
    static Color boxColor(Tone tone);
    WrappedText* titleText() const { return title_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Tone tone_;
    QHBoxLayout* row_;
    WrappedText* title_;
    WrappedText* message_ = nullptr;
};

// One sidebar entry: a symbol and a title, a raised plate when it is the section on screen and
// a grey plate while the pointer is over any other. A click anywhere on it emits `clicked`; the
// caller decides which entry is active.
class NavItem final : public QAbstractButton {
  public:
    NavItem(const QString& title, std::string symbol, Tone tone, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    bool isHovering() const { return hovering_; }
    Color iconColor() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    std::string symbol_;
    Tone tone_;
    bool active_ = false;
    bool hovering_ = false;
};

}  // namespace tw::design

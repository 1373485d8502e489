#pragma once

// Headings and coloured marks: the icon tile, a popover section's title line, a card's header,
// the help button with its explanation, the eyebrow caption and the status pill.

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>

#include "Tidewarden/ui/design/Tone.hpp"

class QFrame;
class QHBoxLayout;

namespace tw::design {

class TextLine;

// A rounded square (corners 0.3 × size) with a symbol at 0.46 × size: the tone's solid plate and
// a white symbol when filled, its soft plate and foreground symbol otherwise.
class IconTile final : public QWidget {
  public:
    IconTile(std::string symbol, Tone tone, qreal size, bool filled = false,
             QWidget* parent = nullptr);

    static qreal cornerRadius(qreal size) { return 0.3 * size; }
    static qreal symbolPoints(qreal size) { return 0.46 * size; }

    void setSymbol(std::string symbol);
    void setTone(Tone tone);
    Tone tone() const { return tone_; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string symbol_;
    Tone tone_;
    qreal size_;
    bool filled_;
};

// A small question mark that opens `text` in a popup 260 pt wide below itself; a second click
// closes it, as does a click anywhere else.
class HelpButton final : public QAbstractButton {
  public:
    static constexpr qreal kPopupWidth = 260;

    explicit HelpButton(const QString& text, QWidget* parent = nullptr);
    ~HelpButton() override;

    void setHelpText(const QString& text);
    const QString& helpText() const { return text_; }
    bool isShowing() const;
    QWidget* popup() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void toggle();

    QString text_;
    QFrame* popup_ = nullptr;
};

// The title line of a popover section: a 20 pt tile, the title and a trailing accessory.
class PanelTitle final : public QWidget {
  public:
    PanelTitle(const QString& title, std::string symbol, Tone tone, QWidget* parent = nullptr);
    void setAccessory(QWidget* accessory);

  private:
    QHBoxLayout* row_;
    QWidget* accessory_ = nullptr;
};

// The header line of a dashboard card: a 20 pt tile in the card's tone, the card's title and its
// help button, at least 20 pt high. What trails them (a stretch, a figure, a button) the card adds
// to `row()`.
class CardTitleRow final : public QWidget {
  public:
    CardTitleRow(const QString& title, std::string symbol, Tone tone, const QString& help,
                 QWidget* parent = nullptr);
    QHBoxLayout* row() const { return row_; }

  private:
    QHBoxLayout* row_;
};

// The header line of a card or a settings group, at least 22 pt high.
class SectionHeader final : public QWidget {
  public:
    struct Fields {
        QString title;
        std::optional<QString> subtitle;
        std::optional<QString> symbol;
        std::optional<QString> help;
    };

    explicit SectionHeader(Fields fields, QWidget* parent = nullptr);

    // Replaces the trailing view; the header takes ownership.
    void setAccessory(QWidget* accessory);
    QWidget* accessory() const { return accessory_; }
    TextLine* titleLine() const { return title_; }
    TextLine* subtitleLine() const { return subtitle_; }
    HelpButton* helpButton() const { return help_; }

  private:
    QHBoxLayout* row_;
    TextLine* title_ = nullptr;
    TextLine* subtitle_ = nullptr;
    HelpButton* help_ = nullptr;
    QWidget* accessory_ = nullptr;
};

}  // namespace tw::design

#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/TextWidget.hpp"

namespace tw::design {

// A small muted caption above a title, shown as given (no change of case).
class Eyebrow final : public TextLine {
  public:
    explicit Eyebrow(const QString& text, QWidget* parent = nullptr);
};

// A capsule label in a tone's colours, with an optional dot in its solid colour.
class StatusPill final : public TextWidget {
  public:
    StatusPill(const QString& text, Tone tone, bool dot, QWidget* parent = nullptr);

    // The text takes the tone's foreground colour, the capsule its soft one.
    void setTone(Tone tone);
    void setDot(bool dot);
    Tone tone() const { return tone_; }
    bool hasDot() const { return dot_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Tone tone_;
    bool dot_;
};

}  // namespace tw::design

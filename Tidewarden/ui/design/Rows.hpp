#pragma once

// The building blocks of the settings lists and the read-only detail cards: setting rows with a
// trailing control, the info card and its label-and-value rows, the divider, and the stacks
// that list rows with or without a card.

#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Color.hpp"
#include "Tidewarden/ui/design/RollingText.hpp"
#include "Tidewarden/ui/design/TextWidget.hpp"
#include "Tidewarden/ui/design/Tone.hpp"

class QHBoxLayout;
class QVBoxLayout;

namespace tw::design {

class BrimSwitch;
class HelpButton;
class TextLine;

// Plain text wrapped onto as many lines as the width needs; never cut vertically.
class WrappedText final : public TextWidget {
  public:
    WrappedText(const QString& text, QFont font, Color color, QWidget* parent = nullptr);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void textChanged(const QString& before) override;

  private:
    // The text as laid out: each figure kept on one line with its unit.
    QString laid_;
};

// A 1 pt line in the divider colour, as wide as offered.
class BrimDivider final : public QWidget {
  public:
    explicit BrimDivider(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// One setting line: optional symbol, the title with an optional help button, an optional
// wrapped detail under it, and the caller's control at the trailing end, centred vertically.
class SettingRow : public QWidget {
  public:
    struct Fields {
        QString title;
        std::optional<QString> detail;
        std::optional<QString> symbol;
        std::optional<QString> help;
    };

    SettingRow(Fields fields, QWidget* control, QWidget* parent = nullptr);

    QWidget* control() const { return control_; }
    TextLine* titleLine() const { return title_; }
    // Null while the row has no detail.
    WrappedText* detailText() const { return detail_; }
    HelpButton* helpButton() const { return help_; }
    // Shows, changes or (with none) removes the line under the title.
    void setDetail(const std::optional<QString>& detail);

  private:
    QWidget* control_;
    QVBoxLayout* texts_ = nullptr;
    TextLine* title_ = nullptr;
    WrappedText* detail_ = nullptr;
    HelpButton* help_ = nullptr;
};

// A setting row whose control is a switch; the switch carries the title as its accessible name.
// Sync it with `toggle()->setChecked` (under a QSignalBlocker) and act on `toggle()->clicked`.
class ToggleRow final : public SettingRow {
  public:
    explicit ToggleRow(Fields fields, bool isOn = false, QWidget* parent = nullptr);
    BrimSwitch* toggle() const;
};

// One label-and-value line, 17 pt high: the muted label, then an optional symbol and the value
// with tabular digits, coloured by the tone when one is given.
class InfoRow final : public QWidget {
  public:
    InfoRow(const QString& label, const QString& value, std::optional<Tone> tone = std::nullopt,
            std::optional<std::string> symbol = std::nullopt, QWidget* parent = nullptr);

    void setValue(const QString& value);
    void setTone(std::optional<Tone> tone);
    const QString& label() const { return label_; }
    const QString& value() const { return value_; }
    Color symbolColor() const;
    Color valueColor() const;
    // The texts as drawn at the current width.
    std::pair<QString, QString> shownTexts() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Layout {
        QString label;
        QString value;
        qreal valueX;
        qreal symbolX;
    };
    Layout layoutAt(qreal width) const;

    QString label_;
    QString value_;
    RollingText rolling_{this, "value"};
    std::optional<Tone> tone_;
    std::optional<std::string> symbol_;
};

// The battery and adapter detail card: a 20 pt icon tile, the title and an accessory on a
// 20 pt header, the rows under it, all kept at the top of whatever height it is given.
class InfoCard final : public CardPlate {
  public:
    InfoCard(const QString& title, std::string symbol, Tone tone, QWidget* parent = nullptr);

    void setAccessory(QWidget* accessory);
    void addContent(QWidget* widget);
    QVBoxLayout* content() const { return content_; }

  private:
    QHBoxLayout* header_;
    QVBoxLayout* content_;
    QWidget* accessory_ = nullptr;
};

// Where the dividers of a row stack go: entry i is true when a divider follows row i, which is
// every shown row but the last shown one. Hidden rows get none.
std::vector<bool> dividersFor(const std::vector<bool>& visible);

// Rows one under another with one divider between neighbours, none above the first or below
// the last; hiding or showing a row moves the dividers. No padding, background or title.
class RowStack final : public QWidget {
  public:
    explicit RowStack(QWidget* parent = nullptr);

    void addRow(QWidget* row);
    // Whether a divider now follows each row, in row order.
    std::vector<bool> dividersShown() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void placeDividers();

    QVBoxLayout* column_;
    std::vector<QWidget*> rows_;
    std::vector<BrimDivider*> dividers_;
};

// Rows without a card: a column with no spacing and 4 pt of horizontal inset.
class LooseRows final : public QWidget {
  public:
    explicit LooseRows(QWidget* parent = nullptr);
    void addRow(QWidget* row);

  private:
    QVBoxLayout* column_;
};

}  // namespace tw::design

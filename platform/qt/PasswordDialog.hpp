#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QPointer>
#include <QPushButton>
#include <functional>
#include <optional>
#include <string>

#include "platform/applescript/AdministratorScripts.hpp"

class QLabel;
class QLineEdit;

namespace tw::platform::qt {

// How the administrator prompt looks. The application supplies its own (its colours and type);
// this layer only knows the shape of it, so the prompt can be drawn in the application's style
// without depending on it. Without one the prompt takes its colours from the widget palette.
struct PasswordDialogLook {
    struct Colors {
        QColor background;
        QColor text;
        QColor secondaryText;
        QColor error;
        QColor fieldFill;
        QColor fieldBorder;
        QColor focusBorder;
        QColor primaryPlate;
        QColor primaryPressed;
        QColor primaryText;
        QColor secondaryPlate;
        QColor secondaryPressed;
        QColor secondaryButtonText;
        QColor disabledText;
        bool operator==(const Colors&) const = default;
    };

    QFont heading;
    QFont body;
    QFont caption;
    QFont button;
    qreal buttonRadius = 10;
    int buttonHeight = 34;
    int buttonPadding = 14;
    int fieldRadius = 9;
    int fieldHeight = 38;
    // The colours for the appearance `dialog` is drawn in; asked again when that changes.
    std::function<Colors(const QWidget& dialog)> colors;

    // The look taken from the widget palette, for a prompt shown without the application's.
    static PasswordDialogLook fromPalette();
};

// One of the prompt's two buttons: a rounded plate with its title, no picture.
class PasswordDialogButton final : public QPushButton {
  public:
    PasswordDialogButton(const QString& text, bool primary, QWidget* parent);
    void setLook(const QFont& font, const PasswordDialogLook::Colors& colors, qreal radius,
                 int height, int padding);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool primary_;
    PasswordDialogLook::Colors colors_;
    qreal radius_ = 10;
    int height_ = 34;
    int padding_ = 14;
};

// The administrator-password dialog: the application's icon, the caller's prompt as the heading
// (shown as plain text, never as markup), what is asked for, the administrator's name, a
// password field and Cancel/OK. From the second try on it says in red that the last password was
// wrong. Return chooses OK (once a password is typed), Escape chooses Cancel.
class PasswordDialog final : public QDialog {
    Q_OBJECT

  public:
    PasswordDialog(const QString& prompt, int attempt, QWidget* parent = nullptr,
                   PasswordDialogLook look = PasswordDialogLook::fromPalette(),
                   const QString& userName = QString());

    QString password() const;
    QLabel* promptLabel() const { return prompt_; }
    QLabel* userLabel() const { return user_; }
    QLabel* retryLabel() const { return retry_; }
    QLineEdit* passwordField() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

    // The name of the account whose password is asked for: the full name of the user running
    // the application when the system has one, else the login name.
    static QString administratorName();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void applyLook();

    PasswordDialogLook look_;
    std::optional<PasswordDialogLook::Colors> applied_;
    QLabel* icon_ = nullptr;
    QLabel* prompt_ = nullptr;
    QLabel* hint_ = nullptr;
    QLabel* userTitle_ = nullptr;
    QLabel* user_ = nullptr;
    QLabel* retry_ = nullptr;
    QLineEdit* field_ = nullptr;
    PasswordDialogButton* ok_ = nullptr;
    PasswordDialogButton* cancel_ = nullptr;
};

// Asks with a PasswordDialog, window-modal over the window that is active when asked (or over
// nothing): the event loop keeps running, and the awaiting task continues once the dialog is
// closed, or is answered "cancelled" should the dialog go with its window first.
class DialogPasswordPrompt final : public applescript::PasswordPrompt {
  public:
    explicit DialogPasswordPrompt(PasswordDialogLook look = PasswordDialogLook::fromPalette())
        : look_(std::move(look)) {}

    async::Task<std::optional<std::string>> askPassword(std::string prompt, int attempt) override;

    // The dialog on screen, if any (for tests and for bringing it to the front).
    PasswordDialog* currentDialog() const { return current_; }

  private:
    PasswordDialogLook look_;
    QPointer<PasswordDialog> current_;
};

}  // namespace tw::platform::qt

#pragma once

#include <QDialog>
#include <optional>
#include <string>

#include "platform/applescript/AdministratorScripts.hpp"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tw::platform::qt {

// The administrator-password dialog: the caller's prompt (shown as plain text, never as markup),
// a password field and Cancel/OK. From the second try on it says the last password was wrong.
class PasswordDialog final : public QDialog {
    Q_OBJECT

  public:
    PasswordDialog(const QString& prompt, int attempt, QWidget* parent = nullptr);

    QString password() const;
    QLabel* promptLabel() const { return prompt_; }
    QLabel* retryLabel() const { return retry_; }
    QLineEdit* passwordField() const { return field_; }
    QPushButton* okButton() const { return ok_; }
    QPushButton* cancelButton() const { return cancel_; }

  private:
    QLabel* prompt_ = nullptr;
    QLabel* retry_ = nullptr;
    QLineEdit* field_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Asks with a PasswordDialog shown window-modal over nothing: the event loop keeps running, and
// the awaiting task continues once the dialog is closed.
class DialogPasswordPrompt final : public applescript::PasswordPrompt {
  public:
    async::Task<std::optional<std::string>> askPassword(std::string prompt, int attempt) override;

    // The dialog on screen, if any (for tests and for bringing it to the front).
    PasswordDialog* currentDialog() const { return current_; }

  private:
    PasswordDialog* current_ = nullptr;
};

}  // namespace tw::platform::qt

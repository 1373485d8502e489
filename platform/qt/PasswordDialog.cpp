#include "platform/qt/PasswordDialog.hpp"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/async/Completion.hpp"

namespace tw::platform::qt {

PasswordDialog::PasswordDialog(const QString& prompt, int attempt, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Tidewarden"));
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(prompt, this);
    // The prompt comes from the caller: shown as it is, never interpreted as markup.
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setWordWrap(true);
    layout->addWidget(prompt_);
    auto* hint =
        new QLabel(QStringLiteral("Enter the administrator's password to allow this."), this);
    hint->setTextFormat(Qt::PlainText);
    layout->addWidget(hint);
    retry_ = new QLabel(QStringLiteral("The password was wrong. Try again."), this);
    retry_->setTextFormat(Qt::PlainText);
    retry_->setVisible(attempt > 1);
    layout->addWidget(retry_);
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Password"));
    layout->addWidget(field_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    ok_->setEnabled(false);
    connect(field_, &QLineEdit::textChanged, this,
            [this](const QString& text) { ok_->setEnabled(!text.isEmpty()); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    field_->setFocus();
}

QString PasswordDialog::password() const {
    return field_->text();
}

async::Task<std::optional<std::string>> DialogPasswordPrompt::askPassword(std::string prompt,
                                                                          int attempt) {
    async::Completion<std::optional<std::string>> answer;
    auto* dialog = new PasswordDialog(QString::fromStdString(prompt), attempt);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    current_ = dialog;
    QObject::connect(dialog, &QDialog::finished, dialog,
                     [this, dialog, answer](int result) mutable {
                         if (current_ == dialog) current_ = nullptr;
                         std::optional<std::string> password;
                         if (result == QDialog::Accepted)
                             password = dialog->password().toStdString();
                         // The field's copy goes with the dialog; ours only lives until the caller
                         // has it.
                         dialog->passwordField()->clear();
                         answer.resolve(std::move(password));
                     });
    dialog->open();
    co_return co_await answer;
}

}  // namespace tw::platform::qt

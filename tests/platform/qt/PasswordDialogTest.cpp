#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>

#include "platform/qt/PasswordDialog.hpp"
#include "platform/qt/QtExecutor.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::platform::qt {
namespace {

struct Asked {
    bool done = false;
    std::optional<std::string> password;
};

async::Task<void> ask(DialogPasswordPrompt& prompt, std::string text, int attempt, Asked& out) {
    out.password = co_await prompt.askPassword(std::move(text), attempt);
    out.done = true;
}

TEST(PasswordDialog, ShowsThePromptAsTextAndAnswersThePasswordOrNothing) {
    testing::qtApplication();
    QtExecutor executor;
    DialogPasswordPrompt prompt;

    Asked first;
    const std::string text = "<b>Tidewarden</b> needs your password & more";
    async::spawn(executor, ask(prompt, text, 1, first));
    ASSERT_TRUE(testing::runUntil(
        [&] { return prompt.currentDialog() != nullptr && prompt.currentDialog()->isVisible(); }));
    PasswordDialog* dialog = prompt.currentDialog();
    EXPECT_EQ(dialog->promptLabel()->text().toStdString(), text);
    EXPECT_EQ(dialog->promptLabel()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(dialog->retryLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    dialog->passwordField()->setText(QString::fromUtf8("s3cret \"pässword\""));
    EXPECT_TRUE(dialog->okButton()->isEnabled());
    EXPECT_FALSE(first.done);
    dialog->okButton()->click();
    ASSERT_TRUE(testing::runUntil([&] { return first.done; }));
    EXPECT_EQ(first.password, "s3cret \"pässword\"");

    Asked second;
    async::spawn(executor, ask(prompt, text, 2, second));
    ASSERT_TRUE(testing::runUntil(
        [&] { return prompt.currentDialog() != nullptr && prompt.currentDialog()->isVisible(); }));
    dialog = prompt.currentDialog();
    EXPECT_TRUE(dialog->retryLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->retryLabel()->text().toStdString(), "The password was wrong. Try again.");
    dialog->passwordField()->setText(QStringLiteral("typed, then cancelled"));
    dialog->cancelButton()->click();
    ASSERT_TRUE(testing::runUntil([&] { return second.done; }));
    EXPECT_EQ(second.password, std::nullopt);
    EXPECT_EQ(prompt.currentDialog(), nullptr);
}

}  // namespace
}  // namespace tw::platform::qt

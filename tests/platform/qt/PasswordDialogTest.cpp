/*
 * Drives the password prompt through its real widgets. Each question runs as a coroutine that
 * awaits askPassword on the Qt executor, while the test waits for the dialog, acts as the user and
 * then checks what the coroutine stored. One prompt serves several questions in turn, and
 * currentDialog() is null again once the last one is answered. A cancelled question answers with
 * no password rather than an empty one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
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

// The done flag is needed because an empty password alone could mean either cancelled or still
// waiting.
struct Asked {
    bool done = false;
    std::optional<std::string> password;
};

// The prompt and out are held by reference while the coroutine is suspended, so both must outlive
// the question. The text is taken by value and lives in the coroutine itself.
async::Task<void> ask(DialogPasswordPrompt& prompt, std::string text, int attempt, Asked& out) {
    out.password = co_await prompt.askPassword(std::move(text), attempt);
    // Set after the password, so whoever sees done can read the answer.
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
    // By default a QLabel guesses the format and would show this text's tag as bold type. text()
    // returns the same string either way, so the format has to be checked by itself.
    EXPECT_EQ(dialog->promptLabel()->textFormat(), Qt::PlainText);
    // The first attempt shows no retry message; the second question below passes attempt 2 and
    // expects it.
    EXPECT_FALSE(dialog->retryLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->passwordField()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(dialog->okButton()->isEnabled());
    // Holds a space, quotes and a letter that takes two bytes in UTF-8, all of which must come
    // back unchanged.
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
    // Fetched again for the second question; the pointer from the first must not be used any more.
    dialog = prompt.currentDialog();
    EXPECT_TRUE(dialog->retryLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->retryLabel()->text().toStdString(), "The password was wrong. Try again.");
    // Text is typed first to show that cancelling discards it instead of answering with it.
    dialog->passwordField()->setText(QStringLiteral("typed, then cancelled"));
    dialog->cancelButton()->click();
    ASSERT_TRUE(testing::runUntil([&] { return second.done; }));
    EXPECT_EQ(second.password, std::nullopt);
    EXPECT_EQ(prompt.currentDialog(), nullptr);
}

// sendEvent delivers at once to the given widget, whichever has the focus, and does not take
// ownership, so the events can live on the stack.
void press(QWidget* widget, int key) {
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &down);
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &up);
}

// Returns null when no dialog appears in time, because a fatal assertion cannot be used in a
// function that returns a value. Callers have to check before using the result.
PasswordDialog* waitForDialog(DialogPasswordPrompt& prompt) {
    if (!testing::runUntil([&] {
            return prompt.currentDialog() != nullptr && prompt.currentDialog()->isVisible();
        })) {
        return nullptr;
    }
    return prompt.currentDialog();
}

// Return sends the typed password (and nothing while the field is empty), Escape cancels, and
// a dialog that goes with the window it was shown over answers as cancelled instead of leaving
// the caller waiting.
TEST(PasswordDialog, ReturnAnswersEscapeCancelsAndAClosedWindowCancels) {
    testing::qtApplication();
    QtExecutor executor;
    DialogPasswordPrompt prompt;

    // Held by pointer so that the test can destroy the window while a question is open.
    auto owner = std::make_unique<QWidget>();
    owner->show();
    owner->activateWindow();
    // The dialog is expected over the window that is active when the question is asked, so asking
    // earlier could leave it without this parent.
    ASSERT_TRUE(testing::runUntil([&] { return QApplication::activeWindow() == owner.get(); }));

    Asked typed;
    async::spawn(executor, ask(prompt, "Install the helper", 1, typed));
    PasswordDialog* dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Tidewarden"));
    EXPECT_FALSE(dialog->userLabel()->text().isEmpty());
    // Window-modal over the window that asked.
    EXPECT_EQ(dialog->parentWidget(), owner.get());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    press(dialog->passwordField(), Qt::Key_Return);
    // Expected to run to its short limit, so an answer that comes late is caught too.
    testing::runUntil([&] { return typed.done; }, 200);
    EXPECT_FALSE(typed.done) << "Return with no password typed must not answer";
    dialog->passwordField()->setText(QStringLiteral("hunter2"));
    press(dialog->passwordField(), Qt::Key_Return);
    ASSERT_TRUE(testing::runUntil([&] { return typed.done; }));
    EXPECT_EQ(typed.password, "hunter2");

    Asked escaped;
    async::spawn(executor, ask(prompt, "Install the helper", 2, escaped));
    dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    dialog->passwordField()->setText(QStringLiteral("not sent"));
    press(dialog->passwordField(), Qt::Key_Escape);
    ASSERT_TRUE(testing::runUntil([&] { return escaped.done; }));
    EXPECT_EQ(escaped.password, std::nullopt);

    // The earlier dialogs took the activation, so the window is made active again before the next
    // question.
    owner->activateWindow();
    ASSERT_TRUE(testing::runUntil([&] { return QApplication::activeWindow() == owner.get(); }));
    Asked orphaned;
    async::spawn(executor, ask(prompt, "Install the helper", 1, orphaned));
    dialog = waitForDialog(prompt);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->parentWidget(), owner.get());
    dialog->passwordField()->setText(QStringLiteral("typed"));
    // Deleting a widget deletes its children, the open dialog among them. The dialog pointer
    // dangles from here on, so the checks below go through the prompt and the stored answer.
    owner.reset();
    ASSERT_TRUE(testing::runUntil([&] { return orphaned.done; }));
    EXPECT_EQ(orphaned.password, std::nullopt);
    EXPECT_EQ(prompt.currentDialog(), nullptr);
}

}  // namespace
}  // namespace tw::platform::qt

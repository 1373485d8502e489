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

namespace tw::platform::qt {
namespace {

QApplication& application() {
    static int argc = 1;
    static char name[] = "tw_tests_platform";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

template <class Pred>
bool runUntil(Pred done) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(10000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    poll.start(1);
    if (!done()) loop.exec();
    return done();
}

struct Asked {
    bool done = false;
    std::optional<std::string> password;
};

async::Task<void> ask(DialogPasswordPrompt& prompt, std::string text, int attempt, Asked& out) {
    out.password = co_await prompt.askPassword(std::move(text), attempt);
    out.done = true;
}

TEST(PasswordDialog, ShowsThePromptAsTextAndAnswersThePasswordOrNothing) {
    application();
    QtExecutor executor;
    DialogPasswordPrompt prompt;

    Asked first;
    const std::string text = "<b>Tidewarden</b> needs your password & more";
    async::spawn(executor, ask(prompt, text, 1, first));
    ASSERT_TRUE(runUntil(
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
    ASSERT_TRUE(runUntil([&] { return first.done; }));
    EXPECT_EQ(first.password, "s3cret \"pässword\"");

    Asked second;
    async::spawn(executor, ask(prompt, text, 2, second));
    ASSERT_TRUE(runUntil(
        [&] { return prompt.currentDialog() != nullptr && prompt.currentDialog()->isVisible(); }));
    dialog = prompt.currentDialog();
    EXPECT_TRUE(dialog->retryLabel()->isVisibleTo(dialog));
    EXPECT_EQ(dialog->retryLabel()->text().toStdString(), "The password was wrong. Try again.");
    dialog->passwordField()->setText(QStringLiteral("typed, then cancelled"));
    dialog->cancelButton()->click();
    ASSERT_TRUE(runUntil([&] { return second.done; }));
    EXPECT_EQ(second.password, std::nullopt);
    EXPECT_EQ(prompt.currentDialog(), nullptr);
}

}  // namespace
}  // namespace tw::platform::qt

/*
 * Builds the password prompt as an embedded widget in three states: a first attempt left empty, a
 * first attempt with text typed in, and a second attempt after a refusal. The three scene
 * functions differ only in the attempt number and the text they pass to one shared builder.
 */
#include <QLineEdit>
#include <QVBoxLayout>

#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/design/PromptLook.hpp"
#include "platform/qt/PasswordDialog.hpp"

namespace tw::screenshots {

namespace {

std::unique_ptr<QWidget> prompt(int attempt, const QString& typed) {
    auto scene = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(scene.get());
    // The prompt as a window over the page behind it.
    column->setContentsMargins(24, 24, 24, 24);
    auto* dialog = new platform::qt::PasswordDialog(
        QStringLiteral("Tidewarden needs your password to install its helper, which controls "
                       "charging."),
        attempt, scene.get(), design::administratorPromptLook(), QStringLiteral("Alex Morgan"));
    // A dialog is a window of its own even with a parent. This makes it a plain child, so it is
    // laid out and rendered with the scene.
    dialog->setWindowFlags(Qt::Widget);
    dialog->passwordField()->setText(typed);
    column->addWidget(dialog);
    return scene;
}

}  // namespace

std::unique_ptr<QWidget> passwordPromptScene(const SceneContext&) {
    return prompt(1, QString());
}

std::unique_ptr<QWidget> passwordPromptTypingScene(const SceneContext&) {
    return prompt(1, QStringLiteral("tidewarden"));
}

std::unique_ptr<QWidget> passwordPromptWrongScene(const SceneContext&) {
    return prompt(2, QString());
}

}  // namespace tw::screenshots

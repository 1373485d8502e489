#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "platform/update/Updater.hpp"

namespace tw::design {
class BrimButton;
class IconTile;
class TextLine;
class WrappedText;
}  // namespace tw::design

namespace tw::update {

// The update framework's own window: it offers a release (install, skip this version, remind me
// later), and shows a check the user started, the install and what went wrong. Release notes
// and error sentences come from outside and are shown as plain text.
class UpdateAlertWindow final : public QWidget {
    Q_OBJECT

  public:
    enum class Stage { checking, found, upToDate, installing, installed, error };

    explicit UpdateAlertWindow(QWidget* parent = nullptr);

    void showChecking();
    void showFound(const platform::update::UpdateItem& item, const std::string& currentVersion);
    void showUpToDate(const std::string& currentVersion);
    void showInstalling(const platform::update::UpdateItem& item);
    void showInstalled(const platform::update::UpdateItem& item);
    void showError(const std::string& sentence);

    Stage stage() const { return stage_; }
    QString message() const;
    QString notes() const;

  Q_SIGNALS:
    void chosen(platform::update::UpdateChoice choice);
    void cancelRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void setStage(Stage stage, const QString& title, const QString& message);

    Stage stage_ = Stage::checking;
    design::IconTile* icon_ = nullptr;
    design::TextLine* title_ = nullptr;
    design::WrappedText* message_ = nullptr;
    design::TextLine* notesHeading_ = nullptr;
    design::WrappedText* notes_ = nullptr;
    QWidget* notesArea_ = nullptr;
    design::BrimButton* skip_ = nullptr;
    design::BrimButton* later_ = nullptr;
    design::BrimButton* install_ = nullptr;
    design::BrimButton* close_ = nullptr;
};

// Drives the window for the updater: made on first use, shown in front or behind as asked.
class UpdateWindowDriver final : public platform::update::UpdateUserDriver {
  public:
    UpdateWindowDriver();
    ~UpdateWindowDriver() override;

    void showChecking(std::function<void()> cancel) override;
    void showUpdateFound(const platform::update::UpdateItem& item,
                         const std::string& currentVersion, bool inFocus,
                         ChoiceReply choose) override;
    void showUpToDate(const std::string& currentVersion) override;
    void showInstalling(const platform::update::UpdateItem& item) override;
    void showInstalled(const platform::update::UpdateItem& item) override;
    void showError(const std::string& sentence) override;
    void dismiss() override;

    // Null until something was shown.
    UpdateAlertWindow* window() const { return window_.get(); }

  private:
    UpdateAlertWindow& ensureWindow();
    void present(bool inFocus);

    std::unique_ptr<UpdateAlertWindow> window_;
    std::function<void()> cancel_;
    ChoiceReply choose_;
};

}  // namespace tw::update

#pragma once

// The dashboard's system page: the helper's state with install, reinstall and remove, how this
// Mac's charging is controlled, what the helper does, and the maintenance actions (diagnostics,
// the welcome guide again, resetting the settings, uninstalling). Every action is the model's or
// the window router's; the three destructive ones ask first. The page keeps only what it shows
// while it is on screen: the open confirmation and the last report it exported.

#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>

#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "smc/ChargeBackend.hpp"

class QMessageBox;

namespace tw::model {
class AppModel;
}
namespace tw::platform::desktop {
class FileRevealer;
}
namespace tw::design {
class SettingRow;
class StatusPill;
class TextLine;
class WrappedText;
}  // namespace tw::design

namespace tw::dashboard {

struct HelperPillLook {
    QString text;
    design::Tone tone;
    bool dot;
    bool operator==(const HelperPillLook&) const = default;
};
// The helper card's pill: "Running" with a dot in success, else the status sentence in warning.
HelperPillLook systemHelperPill(const model::HelperStatus& status);

struct InstallationLook {
    bool offersRemove;
    QString installLabel;
    design::BrimButtonKind installKind;
    bool operator==(const InstallationLook&) const = default;
};
// "Install helper" alone while nothing is installed; "Reinstall" otherwise, with "Remove"
// once the helper has been found.
InstallationLook installationButtons(const model::HelperStatus& status);

// How this Mac's charging is controlled, in a few words.
QString backendText(smc::ChargeBackend backend);
// The first line of what the helper does; the MagSafe light only on a Mac that has one.
QString requestsLine(bool hasMagSafe);
// "Saved to <file name>".
QString exportedDetail(const std::filesystem::path& file);

class SystemPane final : public QWidget {
  public:
    struct Services {
        // Shows the exported report in the file manager; without one, "Show in Finder" is
        // disabled.
        platform::desktop::FileRevealer* revealer = nullptr;
        // Opens the first-run guide (or brings an open one to the front).
        std::function<void()> showGuide;
    };

    SystemPane(model::AppModel& model, Services services, QWidget* parent = nullptr);
    ~SystemPane() override;

    void sync();

    const std::optional<std::filesystem::path>& exported() const { return exported_; }

    // The confirmation on screen, if any; closing it in any way clears it.
    QMessageBox* confirmation() const { return confirmation_; }
    bool confirmingRemoval() const { return confirming_ == Confirming::removal; }
    bool confirmReset() const { return confirming_ == Confirming::reset; }
    bool confirmUninstall() const { return confirming_ == Confirming::uninstall; }

  private:
    enum class Confirming { none, removal, reset, uninstall };
    // The page from the top down: the helper's card, what the helper does, maintenance.
    QWidget* helperCard();
    QWidget* explanation();
    QWidget* maintenanceCard();
    void connectButtons();
    void confirm(Confirming which, const QString& title, const QString& message,
                 const QString& button, std::function<void()> action);
    void exportReport();
    void showExported();

    model::AppModel& model_;
    Services services_;
    design::StatusPill* pill_;
    design::TextLine* backend_;
    design::SettingRow* conflictsRow_;
    design::TextLine* conflicts_;
    design::BrimButton* remove_;
    design::BrimButton* install_;
    design::WrappedText* requests_;
    design::SettingRow* diagnostics_;
    design::BrimButton* reveal_;
    design::BrimButton* export_;
    design::BrimButton* showAgain_;
    design::BrimButton* reset_;
    design::BrimButton* uninstall_;
    std::optional<std::filesystem::path> exported_;
    Confirming confirming_ = Confirming::none;
    QMessageBox* confirmation_ = nullptr;
};

}  // namespace tw::dashboard

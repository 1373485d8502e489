#pragma once
// The general page's updates card: the application's version, what the update checker knows,
// the automatic-checks switch and "Check now". The card keeps nothing: it shows the checker's
// published state and hands the two requests back to the checker.
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "platform/observe/Published.hpp"
#include "platform/time/Date.hpp"

namespace tw::present {
class UpdateChecker;
}
namespace tw::design {
class BrimButton;
class ToggleRow;
class SettingRow;
}  // namespace tw::design

namespace tw::dashboard {

// What the card shows of the checker.
struct UpdatesState {
    bool configured = false;
    bool automaticallyChecks = false;
    std::optional<Date> lastCheck;
    std::optional<std::string> pendingVersion;
    bool canCheck = false;
};

// The application's version as the card names it: "1.0" when the bundle gives none.
QString versionOrDefault(const std::optional<std::string>& version);

// How long ago `then` was, in English words: "just now", "5 minutes ago", "yesterday",
// "in 2 hours" for a time still ahead (a clock that was set back).
QString relativeTimeText(Date then, Date now);

// The status line under the version: the first rule that applies of an unconfigured build, a
// pending version, no check yet, and the time of the last check.
QString updateStatusText(const UpdatesState& state, Date now);

class UpdatesCard final : public QWidget {
  public:
    // Follows `updater` (which must outlive the card); without one, the card shows a build that
    // cannot check for updates.
    UpdatesCard(present::UpdateChecker* updater, const QString& version, QWidget* parent = nullptr);

    // Shows `state` as of `now`.
    void showState(const UpdatesState& state, Date now);

    // The button that is shown: primary while a version is pending, else secondary.
    design::BrimButton* shownCheckButton() const;

  private:
    void follow();

    present::UpdateChecker* updater_;
    design::ToggleRow* automatic_;
    design::SettingRow* version_;
    design::BrimButton* check_;
    design::BrimButton* checkPrimary_;
    std::vector<platform::observe::Subscription> subscriptions_;
};

}  // namespace tw::dashboard

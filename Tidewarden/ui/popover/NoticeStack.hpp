#pragma once

// The short notices that say what needs attention: the last action that failed, another charge
// limiter in control, a helper that is missing, outdated or silent, macOS charging to 100 % on
// its own, the engine's hardware error and an update. The same stack stands at the top of the
// popover, of the dashboard's pages and of the overview; it owns no state of its own and shows
// nothing (no height) while no notice applies.

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tidewarden/model/helper/HelperStatus.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Tone.hpp"
#include "platform/observe/Published.hpp"

class QVBoxLayout;

namespace tw::model {
class AppModel;
}
namespace tw::platform::apps {
class AppTerminator;
class RunningApplications;
}  // namespace tw::platform::apps
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class InlineAlert;
}

namespace tw::popover {

// What the stack reads, copied at drawing time.
struct NoticeInputs {
    std::optional<std::string> actionError;
    std::vector<std::string> conflicts;
    model::HelperStatus helperStatus = model::HelperStatus::checking();
    bool controlAvailable = false;
    bool macOSOverrideActive = false;
    std::optional<std::string> lastError;
    std::optional<std::string> pendingVersion;
    bool canCheckForUpdates = false;
};

// One slot per kind, top to bottom in this order.
enum class NoticeKind { actionError, conflict, helper, macOSOverride, engineError, update };

struct Notice {
    struct Button {
        std::string label;
        design::BrimButtonKind kind;
        bool enabled = true;
        bool operator==(const Button&) const = default;
    };

    NoticeKind kind;
    design::Tone tone;
    std::string symbol;
    std::string title;
    std::string message;
    std::optional<Button> button;

    bool operator==(const Notice&) const = default;
};

// The notices that apply, in slot order. The conflict notice and the helper notice share one
// slot (the conflict wins); the engine's error shows only while control is available, so it
// never stands beside a conflict or a helper that does not run.
std::vector<Notice> notices(const NoticeInputs& inputs);

// The alert of one notice, its button (if any) not yet connected.
design::InlineAlert* makeNoticeAlert(const Notice& notice, QWidget* parent = nullptr);

// Asks every running application whose bundle identifier begins with the competitor's prefix to
// quit, the ordinary way; each is checked again when the request is sent. The number asked.
int quitConflictingApps(const platform::apps::RunningApplications& applications,
                        platform::apps::AppTerminator& terminator);

class NoticeStack final : public QWidget {
  public:
    // The update checker as the stack sees it.
    struct Updates {
        std::function<std::optional<std::string>()> pendingVersion;
        std::function<bool()> canCheck;
        // The user's check, which shows the framework's own window.
        std::function<void()> check;
        // Told before the checker's published values change; may be null.
        const platform::observe::Signal<>* changes = nullptr;
    };
    struct Dependencies {
        model::AppModel& model;
        Updates updates;
        const platform::apps::RunningApplications& applications;
        platform::apps::AppTerminator& terminator;
    };

    // How long "Quit" waits before the model looks for running limiters again.
    static constexpr double kRefreshAfterQuit = 1.5;

    explicit NoticeStack(Dependencies dependencies, QWidget* parent = nullptr);
    ~NoticeStack() override;

    // The notices shown, in order.
    const std::vector<Notice>& shown() const { return shown_; }
    // The alert of a kind, while it shows.
    design::InlineAlert* alert(NoticeKind kind) const;
    // Reads the model and the checker again (the relays call it on the turn after a change).
    void sync();

  private:
    NoticeInputs inputs() const;
    void act(NoticeKind kind);

    Dependencies deps_;
    QVBoxLayout* column_;
    std::vector<std::unique_ptr<platform::qt::ChangeRelay>> relays_;
    std::vector<Notice> shown_;
    bool synced_ = false;
    std::array<design::InlineAlert*, 6> alerts_{};
};

}  // namespace tw::popover

#pragma once

// The running application as the model and the window router see it, over the Qt application:
// its look, bringing it to the front, quitting through the one quitting path, its activation
// policy. The desktop's word that it became active reaches the model through the desktop's
// workspace events, not through here.

#include <QObject>
#include <string_view>

#include "Tidewarden/model/host/ApplicationHost.hpp"

namespace tw::app {

class Termination;

// Whether the application shows a Dock icon and its own menu bar (regular) or lives in the menu
// bar alone (accessory). The desktop here has no Dock: the policy is recorded, so that the
// window router's rule can be followed and seen.
enum class ActivationPolicy { regular = 0, accessory = 1 };

std::string_view activationPolicyName(ActivationPolicy policy);

// What the window router needs of the application.
class ActivationPolicyHost {
  public:
    virtual ~ActivationPolicyHost() = default;
    virtual ActivationPolicy activationPolicy() const = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
};

class QtApplicationHost final : public QObject,
                                public model::ApplicationHost,
                                public ActivationPolicyHost {
    Q_OBJECT
  public:
    // Needs the Qt application to exist.
    explicit QtApplicationHost(Termination& termination);

    void setAppearance(model::AppearanceMode mode) override;
    // Raises every visible window of the application and activates the topmost.
    void activate() override;
    void requestTermination() override;
    std::filesystem::path bundlePath() const override;

    // Starts accessory, as the program entry sets it before anything opens.
    ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(ActivationPolicy policy) override;

  Q_SIGNALS:
    void activationPolicyChanged(tw::app::ActivationPolicy policy);

  protected:
    // Qt's own requests to quit (QCoreApplication::quit, the platform's quit) take the one
    // quitting path too.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    Termination& termination_;
    ActivationPolicy policy_ = ActivationPolicy::accessory;
};

}  // namespace tw::app

#pragma once

// The automation actions on the user's session bus: one object with one method per action
// ("SetChargeLimit", "GetChargeLimit", ...). Each method takes its parameters as a dictionary of
// name to value (absent means empty) and answers with the action's sentence or value; a refusal
// is a bus error named after its case ("app.tidewarden.Error.needsAdapter", ".Helper" for the
// helper's) whose message is the sentence. Only this user's bus reaches it, and every value is
// checked against the action's parameters before anything changes.

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tw::model {
class AppModel;
}

namespace tw::app {

inline constexpr char kShortcutsBusName[] = "app.tidewarden.macos";
inline constexpr char kShortcutsObjectPath[] = "/app/tidewarden/Shortcuts";
inline constexpr char kShortcutsInterface[] = "app.tidewarden.Shortcuts";
inline constexpr char kShortcutsErrorPrefix[] = "app.tidewarden.Error.";
// The error names of the refusals that are not an action's own cases.
inline constexpr char kInvalidArgumentsError[] = "app.tidewarden.Error.InvalidArguments";
inline constexpr char kRefusedError[] = "app.tidewarden.Error.Refused";
inline constexpr char kHelperError[] = "app.tidewarden.Error.Helper";
inline constexpr char kFailedError[] = "app.tidewarden.Error.Failed";

class ShortcutsService final : public QDBusVirtualObject {
    Q_OBJECT
  public:
    // `model` is asked for on each call, so the service may be registered before the model
    // exists; calls that arrive before then are refused.
    explicit ShortcutsService(std::function<model::AppModel*()> model, QObject* parent = nullptr);
    ~ShortcutsService() override;

    // Puts the object on `bus` and claims the well-known name; the sentence of what failed, none
    // when both worked.
    std::optional<std::string> registerOn(QDBusConnection bus);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    std::function<model::AppModel*()> model_;
    std::optional<QDBusConnection> bus_;
};

// The program's service on the session bus, over `model`, which must outlive it. Logs and answers
// none when there is no session bus or the name is taken by another instance.
std::unique_ptr<ShortcutsService> startShortcutsService(model::AppModel& model);

}  // namespace tw::app

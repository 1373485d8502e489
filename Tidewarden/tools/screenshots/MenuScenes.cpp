#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QVBoxLayout>

#include "Tidewarden/app/AboutPanel.hpp"
#include "Tidewarden/app/MainMenu.hpp"
#include "Tidewarden/app/QtApplicationHost.hpp"
#include "Tidewarden/app/QtWindowRouter.hpp"
#include "Tidewarden/model/host/NavigationState.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "platform/defaults/UserDefaults.hpp"

namespace tw::screenshots {

namespace {

class SceneHost final : public app::ActivationPolicyHost {
  public:
    app::ActivationPolicy activationPolicy() const override { return policy_; }
    void setActivationPolicy(app::ActivationPolicy wanted) override { policy_ = wanted; }

  private:
    app::ActivationPolicy policy_ = app::ActivationPolicy::accessory;
};

// A window's menu bar with the application menu pulled down beneath its title, as it stands
// while an update waits.
class OpenMenuScene final : public QWidget {
  public:
    OpenMenuScene()
        : router_({navigation_, defaults_, host_, [] {}}),
          target_(router_, app::MenuUpdater{[] { return std::optional<std::string>("2.1"); },
                                            [] { return true; }, [] {}}) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        QMenuBar* bar = app::buildMainMenu(this, target_);
        layout->setMenuBar(bar);
        QMenu* menu = bar->actions().front()->menu();
        Q_EMIT menu->aboutToShow();
        // The pointer rests on "Settings…", which shows the chosen item's plate.
        for (QAction* action : menu->actions()) {
            if (action->text().startsWith(QStringLiteral("Settings")))
                menu->setActiveAction(action);
        }
        // Drawn in place, as a child of the scene, so it takes the scene's appearance.
        menu->setWindowFlags(Qt::Widget);
        auto* holder = new QWidget(this);
        auto* holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(4, 0, 0, 12);
        holderLayout->addWidget(menu, 0, Qt::AlignLeft | Qt::AlignTop);
        holderLayout->addStretch();
        layout->addWidget(holder);
        resize(360, bar->sizeHint().height() + menu->sizeHint().height() + 16);
    }

  private:
    model::NavigationState navigation_;
    platform::defaults::InMemoryUserDefaults defaults_;
    SceneHost host_;
    app::QtWindowRouter router_;
    app::MenuTarget target_;
};

}  // namespace

std::unique_ptr<QWidget> aboutPanelScene(const SceneContext&) {
    auto scene = std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(scene.get());
    // The panel as a window over the page behind it.
    column->setContentsMargins(24, 24, 24, 24);
    auto* panel = new app::AboutPanel(
        {QStringLiteral("Tidewarden"), QStringLiteral("2.0"),
         QStringLiteral("Copyright \u00A9 2026 The Tidewarden authors. All rights reserved.")},
        scene.get());
    panel->setWindowFlags(Qt::Widget);
    column->addWidget(panel);
    return scene;
}

std::unique_ptr<QWidget> mainMenuScene(const SceneContext&) {
    return std::make_unique<OpenMenuScene>();
}

}  // namespace tw::screenshots

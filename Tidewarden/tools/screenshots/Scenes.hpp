#pragma once

// Named scenes of the interface that `tw_screenshots` renders to PNG files, in the light and
// the dark appearance, so the interface can be looked at without a desktop. The test suite
// renders each scene once. Each interface part adds its scenes to the list in Scenes.cpp.

#include <QDateTime>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "Tidewarden/ui/design/Appearance.hpp"

namespace tw::screenshots {

// What a scene may depend on besides its code, pinned so that renders repeat exactly.
struct SceneContext {
    QDateTime now;  // the clock a scene shows
};

// 2026-03-14 09:41 UTC.
SceneContext pinnedContext();

struct Scene {
    std::string_view name;
    std::function<std::unique_ptr<QWidget>(const SceneContext&)> make;
};

std::span<const Scene> scenes();

// Lays the scene out at its preferred size and draws it in `appearance` at `pixelRatio`
// device pixels per point. The Qt application must exist and the fonts be registered.
QImage renderScene(const Scene& scene, design::Appearance appearance, const SceneContext& context,
                   qreal pixelRatio = 2.0);

// The design system's own sheets (DesignScenes.cpp).
std::unique_ptr<QWidget> paletteScene(const SceneContext& context);
std::unique_ptr<QWidget> tonesScene(const SceneContext& context);
std::unique_ptr<QWidget> typeScaleScene(const SceneContext& context);
std::unique_ptr<QWidget> symbolsScene(const SceneContext& context);

// The shared controls in their states (ControlScenes.cpp).
std::unique_ptr<QWidget> cardsScene(const SceneContext& context);
std::unique_ptr<QWidget> buttonsScene(const SceneContext& context);
std::unique_ptr<QWidget> inputsScene(const SceneContext& context);
std::unique_ptr<QWidget> rowsScene(const SceneContext& context);
std::unique_ptr<QWidget> noticesScene(const SceneContext& context);
std::unique_ptr<QWidget> chargeBarScene(const SceneContext& context);

// The dashboard's charts (ChartScenes.cpp).
std::unique_ptr<QWidget> levelChartScene(const SceneContext& context);
std::unique_ptr<QWidget> powerTemperatureScene(const SceneContext& context);
std::unique_ptr<QWidget> healthTrendScene(const SceneContext& context);
std::unique_ptr<QWidget> emptyChartsScene(const SceneContext& context);
std::unique_ptr<QWidget> liveGridEmptyScene(const SceneContext& context);
std::unique_ptr<QWidget> liveGridCollectingScene(const SceneContext& context);
std::unique_ptr<QWidget> liveGridFullScene(const SceneContext& context);
std::unique_ptr<QWidget> liveGridHistoryGapScene(const SceneContext& context);

// The update window in its stages (UpdateScenes.cpp).
std::unique_ptr<QWidget> updateFoundScene(const SceneContext& context);
std::unique_ptr<QWidget> updateProgressScene(const SceneContext& context);
std::unique_ptr<QWidget> updateUpToDateScene(const SceneContext& context);
std::unique_ptr<QWidget> updateErrorScene(const SceneContext& context);
// The power-flow picture and the energy card (FlowScenes.cpp).
std::unique_ptr<QWidget> powerFlowFullScene(const SceneContext& context);
std::unique_ptr<QWidget> powerFlowCompactScene(const SceneContext& context);
std::unique_ptr<QWidget> powerFlowAnimatedScene(const SceneContext& context);
std::unique_ptr<QWidget> energyCardMeasuringScene(const SceneContext& context);
std::unique_ptr<QWidget> energyCardEmptyScene(const SceneContext& context);
std::unique_ptr<QWidget> energyCardFullScene(const SceneContext& context);
// The history and health pages, the task row and the task editor (PageScenes.cpp).
std::unique_ptr<QWidget> historyWeekScene(const SceneContext& context);
std::unique_ptr<QWidget> historyEmptyScene(const SceneContext& context);
std::unique_ptr<QWidget> historyGapScene(const SceneContext& context);
std::unique_ptr<QWidget> healthGoodScene(const SceneContext& context);
std::unique_ptr<QWidget> healthWearingScene(const SceneContext& context);
std::unique_ptr<QWidget> healthTooLittleScene(const SceneContext& context);
std::unique_ptr<QWidget> healthNoReadingScene(const SceneContext& context);
std::unique_ptr<QWidget> taskRowsScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorNewScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorEditScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorPowerModeScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorNoDayScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorActionOpenScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorDateOpenScene(const SceneContext& context);
// The editor in a British and a German locale, on the widest date of the year.
std::unique_ptr<QWidget> taskEditorBritishScene(const SceneContext& context);
std::unique_ptr<QWidget> taskEditorGermanScene(const SceneContext& context);
// The date and time fields in locales whose dates are long, each at its ideal width.
std::unique_ptr<QWidget> dateFieldsInLocalesScene(const SceneContext& context);
// The charge control card at its frame on the overview, with the longest sentences it shows.
std::unique_ptr<QWidget> chargeCardLongestSentencesScene(const SceneContext& context);
// The dashboard window and its overview page in their states (DashboardScenes.cpp).
std::span<const Scene> dashboardScenes();
// The menu-bar item (StatusItemScenes.cpp).
std::unique_ptr<QWidget> statusItemStylesScene(const SceneContext& context);
std::unique_ptr<QWidget> statusItemHostedScene(const SceneContext& context);

// The about panel and the application menu (MenuScenes.cpp).
std::unique_ptr<QWidget> aboutPanelScene(const SceneContext& context);
// The administrator prompt: empty, with a password typed, after a wrong one (PromptScenes.cpp).
std::unique_ptr<QWidget> passwordPromptScene(const SceneContext& context);
std::unique_ptr<QWidget> passwordPromptTypingScene(const SceneContext& context);
std::unique_ptr<QWidget> passwordPromptWrongScene(const SceneContext& context);
std::unique_ptr<QWidget> mainMenuScene(const SceneContext& context);

// The power and general settings pages and the updates card (SettingsScenes.cpp).
std::unique_ptr<QWidget> powerPageScene(const SceneContext& context);
std::unique_ptr<QWidget> powerPageFixedColourScene(const SceneContext& context);
std::unique_ptr<QWidget> powerPageLightOffScene(const SceneContext& context);
std::unique_ptr<QWidget> powerPageNoMagSafeScene(const SceneContext& context);
std::unique_ptr<QWidget> generalPageScene(const SceneContext& context);
std::unique_ptr<QWidget> generalPageBlockedScene(const SceneContext& context);
std::unique_ptr<QWidget> updatesUnavailableScene(const SceneContext& context);
std::unique_ptr<QWidget> updatesPendingScene(const SceneContext& context);
std::unique_ptr<QWidget> updatesCheckedScene(const SceneContext& context);

// The charging page and the recommendation bar in both layouts (ChargingScenes.cpp).
std::unique_ptr<QWidget> chargingPageScene(const SceneContext& context);
std::unique_ptr<QWidget> chargingPageAlertScene(const SceneContext& context);
std::unique_ptr<QWidget> chargingPageNoDischargeScene(const SceneContext& context);
std::unique_ptr<QWidget> chargingPageGlowScene(const SceneContext& context);
std::unique_ptr<QWidget> recommendationBarFullScene(const SceneContext& context);
std::unique_ptr<QWidget> recommendationBarCompactScene(const SceneContext& context);

// The schedule page, empty, full, asking before clearing the history, and with the editor open
// over it (ScheduleScenes.cpp).
std::unique_ptr<QWidget> scheduleEmptyScene(const SceneContext& context);
std::unique_ptr<QWidget> scheduleFullScene(const SceneContext& context);
std::unique_ptr<QWidget> scheduleConfirmClearScene(const SceneContext& context);
std::unique_ptr<QWidget> scheduleEditorScene(const SceneContext& context);
// The popover with its sections and notices (PopoverScenes.cpp).
std::span<const Scene> popoverScenes();

// The popover's energy section and the application icons (LiveScenes.cpp).
std::unique_ptr<QWidget> energySectionStatesScene(const SceneContext& context);
std::unique_ptr<QWidget> energySectionFullScene(const SceneContext& context);

// The first-run guide per step and helper status, and the system page (GuideScenes.cpp).
std::span<const Scene> guideScenes();

// Live figures held mid-roll: the overview's strip and the energy card (RollScenes.cpp).
std::span<const Scene> rollScenes();

}  // namespace tw::screenshots

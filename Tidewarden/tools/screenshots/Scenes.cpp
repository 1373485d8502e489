/*
 * Gathers the scenes into one ordered list and turns any one of them into an image. A scene is a
 * name with a function that builds a widget from a context; rendering calls that function, applies
 * the light or dark appearance, settles the widget's size and paints it over the page background.
 * Motion is switched off for the whole process before a widget is built, so a scene that needs it
 * must turn it on itself.
 */
#include "Tidewarden/tools/screenshots/Scenes.hpp"

#include <QLayout>
#include <QPainter>
#include <QTimeZone>
#include <array>
#include <vector>

#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::screenshots {

// A fixed moment in a fixed time zone, so scenes that show times or place readings on an axis
// don't change with the clock or the zone of the machine that draws them.
SceneContext pinnedContext() {
    return SceneContext{QDateTime(QDate(2026, 3, 14), QTime(9, 41), QTimeZone::utc())};
}

std::span<const Scene> scenes() {
    static const Scene list[] = {
        {"palette", &paletteScene},
        {"tones", &tonesScene},
        {"type-scale", &typeScaleScene},
        {"symbols", &symbolsScene},
        {"cards", &cardsScene},
        {"buttons", &buttonsScene},
        {"inputs", &inputsScene},
        {"rows", &rowsScene},
        {"notices", &noticesScene},
        {"charge-bar", &chargeBarScene},
        {"chart-level", &levelChartScene},
        {"chart-power-temperature", &powerTemperatureScene},
        {"chart-health-trend", &healthTrendScene},
        {"chart-empty", &emptyChartsScene},
        {"live-charts-empty", &liveGridEmptyScene},
        {"live-charts-collecting", &liveGridCollectingScene},
        {"live-charts-full", &liveGridFullScene},
        {"live-charts-history-gap", &liveGridHistoryGapScene},
        {"update-found", &updateFoundScene},
        {"update-progress", &updateProgressScene},
        {"update-up-to-date", &updateUpToDateScene},
        {"update-error", &updateErrorScene},
        {"power-flow-full", &powerFlowFullScene},
        {"power-flow-compact", &powerFlowCompactScene},
        {"power-flow-animated", &powerFlowAnimatedScene},
        {"energy-card-measuring", &energyCardMeasuringScene},
        {"energy-card-empty", &energyCardEmptyScene},
        {"energy-card-full", &energyCardFullScene},
        {"history-week", &historyWeekScene},
        {"history-empty", &historyEmptyScene},
        {"history-gap", &historyGapScene},
        {"health-good", &healthGoodScene},
        {"health-wearing", &healthWearingScene},
        {"health-too-little-history", &healthTooLittleScene},
        {"health-no-reading", &healthNoReadingScene},
        {"task-rows", &taskRowsScene},
        {"task-editor-new", &taskEditorNewScene},
        {"task-editor-edit", &taskEditorEditScene},
        {"task-editor-power-mode", &taskEditorPowerModeScene},
        {"task-editor-on-days-no-day", &taskEditorNoDayScene},
        {"task-editor-action-open", &taskEditorActionOpenScene},
        {"task-editor-date-open", &taskEditorDateOpenScene},
        {"task-editor-en-gb", &taskEditorBritishScene},
        {"task-editor-de-de", &taskEditorGermanScene},
        {"date-fields-locales", &dateFieldsInLocalesScene},
        {"charge-card-longest-sentences", &chargeCardLongestSentencesScene},
        {"menubar-styles", &statusItemStylesScene},
        {"menubar-hosted", &statusItemHostedScene},
        {"about-panel", &aboutPanelScene},
        {"password-prompt", &passwordPromptScene},
        {"password-prompt-typing", &passwordPromptTypingScene},
        {"password-prompt-wrong", &passwordPromptWrongScene},
        {"main-menu-update", &mainMenuScene},
        {"power-page", &powerPageScene},
        {"power-page-fixed-colour", &powerPageFixedColourScene},
        {"power-page-light-off", &powerPageLightOffScene},
        {"power-page-no-magsafe", &powerPageNoMagSafeScene},
        {"general-page", &generalPageScene},
        {"general-page-blocked", &generalPageBlockedScene},
        {"updates-unavailable", &updatesUnavailableScene},
        {"updates-pending", &updatesPendingScene},
        {"updates-checked", &updatesCheckedScene},
        {"charging-page", &chargingPageScene},
        {"charging-page-alert", &chargingPageAlertScene},
        {"charging-page-no-discharge", &chargingPageNoDischargeScene},
        {"charging-page-glow", &chargingPageGlowScene},
        {"recommendation-bar-full", &recommendationBarFullScene},
        {"recommendation-bar-compact", &recommendationBarCompactScene},
        {"schedule-empty", &scheduleEmptyScene},
        {"schedule-full", &scheduleFullScene},
        {"schedule-confirm-clear", &scheduleConfirmClearScene},
        {"schedule-editor-open", &scheduleEditorScene},
        {"energy-section-states", &energySectionStatesScene},
        {"energy-section-full", &energySectionFullScene},
    };
    // Each part's scenes follow the list above, in the order the parts were added.
    static const std::vector<Scene> all = [] {
        // Runs once, on the first call. `list` is static, so the lambda can use it without
        // capturing it.
        std::vector<Scene> scenes(std::begin(list), std::end(list));
        for (const Scene& scene : dashboardScenes()) scenes.push_back(scene);
        for (const Scene& scene : popoverScenes()) scenes.push_back(scene);
        for (const Scene& scene : guideScenes()) scenes.push_back(scene);
        for (const Scene& scene : rollScenes()) scenes.push_back(scene);
        return scenes;
    }();
    // The vector is static and isn't changed after it is built, so the span stays valid for
    // callers that keep it.
    return all;
}

QImage renderScene(const Scene& scene, design::Appearance appearance, const SceneContext& context,
                   qreal pixelRatio) {
    // Scenes show every control in its end state.
    design::Motion::setEnabled(false);
    // The context reaches the scene only here; whatever depends on the time must be taken from it
    // during this call or copied, as the popover scenes do.
    std::unique_ptr<QWidget> widget = scene.make(context);
    // Applied before polishing and measuring, so that both already work with the final appearance.
    design::setAppearance(widget.get(), appearance);
    widget->ensurePolished();
    // Brings the layout up to date so the hints read next are current. Some scenes have no layout,
    // such as the panel drawn by hand, hence the check.
    if (QLayout* layout = widget->layout()) layout->activate();
    // Takes the larger of the two hints in each direction: 300 by 100 with a minimum of 320 by 80
    // gives 320 by 100. Qt still keeps the result within the widget's own limits, so a scene with
    // a fixed size keeps that size.
    widget->resize(widget->sizeHint().expandedTo(widget->minimumSizeHint()));

    // The image is measured in device pixels: a scene of 354 by 220 at a ratio of 2 needs 708 by
    // 440.
    QImage image(widget->size() * pixelRatio, QImage::Format_ARGB32_Premultiplied);
    // Set before painting, so the widget goes on drawing in its own units and fills the larger
    // image.
    image.setDevicePixelRatio(pixelRatio);
    // A new image holds undefined pixels, and the render below leaves out the window background,
    // so this fill is what shows wherever the scene paints nothing.
    image.fill(design::Palette::background().resolve(appearance));
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

}  // namespace tw::screenshots

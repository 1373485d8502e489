/*
 * Builds the guide's window, moves it from step to step and applies the chosen preset at the end.
 * step_ is the one value that decides what is shown: goBack and goOn change it, showStep then
 * brings the indicator, the page stack and the footer buttons in line with it, and fadeInPage
 * follows. A press on a preset card only reaches select, which records it; the model's settings
 * stay untouched until finishOnboarding. Model changes reach the first two pages through a relay.
 */
#include "Tidewarden/ui/onboarding/OnboardingView.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/onboarding/OnboardingPages.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::onboarding {

using design::Palette;

// The figures in these sentences repeat the ones applied() sets (80, 5 and 35; 80; 90), so the two
// must change together. A value outside the enum gives an empty text.
std::string_view OnboardingView::description(Preset preset) {
    switch (preset) {
        case Preset::pluggedIn:
            return "Hold at 80%, sail down 5%, pause charging above 35 °C.";
        case Preset::balanced:
            return "Hold at 80% with normal charging below it.";
        case Preset::onTheGo:
            return "Hold at 90% so there's more charge when you leave.";
    }
    return {};
}

std::string_view OnboardingView::symbol(Preset preset) {
    switch (preset) {
        case Preset::pluggedIn:
            return "desktopcomputer";
        case Preset::balanced:
            return "laptopcomputer";
        case Preset::onTheGo:
            return "figure.walk";
    }
    return {};
}

// Works on its own copy, so nothing changes until the caller stores the result. For example,
// onTheGo on settings with limit 80 and sailingLevel 5 gives limit 90 and leaves sailingLevel at
// 5.
core::ChargeSettings OnboardingView::applied(Preset preset, core::ChargeSettings settings) {
    switch (preset) {
        case Preset::pluggedIn:
            settings.chargeLimit = 80;
            settings.sailingEnabled = true;
            settings.sailingLevel = 5;
            settings.heatProtectionEnabled = true;
            settings.maxTemperatureC = 35.0;
            break;
        case Preset::balanced:
            settings.chargeLimit = 80;
            break;
        case Preset::onTheGo:
            settings.chargeLimit = 90;
            break;
    }
    return settings;
}

OnboardingView::OnboardingView(model::AppModel& model, Services services, QWidget* parent)
    : QWidget(parent), model_(model), services_(std::move(services)) {
    setObjectName(QStringLiteral("onboardingView"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    indicator_ = new StepIndicator;
    auto* indicatorBox = new QVBoxLayout;
    indicatorBox->setContentsMargins(32, 34, 32, 8);
    indicatorBox->addWidget(indicator_);
    stack->addLayout(indicatorBox);

    pages_ = new QStackedWidget;
    welcome_ = new WelcomePage(model_);
    helper_ = new HelperPage(model_);
    // Read from the member, because the `services` parameter has already been moved from.
    macOS_ = new MacOSSettingPage(services_.openBatterySettings);
    presets_ = new PresetPage([this](Preset preset) { select(preset); });
    // The order here fixes each page's index in the stack. showStep uses step_ as that index and
    // currentPage maps the same numbers, so a page added or moved must change in all three places
    // and in `steps`.
    for (QWidget* page : {static_cast<QWidget*>(welcome_), static_cast<QWidget*>(helper_),
                          static_cast<QWidget*>(macOS_), static_cast<QWidget*>(presets_)}) {
        // Each page sits at the top leading corner of the page area.
        auto* holder = new QWidget;
        auto* place = new QVBoxLayout(holder);
        place->setContentsMargins(0, 0, 0, 0);
        place->addWidget(page, 0, Qt::AlignTop);
        place->addStretch(1);
        // The stack holds the holders, not the pages themselves, so its current widget is never
        // the page; currentPage looks the page up by step instead.
        pages_->addWidget(holder);
    }
    auto* pageBox = new QVBoxLayout;
    pageBox->setContentsMargins(32, 20, 32, 20);
    pageBox->addWidget(pages_, 1);
    stack->addLayout(pageBox, 1);

    // The footer bar paints its own plate and top line.
    class Footer final : public QWidget {
      protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(rect(), Palette::card().resolve(this));
            // Drawn after the plate, which would otherwise cover it.
            p.fillRect(QRect(0, 0, width(), 1), Palette::stroke().resolve(this));
        }
    };
    auto* footer = new Footer;
    auto* bar = new QHBoxLayout(footer);
    bar->setContentsMargins(24, 14, 24, 14);
    back_ = new design::BrimButton(QStringLiteral("Back"),
                                   {design::BrimButtonKind::secondary, false, false});
    back_->setObjectName(QStringLiteral("guideBackButton"));
    continue_ = new design::BrimButton(QStringLiteral("Continue"),
                                       {design::BrimButtonKind::primary, false, false});
    bar->addWidget(back_, 0, Qt::AlignVCenter);
    bar->addStretch(1);
    bar->addWidget(continue_, 0, Qt::AlignVCenter);
    stack->addWidget(footer);

    QObject::connect(back_, &QAbstractButton::clicked, this, [this] { goBack(); });
    QObject::connect(continue_, &QAbstractButton::clicked, this, [this] { goOn(); });
    // Continue is the window's default button: Return (and Enter) press it wherever the focus
    // is in the guide's window, also before anything has taken the focus.
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        // Goes through the button's own click, so the keys follow the same path as the mouse and
        // do nothing while the button is disabled.
        QObject::connect(shortcut, &QShortcut::activated, continue_, &QAbstractButton::click);
    }

    auto* relay = new platform::qt::ChangeRelay(model_.objectWillChange, this);
    // Only these two pages are given the model; the other two work from the callbacks passed to
    // them and have nothing to read again.
    QObject::connect(relay, &platform::qt::ChangeRelay::changed, this, [this] {
        welcome_->sync();
        helper_->sync();
    });
    // Marks the initial pluggedIn card, which is what finishing applies if the user never presses
    // one. The first showStep runs without a fade, so the welcome page is there at once.
    presets_->showSelection(preset_);
    showStep();
}

OnboardingView::~OnboardingView() = default;

// The default branch stands for step 3: goBack stops at 0 and goOn finishes instead of passing
// stepCount - 1, so step_ stays within 0 to 3.
QWidget* OnboardingView::currentPage() const {
    switch (step_) {
        case 0:
            return welcome_;
        case 1:
            return helper_;
        case 2:
            return macOS_;
        default:
            return presets_;
    }
}

// Back is hidden on step 0, but this method is public, so it keeps step_ from going below 0
// itself.
void OnboardingView::goBack() {
    if (step_ == 0) return;
    --step_;
    showStep();
    fadeInPage();
}

void OnboardingView::goOn() {
    // With four steps, step_ goes 0, 1, 2, 3; the next call finishes and leaves step_ at 3.
    if (step_ == stepCount - 1) {
        finishOnboarding();
        return;
    }
    ++step_;
    showStep();
    fadeInPage();
}

// Runs after showStep, so the stack already shows the new page when its opacity starts at 0. With
// motion off the page simply appears.
void OnboardingView::fadeInPage() {
    if (!design::Motion::enabled()) return;
    // The effect lives only while the page fades in; a page drawn without it is drawn directly.
    auto* effect = new QGraphicsOpacityEffect;
    effect->setOpacity(0);
    pages_->setGraphicsEffect(effect);
    design::Motion::animate(
        this, "step", 0, 1, 200, QEasingCurve::InOutQuad, [pages = pages_](qreal opacity) {
            // Looked up on every tick rather than captured: setGraphicsEffect deletes the effect
            // it replaces, so a quick second step would leave a captured pointer dangling.
            auto* fading = qobject_cast<QGraphicsOpacityEffect*>(pages->graphicsEffect());
            if (!fading) return;
            if (opacity >= 1) {
                // This deletes the effect, so `fading` must not be used afterwards.
                pages->setGraphicsEffect(nullptr);
            } else {
                fading->setOpacity(opacity);
            }
        });
}

void OnboardingView::finishOnboarding() {
    // Copies only: the settings change runs on the model's executor after the window has gone,
    // and nothing in it refers to this view.
    platform::async::spawn(model_.mainActor(), model_.chargeActions().updateSettings(
                                                   [preset = preset_](core::ChargeSettings& s) {
                                                       // Starts from the settings handed in when the change
                                                       // runs, not from a snapshot taken by the guide, so
                                                       // fields the preset does not set keep their values
                                                       // of that moment.
                                                       s = applied(preset, s);
                                                   }));
    // The preferences are read, changed in one field and written back whole, which keeps the
    // others as they were.
    model::AppPreferences preferences = model_.preferences.get();
    preferences.onboardingCompleted = true;
    model_.setPreferences(preferences);
    // Comes last, so no member is read after the window has been told to close. The check is
    // needed because calling an empty std::function throws.
    if (services_.closeWindow) services_.closeWindow();
}

void OnboardingView::select(Preset preset) {
    preset_ = preset;
    presets_->showSelection(preset_);
}

// Must follow every change of step_; nothing else updates the indicator, the page or the buttons.
void OnboardingView::showStep() {
    indicator_->setStep(step_);
    pages_->setCurrentIndex(step_);
    back_->setVisible(step_ >= 1);
    const bool last = step_ == stepCount - 1;
    continue_->setText(last ? QStringLiteral("Start using Tidewarden")
                            : QStringLiteral("Continue"));
    // Named by what it does now, so a driver finds the finishing press by name.
    continue_->setObjectName(last ? QStringLiteral("guideFinishButton")
                                  : QStringLiteral("guideNextButton"));
    // "Start using Tidewarden" is longer than "Continue", so the layout has to ask for the
    // button's size again.
    continue_->updateGeometry();
}

void OnboardingView::keyPressEvent(QKeyEvent* event) {
    // A Return that no control inside took (the window without an active shortcut map, as
    // offscreen) still presses the default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        continue_->click();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Palette::background().resolve(this));
}

}  // namespace tw::onboarding

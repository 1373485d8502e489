/*
 * Builds the pictures of the schedule page: empty, filled, asking before the history is cleared,
 * and with the editor open. Each scene makes a ScheduleScene, which owns a model whose clock has
 * been moved to the scene's time. Tasks and history go into that model before the page is made, so
 * the page is built over the finished data. For the last two pictures a click on the page's own
 * button opens the window, and overlay() then moves it into the page's grid cell, so that drawing
 * the one scene widget draws it as well.
 */
#include <QGridLayout>
#include <QMessageBox>
#include <QPainter>

#include "Tidewarden/tools/screenshots/SceneModel.hpp"
#include "Tidewarden/tools/screenshots/Scenes.hpp"
#include "Tidewarden/ui/dashboard/pages/ScheduleView.hpp"
#include "Tidewarden/ui/dashboard/pages/TaskEditor.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "platform/testing/ManualExecutor.hpp"

namespace tw::screenshots {

namespace {

constexpr int kPageWidth = 720;

// Divides as floating point, so that a part of a second survives: 1500 ms gives 1.5 s.
Date sceneNow(const SceneContext& context) {
    return dateFromUnixSeconds(static_cast<double>(context.now.toMSecsSinceEpoch()) / 1000.0);
}

// The dimmed backdrop behind a sheet or an alert.
class Scrim final : public QWidget {
  protected:
    // Alpha 70 of 255 is about 27 % black, so the page still shows through.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), QColor(0, 0, 0, 70));
    }
};

// An alert's window, drawn in place: its plate and border, which the window system would draw.
class AlertPlate final : public QWidget {
  public:
    // Takes the alert over as a child. Passing Qt::Widget clears its window flags, without which
    // it would stay a window of its own and not be laid out here. The change of parent also hides
    // it, so the caller has to show it again.
    explicit AlertPlate(QWidget* alert) {
        auto* box = new QGridLayout(this);
        box->setContentsMargins(12, 12, 12, 8);
        alert->setParent(this, Qt::Widget);
        box->addWidget(alert, 0, 0);
        setMinimumWidth(360);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(design::Palette::strokeStrong().resolve(this), 1));
        painter.setBrush(design::Palette::raised().resolve(this));
        // A pen one point wide is centred on its path. With the half-point inset, a plate 360 wide
        // has its path from 0.5 to 359.5 and its stroke from 0 to 360, so no edge is cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    }
};

// The schedule page at the dashboard's detail width, over a model of its own whose clock reads
// the scene's time. A sheet or alert the page opens is drawn over the page, inside the margin
// every page scene keeps.
class ScheduleScene final : public QWidget {
  public:
    explicit ScheduleScene(const SceneContext& context) : model_(std::make_unique<SceneModel>()) {
        // The cast is unchecked: it holds as long as SceneModel runs its main actor on a
        // ManualExecutor.
        auto& executor = static_cast<platform::async::ManualExecutor&>(model().mainActor());
        // Moves the clock by the difference between its own time and the scene's, so it lands on
        // the scene's time whatever it started at. This happens before a page exists, so no page
        // sees the earlier time.
        executor.advance(secondsBetween(executor.now(), sceneNow(context)));
        grid_ = new QGridLayout(this);
        grid_->setContentsMargins(0, 0, 0, 0);
        // 720 plus the 24-point margin on both sides, 768 in all, which leaves the page exactly
        // its detail width.
        setFixedWidth(kPageWidth + 48);
    }
    // Members are destroyed before the QWidget base deletes its children, so without the explicit
    // delete model_ would go first and leave the page with dangling references. If showPage() was
    // never called, host_ is null and the delete does nothing.
    ~ScheduleScene() override {
        // The page and what it opened go before the model they read.
        delete host_;
    }
    model::AppModel& model() { return model_->model(); }
    Date now() { return model().mainActor().now(); }

    // Call once, and before overlay(), which uses the host and the layout made here. The returned
    // page belongs to the host.
    dashboard::ScheduleView& showPage() {
        host_ = new QWidget(this);
        margins_ = new QGridLayout(host_);
        margins_->setContentsMargins(24, 24, 24, 24);
        page_ = new dashboard::ScheduleView(model(), host_);
        margins_->addWidget(page_, 0, 0);
        grid_->addWidget(host_, 0, 0);
        return *page_;
    }

    // Draws `window` (opened by the page as its own window) in place, over the page: a sheet
    // hangs from the top edge, an alert stands in the middle on a plate of its own.
    void overlay(QWidget* window, bool alert) {
        // With no window to show, the scene stays the bare page.
        if (!window) return;
        auto* scrim = new Scrim;
        scrim->setParent(host_);
        // The same cell as the page: a grid layout lets items overlap, so the scrim covers the
        // page and leaves the margin clear.
        margins_->addWidget(scrim, 0, 0);
        QWidget* shown = window;
        if (alert) {
            shown = new AlertPlate(window);
            shown->setParent(host_);
        } else {
            window->setParent(host_, Qt::Widget);
        }
        margins_->addWidget(shown, 0, 0,
                            alert ? Qt::AlignCenter : (Qt::AlignHCenter | Qt::AlignTop));
        // Siblings paint in stacking order, so the scrim is raised over the page first and the
        // window over the scrim second. The other way round the window would be dimmed too.
        scrim->raise();
        shown->raise();
        // Changing the parent hid the window. For an alert, the window and its plate are two
        // widgets and both need showing; for a sheet they are the same one, and the second call
        // changes nothing.
        window->show();
        shown->show();
    }

  private:
    std::unique_ptr<SceneModel> model_;
    QGridLayout* grid_;
    QWidget* host_ = nullptr;
    QGridLayout* margins_ = nullptr;
    dashboard::ScheduleView* page_ = nullptr;
};

// The start date lies ten days before `now`, so every task made here has already begun.
core::ScheduledTask task(Date now, const char* name, core::TaskAction action, core::RepeatRule rule,
                         int hour, int minute = 0, bool enabled = true) {
    core::ScheduledTask t;
    t.id = core::Uuid::random();
    t.name = name;
    t.action = std::move(action);
    t.repeatRule = std::move(rule);
    t.hour = hour;
    t.minute = minute;
    t.startDate = addSeconds(now, -10 * 86400.0);
    t.enabled = enabled;
    return t;
}

void fill(ScheduleScene& scene) {
    auto& model = scene.model();
    const Date now = scene.now();
    // One task per kind of repeat: daily, a single weekday, all weekdays, and two chosen days. The
    // last is also switched off, so the page shows a disabled row.
    const core::ScheduledTask tasks[] = {
        task(now, "Night limit", core::TaskAction::setLimit(80), core::RepeatRule::daily(), 22),
        task(now, "Weekend Full Charge", core::TaskAction::setLimit(100),
             core::RepeatRule::weekly({7}), 7),
        task(now, "Before the commute", core::TaskAction::discharge(40),
             core::RepeatRule::weekdays(), 6, 30),
        task(now, "Quiet evenings",
             core::TaskAction::powerMode(shared::PowerMode::low, shared::PowerMode::automatic),
             core::RepeatRule::weekly({2, 4}), 19, 0, false),
    };
    for (const auto& t : tasks) model.schedules().addTask(t);

    struct Run {
        const char* name;
        double hoursAgo;
        const char* note;
    };
    // Newest first. With the clock at 09:41, 11.7 hours ago is 21:59 the evening before.
    const Run runs[] = {
        {"Night limit", 11.7, nullptr},
        {"Before the commute", 27.2, nullptr},
        {"Night limit", 35.7, nullptr},
        {"Monthly Calibration", 50.0, model::Schedules::skippedDischargeNote.data()},
        {"Weekend Full Charge", 74.7, nullptr},
        {"Quiet evenings", 98.7, model::Schedules::skippedPowerModeNote.data()},
    };
    std::vector<core::TaskHistoryEntry> history;
    for (const Run& run : runs) {
        core::TaskHistoryEntry e;
        e.id = core::Uuid::random();
        e.taskID = core::Uuid::random();
        e.taskName = run.name;
        e.date = addSeconds(now, -run.hoursAgo * 3600);
        // A note marks a skipped run: with one the entry counts as not executed, without one as
        // executed, and the note is left untouched.
        e.executed = run.note == nullptr;
        if (run.note) e.note = run.note;
        history.push_back(std::move(e));
    }
    model.schedules().taskHistory.set(std::move(history));
}

}  // namespace

std::unique_ptr<QWidget> scheduleEmptyScene(const SceneContext& context) {
    auto scene = std::make_unique<ScheduleScene>(context);
    scene->showPage();
    return scene;
}

std::unique_ptr<QWidget> scheduleFullScene(const SceneContext& context) {
    auto scene = std::make_unique<ScheduleScene>(context);
    fill(*scene);
    scene->showPage();
    return scene;
}

std::unique_ptr<QWidget> scheduleConfirmClearScene(const SceneContext& context) {
    auto scene = std::make_unique<ScheduleScene>(context);
    fill(*scene);
    auto& page = scene->showPage();
    // The window is fetched on the next line, so the page has to create it during the click and
    // return without waiting for an answer.
    page.clearButton()->click();
    scene->overlay(page.clearConfirmation(), true);
    return scene;
}

std::unique_ptr<QWidget> scheduleEditorScene(const SceneContext& context) {
    auto scene = std::make_unique<ScheduleScene>(context);
    fill(*scene);
    auto& page = scene->showPage();
    page.addTaskButton()->click();
    scene->overlay(page.editor(), false);
    return scene;
}

}  // namespace tw::screenshots

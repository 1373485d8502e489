/*
 * Shows one of two rows, depending on whether a keep-awake is active: its end with a button to
 * stop it, or three buttons to start one. The click handlers only call the model and leave the
 * widgets alone. The rows swap in sync, which runs once at the end of the constructor and then
 * whenever the change relay reports a model change.
 */
#include "Tidewarden/ui/popover/SleepControlSection.hpp"

#include <QDateTime>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>

#include "Tidewarden/model/AppModel.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/DateText.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"
#include "platform/qt/ChangeRelay.hpp"

namespace tw::popover {

namespace {

using design::Face;
using design::Palette;
using design::Typography;

// Shared by both rows, so swapping one for the other keeps the section's height.
constexpr int kRowHeight = 34;

}  // namespace

QString keepAwakeUntilText(std::optional<Date> until, const QLocale& locale,
                           const QTimeZone& zone) {
    if (!until) return QStringLiteral("Until you stop it");
    // Rounded to the nearest millisecond, as a bare cast would drop the fraction: 12.3456 s
    // becomes 12346 ms, not 12345.
    const auto ms = static_cast<qint64>(std::llround(unixSeconds(*until) * 1000.0));
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms, zone).time();
    return QStringLiteral("Until ") + design::shortTimeText(time, locale);
}

SleepControlSection::SleepControlSection(model::AppModel& model, bool titled, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    if (titled) {
        column->addWidget(new design::PanelTitle(QStringLiteral("Keep awake"),
                                                 "cup.and.saucer.fill", design::Tone::info));
    }

    active_ = new QWidget;
    active_->setObjectName(QStringLiteral("activeRow"));
    active_->setFixedHeight(kRowHeight);
    auto* activeRow = new QHBoxLayout(active_);
    activeRow->setContentsMargins(0, 0, 0, 0);
    activeRow->setSpacing(10);
    activeRow->addWidget(new design::IconTile("moon.zzz.fill", design::Tone::info, 28, false));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    texts->addWidget(new design::TextLine(QStringLiteral("Staying awake"), Typography::label(),
                                          Palette::textPrimary()));
    // Left empty here; sync fills it in when a keep-awake is active.
    until_ = new design::TextLine(QString(), Typography::font(Face::regular, 11.4),
                                  Palette::textMuted());
    until_->setObjectName(QStringLiteral("untilLine"));
    texts->addWidget(until_);
    activeRow->addLayout(texts, 1);
    allow_ = new design::BrimButton(QStringLiteral("Allow sleep"),
                                    {design::BrimButtonKind::secondary, true, false});
    allow_->setObjectName(QStringLiteral("allowSleepButton"));
    activeRow->addWidget(allow_);
    connect(allow_, &QAbstractButton::clicked, this,
            [this] { model_.sleepControl().deactivate(); });
    column->addWidget(active_);

    choices_ = new QWidget;
    choices_->setObjectName(QStringLiteral("choiceRow"));
    choices_->setFixedHeight(kRowHeight);
    auto* choiceRow = new QHBoxLayout(choices_);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->setSpacing(6);
    const design::BrimButtonStyle style{design::BrimButtonKind::secondary, true, true};
    // Buttons 0 and 1 take the fixed periods, 30 and 60 minutes; button 2 is past the end of
    // kKeepAwakePeriods and becomes "Until stopped". The size of buttons_ has to stay one above
    // the number of periods, or that last choice is lost.
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        const bool timed = i < kKeepAwakePeriods.size();
        const QString label =
            timed ? QString::fromUtf8(kKeepAwakePeriods[i].label) : QStringLiteral("Until stopped");
        // An empty value stands for no time limit, matching the empty end that keepAwakeUntilText
        // words as "Until you stop it".
        const std::optional<int> minutes =
            timed ? std::optional<int>(kKeepAwakePeriods[i].minutes) : std::nullopt;
        buttons_[i] = new design::BrimButton(label, style);
        buttons_[i]->setObjectName(QStringLiteral("choiceButton%1").arg(i));
        choiceRow->addWidget(buttons_[i], 1);
        connect(buttons_[i], &QAbstractButton::clicked, this,
                [this, minutes] { model_.keepAwake().preventSleep(minutes); });
    }
    column->addWidget(choices_);

    // Comes last because sync touches both rows and the until line.
    relay_ = std::make_unique<platform::qt::ChangeRelay>(model_.objectWillChange);
    connect(relay_.get(), &platform::qt::ChangeRelay::changed, this, &SleepControlSection::sync);
    sync();
}

// Needs the complete ChangeRelay type, which the header only declares.
SleepControlSection::~SleepControlSection() = default;

void SleepControlSection::sync() {
    auto& sleep = model_.sleepControl();
    const bool active = sleep.isActive.get();
    active_->setHidden(!active);
    choices_->setHidden(active);
    // While inactive the hidden line keeps its old text; it is rewritten here at each sync with an
    // active keep-awake, using the default locale and the system's time zone of that moment.
    if (active) {
        until_->setPlainText(
            keepAwakeUntilText(sleep.activeUntil.get(), QLocale(), QTimeZone::systemTimeZone()));
    }
}

}  // namespace tw::popover

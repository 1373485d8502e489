#pragma once

// Keeping the Mac awake for 30 minutes, an hour or until stopped, and ending a keep-awake that
// runs. The popover shows it under its own title; the dashboard's power page hosts it untitled
// inside its card.

#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QWidget>
#include <array>
#include <memory>
#include <optional>

#include "platform/time/Date.hpp"

namespace tw::model {
class AppModel;
}
namespace tw::platform::qt {
class ChangeRelay;
}
namespace tw::design {
class BrimButton;
class TextLine;
}  // namespace tw::design

namespace tw::popover {

// The fixed periods of the choice row, before "Until stopped".
struct KeepAwakePeriod {
    int minutes;
    const char* label;
};
inline constexpr std::array<KeepAwakePeriod, 2> kKeepAwakePeriods = {
    {{30, "30 min"}, {60, "1 hour"}}};

// "Until you stop it", or "Until " and the end's time of day in the locale's short form, in
// `zone`.
QString keepAwakeUntilText(std::optional<Date> until, const QLocale& locale, const QTimeZone& zone);

class SleepControlSection final : public QWidget {
  public:
    SleepControlSection(model::AppModel& model, bool titled, QWidget* parent = nullptr);
    ~SleepControlSection() override;

    // One of the two rows shows at a time.
    void sync();

  private:
    model::AppModel& model_;
    std::unique_ptr<platform::qt::ChangeRelay> relay_;
    QWidget* active_;
    QWidget* choices_;
    design::TextLine* until_ = nullptr;
    design::BrimButton* allow_ = nullptr;
    std::array<design::BrimButton*, 3> buttons_{};
};

}  // namespace tw::popover

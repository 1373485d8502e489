#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include "Tidewarden/ui/dashboard/ChargeControlCard.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "support/qt/QtTestApplication.hpp"

namespace tw::dashboard {
namespace {

// The status sentence is as high as it needs at the card's width, whatever the width the text
// would take on one line: a height taken from that width cut the second line off where the
// desktop's fonts set the sentence narrower than the card.
TEST(ChargeControlCard, TheStatusSentenceIsNeverCutAtTheCardsWidth) {
    testing::qtApplication();
    using S = core::ChargeStatus;
    const S statuses[] = {
        S{S::Holding{80}},   // "Charging is paused. The adapter powers your Mac directly."
        S{S::Sailing{100}},  // "Letting the battery drift down, charging resumes at 100%."
        S{S::Charging{80}},
    };
    // The page's frame, and frames a little narrower and wider, where the sentence wraps at
    // other words.
    for (int width : {260, 280, 300, 312, 330, 360}) {
        for (const auto& status : statuses) {
            ChargeControlCard card(OverviewActions{});
            OverviewInput input;
            core::ChargeDecision decision;
            decision.status = status;
            input.decision = decision;
            card.setInput(input);
            card.setFixedSize(width, 180);
            card.show();
            QApplication::processEvents();
            const auto* sentence =
                card.findChild<design::WrappedText*>(QStringLiteral("chargeCardStatus"));
            ASSERT_NE(sentence, nullptr);
            EXPECT_GE(sentence->height(), sentence->heightForWidth(sentence->width()))
                << sentence->text().toStdString() << " at a card " << width << " wide";
        }
    }
}

}  // namespace
}  // namespace tw::dashboard

/*
 * Drives disabledWithHelp(), which builds a control through a factory and returns a wrapper that
 * can block it and explain why. The fixture supplies the factory and counts the clicks that reach
 * the button. The tests send mouse and tooltip events to the wrapped control, toggle the enabled
 * state around it, and read rendered pixels to check how faded it looks.
 */
#include <gtest/gtest.h>

#include <QHelpEvent>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/DisabledWithHelp.hpp"
#include "Tidewarden/ui/design/Palette.hpp"

namespace tw::design {
namespace {

// The markup is deliberate: it lets the hover test tell escaped text from rendered rich text.
const QString kHelp =
    QStringLiteral("This Mac cannot run on battery while the adapter is <b>connected</b>.");

class DisabledWithHelpTest : public ::testing::Test {
  protected:
    QApplication& app = testing::designApp();
    int clicks = 0;
    // A factory rather than a finished button, because the wrapper builds its control again when
    // the flag changes. Connecting inside it means that each rebuilt button counts its clicks too.
    std::function<QWidget*()> makeButton = [this] {
        auto* b = new BrimButton(QStringLiteral("Discharge"),
                                 BrimButtonStyle{BrimButtonKind::primary, false, false});
        QObject::connect(b, &QAbstractButton::clicked, [this] { ++clicks; });
        return b;
    };
};

QImage drawn(QWidget& w) {
    setAppearance(&w, Appearance::light);
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, so over the transparent image a pixel's
    // alpha is that of the control itself.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST_F(DisabledWithHelpTest, NoClickGetsThroughAndTheReasonShowsOnHover) {
    QWidget window;
    auto* wrapper = disabledWithHelp(makeButton, true, kHelp, &window);
    window.resize(200, 60);
    wrapper->resize(wrapper->sizeHint());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* control = wrapper->control();
    QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
    EXPECT_EQ(clicks, 0);

    const QPoint at = control->rect().center();
    QHelpEvent hover(QEvent::ToolTip, at, control->mapToGlobal(at));
    // The tooltip event is sent directly, so the test does not wait for the hover delay.
    QApplication::sendEvent(control, &hover);
    EXPECT_TRUE(testing::processEventsUntil([] { return QToolTip::isVisible(); }, 3000));
    EXPECT_TRUE(QToolTip::text().contains(QStringLiteral("&lt;b&gt;connected")))
        << "shown as plain text";
    QToolTip::hideText();
}

TEST_F(DisabledWithHelpTest, EnablingTheParentDoesNotEnableTheControl) {
    QWidget parent;
    auto* wrapper = disabledWithHelp(makeButton, true, kHelp, &parent);
    parent.setEnabled(false);
    // Qt enables children together with their parent unless they were disabled explicitly, so the
    // control's own disabled state has to survive this round trip.
    parent.setEnabled(true);
    EXPECT_FALSE(wrapper->control()->isEnabled());
}

TEST_F(DisabledWithHelpTest, ADisabledButtonEndsAtAQuarterOfItsOpacity) {
    QWidget host;
    auto* wrapper = disabledWithHelp(makeButton, true, kHelp, &host);
    wrapper->resize(wrapper->sizeHint());
    const QImage image = drawn(*wrapper);
    // Near the left edge at mid height the pixel shows the plate and not the label.
    const QColor plate = image.pixelColor(5, wrapper->height() / 2);
    // The style's grey plate at 0.5, then 0.45 from the wrapper: 0.225 in all.
    EXPECT_NEAR(plate.alphaF(), 0.225, 0.01);
    const QColor fill = Palette::fill().light();
    // At an alpha of about 57 of 255, one premultiplied step is worth about 4.5 in the channel
    // read back, so rounding can shift it by 2 or so.
    EXPECT_NEAR(plate.red(), fill.red(), 3);
}

TEST_F(DisabledWithHelpTest, NotDisabledLeavesTheControlAsItIs) {
    QWidget parent;
    auto* wrapper = disabledWithHelp(makeButton, false, kHelp, &parent);
    wrapper->control()->setToolTip(QStringLiteral("own"));
    EXPECT_TRUE(wrapper->control()->isEnabled());
    EXPECT_EQ(wrapper->toolTip(), QString());
    EXPECT_EQ(wrapper->control()->toolTip(), QStringLiteral("own"));
    wrapper->resize(wrapper->sizeHint());
    EXPECT_EQ(drawn(*wrapper).pixelColor(5, wrapper->height() / 2), Palette::accent().light());
    // An enclosing widget still disables it the ordinary way, and enables it again.
    parent.setEnabled(false);
    EXPECT_FALSE(wrapper->control()->isEnabled());
    parent.setEnabled(true);
    EXPECT_TRUE(wrapper->control()->isEnabled());
    QTest::mouseClick(wrapper->control(), Qt::LeftButton, {}, wrapper->control()->rect().center());
    EXPECT_EQ(clicks, 1);
}

TEST_F(DisabledWithHelpTest, ChangingTheFlagRebuildsTheControlAndDropsTheTooltip) {
    QWidget parent;
    auto* wrapper = disabledWithHelp(makeButton, true, kHelp, &parent);
    QPointer<QWidget> before = wrapper->control();
    EXPECT_FALSE(wrapper->toolTip().isEmpty());
    wrapper->setDisabled(false, kHelp);
    // No events run between the call and this check, so the old control must be deleted within
    // setDisabled() and not by a deferred delete.
    EXPECT_TRUE(before.isNull()) << "built afresh, so no hover or pressed state survives";
    EXPECT_TRUE(wrapper->control()->isEnabled());
    EXPECT_EQ(wrapper->toolTip(), QString());
    QTest::mouseClick(wrapper->control(), Qt::LeftButton, {}, wrapper->control()->rect().center());
    EXPECT_EQ(clicks, 1);
}

}  // namespace
}  // namespace tw::design

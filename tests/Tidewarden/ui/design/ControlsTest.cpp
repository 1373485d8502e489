/*
 * Tries the shared controls, from buttons and switches to headers, help popups and cards, with
 * simulated input and with single pixels of a rendered image. Each test builds its own widgets on
 * the fixture's application. Rendering goes through one helper that fixes the appearance and
 * starts from a transparent image; colours that may round in blending are compared with a small
 * tolerance. Widgets that are never shown need their size set, and their layouts run, by hand
 * before a click or a sample. The animation switch is shared by the tests, so whoever turns it on
 * must turn it off.
 */
#include <gtest/gtest.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/CardSurface.hpp"
#include "Tidewarden/ui/design/Headers.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Motion.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

// The widget drawn alone on a transparent image at one pixel per point.
QImage drawn(QWidget& w, Appearance appearance = Appearance::light) {
    // Set on the widget itself, so the colours do not depend on the appearance of the machine
    // running the test.
    setAppearance(&w, appearance);
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The window background is left out, so unpainted spots keep alpha 0; the corner and ghost
    // plate checks rely on that.
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Compares channel by channel, alpha included: with the default tolerance 128 matches 131 but not
// 132.
bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance &&
           std::abs(a.alpha() - b.alpha()) <= tolerance;
}

class ControlsTest : public ::testing::Test {
  protected:
    // Makes sure that the application exists before a test creates its first widget.
    QApplication& app = testing::designApp();
};

TEST_F(ControlsTest, ButtonSizesFollowTheLabel) {
    for (bool compact : {true, false}) {
        BrimButton button(QStringLiteral("Top up to full"),
                          BrimButtonStyle{BrimButtonKind::secondary, compact, false});
        const QSize hint = button.sizeHint();
        EXPECT_EQ(hint.height(), compact ? 28 : 34);
        // The padding of both sides together: 10 points each when compact, 14 each otherwise. The
        // hint is in whole points and the label width is not, hence the tolerance of 1.
        const qreal pad = compact ? 20 : 28;
        EXPECT_NEAR(hint.width(), button.labelWidth() + pad, 1.0);
        EXPECT_NEAR(button.labelWidth(), ExactText::width(button.style().font(), button.text()),
                    0.01);
    }
    // A full-width button takes what its container offers.
    QWidget row;
    auto* layout = new QHBoxLayout(&row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* full =
        new BrimButton(QStringLiteral("Go"), BrimButtonStyle{BrimButtonKind::primary, true, true});
    layout->addWidget(full);
    row.resize(300, 40);
    // The row is never shown, so its layout has to be run by hand before the button has its final
    // size. Only the width stretches: the row is 40 high, but the compact button stays at 28.
    layout->activate();
    EXPECT_EQ(full->width(), 300);
    EXPECT_EQ(full->height(), 28);
}

TEST_F(ControlsTest, TheWholePlateAnswersClicksAndOnlyThePlate) {
    BrimButton button(QStringLiteral("Save"),
                      BrimButtonStyle{BrimButtonKind::primary, false, false});
    button.resize(button.sizeHint());
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {},
                      QPoint(3, button.height() / 2));  // in the padding
    EXPECT_EQ(clicks.size(), 1);
    // Outside the rounded corner (QTest takes (0, 0) for the centre).
    QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks.size(), 1);
}

TEST_F(ControlsTest, DisabledPrimaryButtonIgnoresPressesAndLooksGrey) {
    BrimButton button(QStringLiteral("Save"),
                      BrimButtonStyle{BrimButtonKind::primary, false, false});
    button.resize(button.sizeHint());
    button.setEnabled(false);
    QSignalSpy clicks(&button, &QAbstractButton::clicked);
    QTest::mouseClick(&button, Qt::LeftButton, {}, button.rect().center());
    EXPECT_EQ(clicks.size(), 0);
    EXPECT_FALSE(button.isDown());
    // The fill plate at half opacity, whatever the kind.
    QColor expected = Palette::fill().light();
    expected.setAlphaF(0.5f);
    // Four points in is still within the 14 points of padding, so the sample meets the plate and
    // not the label.
    EXPECT_TRUE(near(drawn(button).pixelColor(4, button.height() / 2), expected))
        << drawn(button).pixelColor(4, button.height() / 2).name(QColor::HexArgb).toStdString();
}

TEST_F(ControlsTest, GhostPlateShowsOnlyWhilePressed) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        BrimButton button(QStringLiteral("Details"),
                          BrimButtonStyle{BrimButtonKind::ghost, false, false});
        button.resize(button.sizeHint());
        const QPoint padding(4, button.height() / 2);
        EXPECT_EQ(drawn(button, appearance).pixelColor(padding).alpha(), 0);
        // A press without a release keeps the button down while it is drawn.
        QTest::mousePress(&button, Qt::LeftButton, {}, button.rect().center());
        EXPECT_TRUE(button.isDown());
        // The plate is drawn scaled to 0.97 while pressed; 4 pt in is inside it either way.
        EXPECT_TRUE(near(drawn(button, appearance).pixelColor(padding),
                         Palette::fill().resolve(appearance)));
        QTest::mouseRelease(&button, Qt::LeftButton, {}, button.rect().center());
        EXPECT_EQ(drawn(button, appearance).pixelColor(padding).alpha(), 0);
    }
}

TEST_F(ControlsTest, DeepBlueLooksExactlyLikePrimary) {
    for (bool enabled : {true, false}) {
        for (bool pressed : {false, true}) {
            BrimButton primary(QStringLiteral("Go"),
                               BrimButtonStyle{BrimButtonKind::primary, false, false});
            BrimButton deep(QStringLiteral("Go"),
                            BrimButtonStyle{BrimButtonKind::deepBlue, false, false});
            for (BrimButton* b : {&primary, &deep}) {
                b->resize(b->sizeHint());
                b->setEnabled(enabled);
                // Sets the pressed look directly, because a disabled button would ignore a mouse
                // press and that pair would never be compared.
                b->setDown(pressed);
            }
            EXPECT_EQ(drawn(primary), drawn(deep))
                << "enabled " << enabled << " pressed " << pressed;
        }
    }
}

TEST_F(ControlsTest, LongButtonLabelIsCutToOneLine) {
    BrimButton button(QStringLiteral("A label far too long for the width it is given"),
                      BrimButtonStyle{BrimButtonKind::secondary, true, false});
    // The compact padding of 10 leaves the label the columns from 10 to 110, so the columns 2, 5,
    // 114 and 117 sampled below must show plate only.
    button.resize(120, 28);
    const QImage image = drawn(button);
    // Text reaches neither padding: the label was cut, not drawn past the plate.
    const QColor plate = Palette::fill().light();
    for (int y = 0; y < 28; ++y) {
        for (int x : {2, 5, 114, 117}) {
            // Pixels at the rounded corners are empty or partly covered and would not match the
            // plate, so only opaque ones are compared.
            if (image.pixelColor(x, y).alpha() == 255) {
                EXPECT_TRUE(near(image.pixelColor(x, y), plate)) << x << "," << y;
            }
        }
    }
}

TEST_F(ControlsTest, SwitchFlipsOnlyOnATapOfItsCapsuleWhileEnabled) {
    BrimSwitch sw(QStringLiteral("Sail between limits"));
    sw.resize(260, 24);
    QSignalSpy clicks(&sw, &QAbstractButton::clicked);
    // Taken from the switch itself, so the clicks hit the capsule wherever it is placed within the
    // 260 points.
    const QPoint capsule = sw.switchRect().center().toPoint();

    QTest::mouseClick(&sw, Qt::LeftButton, {}, QPoint(10, 12));  // on the label
    EXPECT_FALSE(sw.isChecked());
    QTest::mouseClick(&sw, Qt::LeftButton, {}, capsule);
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(sw.accessibleValue(), QStringLiteral("On"));
    // 1.0 is the on end of the knob's travel and 0.0 the off end. It is there at once because this
    // test leaves animations off.
    EXPECT_DOUBLE_EQ(sw.knobPosition(), 1.0);
    ASSERT_EQ(clicks.size(), 1);

    sw.setEnabled(false);
    QTest::mouseClick(&sw, Qt::LeftButton, {}, capsule);
    EXPECT_TRUE(sw.isChecked());
    EXPECT_EQ(clicks.size(), 1);

    // Synced from outside: the state and the knob follow, the user's signal stays silent.
    sw.setEnabled(true);
    // A checked state set in code emits `toggled` but not `clicked`, so the click count stands for
    // the user's taps alone.
    sw.setChecked(false);
    EXPECT_DOUBLE_EQ(sw.knobPosition(), 0.0);
    EXPECT_EQ(sw.accessibleValue(), QStringLiteral("Off"));
    EXPECT_EQ(clicks.size(), 1);

    // Views sync under a signal blocker, which silences `toggled`; the knob must follow anyway.
    {
        QSignalBlocker block(&sw);
        sw.setChecked(true);
    }
    EXPECT_DOUBLE_EQ(sw.knobPosition(), 1.0);
    EXPECT_EQ(sw.accessibleValue(), QStringLiteral("On"));
}

// Views set a switch from the model with its signals blocked; the knob still follows.
TEST_F(ControlsTest, SwitchKnobFollowsAStateSetWithSignalsBlocked) {
    BrimSwitch sw;
    int toggles = 0;
    // Proves that the blocker was in force: with no `toggled` sent, the knob cannot have followed
    // through that signal.
    QObject::connect(&sw, &QAbstractButton::toggled, [&] { ++toggles; });
    {
        const QSignalBlocker block(sw);
        sw.setChecked(true);
    }
    EXPECT_EQ(sw.knobPosition(), 1.0);
    EXPECT_EQ(sw.accessibleValue(), QStringLiteral("On"));
    EXPECT_EQ(toggles, 0);
    {
        const QSignalBlocker block(sw);
        sw.setChecked(false);
    }
    EXPECT_EQ(sw.knobPosition(), 0.0);
}

// With animations on, the knob slides to its end over time instead of jumping there.
TEST_F(ControlsTest, SwitchKnobSlidesWhenAnimationsAreOn) {
    BrimSwitch sw;
    sw.show();
    Motion::setEnabled(true);
    sw.setChecked(true);
    // Read before events are processed, so the slide cannot have reached its end yet.
    EXPECT_LT(sw.knobPosition(), 1.0);
    EXPECT_TRUE(testing::processEventsUntil([&] { return sw.knobPosition() == 1.0; }));
    sw.setChecked(false);
    sw.setChecked(true);  // reversed mid-way: one animation, ending on
    EXPECT_TRUE(testing::processEventsUntil([&] { return sw.knobPosition() == 1.0; }));
    // The setting would outlast this test, and others expect the knob to jump. The checks above
    // are EXPECTs, which carry on after a failure, so this line is still reached.
    Motion::setEnabled(false);
}

TEST_F(ControlsTest, SegmentedSizesSelectionAndDimming) {
    // Labels of different lengths, so that equal segment widths cannot simply come from the texts.
    const QList<BrimSegmented::Option> options = {{1, QStringLiteral("1 min")},
                                                  {5, QStringLiteral("5 minutes")},
                                                  {60, QStringLiteral("1 h")}};
    for (bool compact : {true, false}) {
        BrimSegmented control(options, 5, compact);
        EXPECT_EQ(control.sizeHint().height(), compact ? 28 : 32);
        control.resize(300, control.sizeHint().height());
        const auto rects = control.segmentRects();
        ASSERT_EQ(rects.size(), 3);
        for (const QRectF& r : rects) {
            EXPECT_DOUBLE_EQ(r.width(), rects[0].width()) << "segments share the width equally";
            // The segments lie 2 points inside the track: 28 - 4 = 24 when compact, 32 - 4 = 28
            // otherwise. For the same reason the last one ends at 298 of 300.
            EXPECT_DOUBLE_EQ(r.height(), compact ? 24 : 28);
        }
        EXPECT_DOUBLE_EQ(rects[2].right(), 298);
    }

    BrimSegmented control(options, 5, false);
    control.resize(300, 32);
    QSignalSpy picks(&control, &BrimSegmented::picked);
    control.setSelection(60);
    EXPECT_EQ(picks.size(), 0) << "a selection set from outside is not a pick";
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRects()[0].center().toPoint());
    ASSERT_EQ(picks.size(), 1);
    EXPECT_EQ(picks[0][0].toInt(), 1);
    // A click both moves the selection and reports it, while setSelection above only moved it.
    EXPECT_EQ(control.selection().toInt(), 1);

    // The track at 0.55 opacity when disabled.
    control.setEnabled(false);
    QTest::mouseClick(&control, Qt::LeftButton, {}, control.segmentRects()[2].center().toPoint());
    EXPECT_EQ(picks.size(), 1);
    QColor expected = Palette::fill().light();
    expected.setAlphaF(0.55f);
    // Row 1 lies in the 2 points above the segments, so the sample meets the bare track and not
    // the selected segment.
    EXPECT_TRUE(near(drawn(control).pixelColor(150, 1), expected));
}

TEST_F(ControlsTest, IconTileSizesAndPlates) {
    for (qreal size : {20.0, 40.0}) {
        IconTile tile("bolt.fill", Tone::neutral, size, true);
        EXPECT_EQ(tile.size(), QSize(static_cast<int>(size), static_cast<int>(size)));
        const QImage image = drawn(tile);
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
        // The middle column just under the top edge is clear of both the rounded corners and the
        // symbol.
        EXPECT_EQ(image.pixelColor(static_cast<int>(size / 2), 1),
                  Tone(Tone::neutral).solid().light())
            << size;
    }
    // Both values grow with the tile: the radius here is 0.3 of 20 and the symbol 0.46 of 40.
    EXPECT_DOUBLE_EQ(IconTile::cornerRadius(20), 6);
    EXPECT_DOUBLE_EQ(IconTile::symbolPoints(40), 18.4);
}

TEST_F(ControlsTest, SectionHeaderKeepsOneLineAndItsAccessory) {
    SectionHeader bare({QStringLiteral("Charging"), std::nullopt, std::nullopt, std::nullopt});
    bare.adjustSize();
    EXPECT_GE(bare.height(), 22);

    SectionHeader header({QStringLiteral("A header whose title is far longer than its line"),
                          QStringLiteral("and a long subtitle after it"),
                          QStringLiteral("bolt.fill"), std::nullopt});
    auto* pill = new StatusPill(QStringLiteral("Active"), Tone::success, true);
    header.setAccessory(pill);
    // Too narrow for both texts and the pill, so something has to give; the title ends in an
    // ellipsis and the pill keeps its full width.
    header.resize(300, 22);
    header.layout()->activate();
    EXPECT_EQ(header.height(), 22);
    EXPECT_GE(pill->width(), pill->sizeHint().width()) << "the texts give way before the accessory";
    EXPECT_TRUE(
        header.titleLine()->elidedText(header.titleLine()->width()).endsWith(QChar(0x2026)));
    // QRect::right() is the last column inside the rectangle, so at 296 the columns 297 to 299
    // stay free.
    EXPECT_LE(pill->geometry().right(), 300 - 4);
}

TEST_F(ControlsTest, HelpButtonOpensAndClosesItsPopupWithThePlainText) {
    QWidget window;
    auto* help = new HelpButton(QStringLiteral("<b>x</b> keeps its brackets"), &window);
    help->move(20, 20);
    window.show();
    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_TRUE(help->isShowing());
    EXPECT_GE(help->popup()->width(), HelpButton::kPopupWidth + 24);
    // The popup's position is in screen coordinates, so the button's lower edge is mapped to the
    // screen before the two are compared.
    EXPECT_GE(help->popup()->y(), help->mapToGlobal(QPoint(0, help->height())).y())
        << "opens below the button";
    auto* label = help->popup()->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    // With automatic detection a label would take this string for rich text and hide the tags; the
    // plain format shows them as typed.
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->text(), QStringLiteral("<b>x</b> keeps its brackets"));
    // The same button closes the popup it opened, so a second click must not open it again.
    QTest::mouseClick(help, Qt::LeftButton);
    EXPECT_FALSE(help->isShowing());
}

TEST_F(ControlsTest, CardPadsItsContentAndShowsNoHeaderWithoutATitle) {
    BrimCard untitled({std::nullopt, std::nullopt, std::nullopt, QStringLiteral("help"), 14});
    auto* accessory = new BrimSwitch();
    untitled.setAccessory(accessory);
    EXPECT_EQ(untitled.header(), nullptr);
    // With no title there is no header to hold the accessory, so it must stay hidden instead of
    // floating over the content.
    EXPECT_FALSE(accessory->isVisibleTo(&untitled));
    // The 14 from the fields goes to the left and right margins, while the top and bottom are 12.
    EXPECT_EQ(untitled.content()->contentsMargins(), QMargins(14, 12, 14, 12));

    BrimCard titled({QStringLiteral("Limits"), std::nullopt, std::nullopt, std::nullopt, 18});
    auto* body = new TextLine(QStringLiteral("short"), Typography::body(), Palette::textPrimary());
    titled.addContent(body);
    titled.resize(400, 200);
    titled.layout()->activate();
    // Runs after the outer layout, which gives the plate its size; only then can the plate's own
    // layout put the body in its final place.
    titled.plate()->layout()->activate();
    ASSERT_NE(titled.header(), nullptr);
    EXPECT_EQ(titled.plate()->width(), 400) << "the plate spans the full width";
    EXPECT_EQ(body->x(), 18) << "narrow content keeps to the leading edge";
    // The plate starts 8 points below the header.
    EXPECT_EQ(titled.plate()->y(), titled.header()->height() + 8);
}

TEST_F(ControlsTest, CardPlateInEachAppearance) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        CardPlate plate(16);
        plate.resize(100, 60);
        const QImage image = drawn(plate, appearance);
        // The middle is far from the edges, where blending could shift the colour, so it is
        // compared exactly and without a tolerance.
        EXPECT_EQ(image.pixelColor(50, 30), Palette::card().resolve(appearance));
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corner";
    }
}

}  // namespace
}  // namespace tw::design

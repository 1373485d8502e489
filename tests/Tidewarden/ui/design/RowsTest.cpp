/*
 * Checks the rows, cards, alerts and navigation entries that settings pages are built from, mostly
 * by their geometry. The usual path is to ask a widget for its height at a width, resize it to
 * that, activate its layout so the children are placed without waiting for the event loop, and
 * then read their positions. Colours are compared as palette entries, except for the navigation
 * entry, which is rendered into an image. Markup in titles, details and messages has to come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/Buttons.hpp"
#include "Tidewarden/ui/design/Inputs.hpp"
#include "Tidewarden/ui/design/Notices.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Rows.hpp"
#include "Tidewarden/ui/design/TextLine.hpp"
#include "support/qt/NamedChild.hpp"

namespace tw::design {
namespace {

using tw::testing::child;

// Gives its tests the application object, which Qt requires before the first widget is built; the
// member is set before a test's body runs.
class RowsTest : public ::testing::Test {
  protected:
    QApplication& app = testing::designApp();
};

TEST(RowStackDividers, OneBetweenNeighboursNoneAtTheEnds) {
    struct Case {
        const char* what;
        std::vector<bool> visible;
        std::vector<bool> dividers;
    };
    // The divider at an index lies below that row, and is there only if the row is visible and
    // some later row is too. With the middle of three hidden, the first keeps its divider because
    // the third follows it.
    const Case cases[] = {
        {"empty", {}, {}},
        {"one row", {true}, {false}},
        {"five rows", {true, true, true, true, true}, {true, true, true, true, false}},
        {"hidden last row", {true, true, false}, {true, false, false}},
        {"hidden middle row", {true, false, true}, {true, false, false}},
        {"hidden first row", {false, true, true}, {false, true, false}},
        {"all hidden", {false, false}, {false, false}},
    };
    for (const auto& c : cases) EXPECT_EQ(dividersFor(c.visible), c.dividers) << c.what;
}

TEST_F(RowsTest, RowStackMovesItsDividersWhenARowHidesOrShows) {
    RowStack stack;
    QWidget* rows[3];
    // A reference to the array's slot, so that the new row is stored there and can be hidden
    // later.
    for (auto*& row : rows) {
        row = new QWidget;
        row->setFixedHeight(20);
        stack.addRow(row);
    }
    EXPECT_EQ(stack.dividersShown(), (std::vector<bool>{true, true, false}));
    // The stack itself is never shown, so Qt reports none of its rows as visible on screen. The
    // dividers have to go by whether a row was hidden on its own account, and they are right at
    // once, without an event loop.
    rows[2]->hide();
    EXPECT_EQ(stack.dividersShown(), (std::vector<bool>{true, false, false}));
    rows[2]->show();
    EXPECT_EQ(stack.dividersShown(), (std::vector<bool>{true, true, false}));
    stack.adjustSize();
    // Three rows of 20 and two dividers of 1 make 62; a layout's default spacing would show up
    // here.
    EXPECT_EQ(stack.height(), 3 * 20 + 2) << "rows and 1 pt dividers, no spacing";

    RowStack empty;
    empty.adjustSize();
    EXPECT_EQ(empty.sizeHint().height(), 0);
}

TEST_F(RowsTest, SettingRowPadsAndKeepsTheControlCentredAsTheDetailWraps) {
    auto* control = new BrimButton(QStringLiteral("Change"),
                                   BrimButtonStyle{BrimButtonKind::secondary, true, false});
    SettingRow bare({QStringLiteral("Launch at login"), std::nullopt, std::nullopt, std::nullopt},
                    control);
    // A widget whose layout has nothing that wraps answers -1 for its height at a width, so the
    // size hint stands in.
    bare.resize(400,
                bare.heightForWidth(400) > 0 ? bare.heightForWidth(400) : bare.sizeHint().height());
    bare.layout()->activate();
    EXPECT_EQ(bare.sizeHint().height(), 28 + 16) << "8 pt above and below the tallest view";

    const QString longDetail = QStringLiteral(
        "A detail long enough to wrap over several lines at this width, which makes the row taller "
        "while the "
        "control on the right stays in the middle of it.");
    auto* sw = new BrimSwitch();
    // Title, detail, symbol and help text, in this order; the row above had only the first.
    SettingRow row(
        {QStringLiteral("Sail"), longDetail, QStringLiteral("sailboat"), QStringLiteral("help")},
        sw);
    const int h = row.heightForWidth(300);
    ASSERT_GT(h, 0);
    row.resize(300, h);
    row.layout()->activate();
    EXPECT_GT(row.height(), bare.sizeHint().height() + 20) << "the detail wraps and the row grows";
    // Compared with the height needed at the width the detail really got, which is less than 300
    // once symbol and switch have taken their share.
    EXPECT_GE(row.detailText()->height(),
              row.detailText()->heightForWidth(row.detailText()->width()))
        << "the detail is never cut vertically";
    // One point of slack, because the centre of an integer rectangle is rounded.
    EXPECT_NEAR(sw->geometry().center().y(), row.rect().center().y(), 1);
    // The switch ends flush with the row's right edge: the padding is above and below only.
    EXPECT_EQ(sw->x() + sw->width(), 300);
    EXPECT_EQ(row.titleLine()->x(), 18 + 10) << "an 18 pt symbol column and 10 pt before the texts";
}

TEST_F(RowsTest, SettingRowDetailComesChangesAndGoesUnderTheTitle) {
    SettingRow row(
        {QStringLiteral("Use the hardware percentage"), std::nullopt, std::nullopt, std::nullopt},
        new BrimSwitch());
    row.resize(400, row.sizeHint().height());
    // Taken before any detail exists; the last check expects exactly this height again, so
    // removing the detail must leave no spacing behind.
    const int bare = row.sizeHint().height();
    row.setDetail(QStringLiteral("macOS shows 80%"));
    ASSERT_NE(row.detailText(), nullptr);
    EXPECT_EQ(row.detailText()->text(), QStringLiteral("macOS shows 80%"));
    row.layout()->activate();
    EXPECT_GT(row.sizeHint().height(), bare) << "the detail adds its line";
    EXPECT_GT(row.detailText()->y(), row.titleLine()->y()) << "under the title";
    // Kept to show that a second detail changes the existing widget instead of replacing it.
    WrappedText* line = row.detailText();
    row.setDetail(QStringLiteral("<b>81%</b>"));
    EXPECT_EQ(row.detailText(), line) << "the same line, changed";
    EXPECT_EQ(row.detailText()->text(), QStringLiteral("<b>81%</b>"));
    row.setDetail(std::nullopt);
    EXPECT_EQ(row.detailText(), nullptr);
    row.layout()->activate();
    EXPECT_EQ(row.sizeHint().height(), bare) << "and the row is as it was";
}

TEST_F(RowsTest, ToggleRowNamesItsSwitchAndActsOnlyOnTheUser) {
    ToggleRow row({QStringLiteral("Heat protection"), std::nullopt, std::nullopt, std::nullopt},
                  true);
    EXPECT_EQ(row.toggle()->accessibleName(), QStringLiteral("Heat protection"));
    EXPECT_EQ(row.toggle()->accessibleValue(), QStringLiteral("On"));
    EXPECT_EQ(row.toggle()->size(), QSize(36, 20));
    row.resize(300, row.sizeHint().height());
    // Listens to clicked, which Qt sends when the user activates a button and not when code
    // changes its checked state.
    QSignalSpy clicks(row.toggle(), &QAbstractButton::clicked);
    // Disabling a parent widget disables its children, so the click in the middle of the 36 by 20
    // switch must neither flip it nor be reported.
    row.setEnabled(false);
    QTest::mouseClick(row.toggle(), Qt::LeftButton, {}, QPoint(18, 10));
    EXPECT_TRUE(row.toggle()->isChecked());
    EXPECT_EQ(clicks.size(), 0);
}

TEST_F(RowsTest, InfoRowStaysOneLine17High) {
    InfoRow row(QStringLiteral("A label that is much too long for the row it sits in"),
                QStringLiteral("8,693 mAh of design capacity"), Tone::danger, "flame.fill");
    QWidget box;
    auto* column = new QVBoxLayout(&box);
    column->addWidget(&row);
    // Too narrow for both texts and far higher than the row needs, so the label has to be
    // shortened while the height must stay at 17.
    box.resize(180, 100);
    column->activate();
    EXPECT_EQ(row.height(), 17);
    const auto [label, value] = row.shownTexts();
    EXPECT_TRUE(label.endsWith(QChar(0x2026)));
    EXPECT_NE(value, QString());
    // The layout made the box the row's parent, and the box, declared later, is destroyed first.
    // It would delete the row, which lives on the stack, so the row is taken out before.
    row.setParent(nullptr);

    // Colours: muted symbol and primary value without a tone; the tone's otherwise.
    InfoRow plain(QStringLiteral("Cycles"), QStringLiteral("312"), std::nullopt, "bolt");
    EXPECT_EQ(plain.symbolColor(), Palette::textMuted());
    EXPECT_EQ(plain.valueColor(), Palette::textPrimary());
    InfoRow danger(QStringLiteral("Heat"), QStringLiteral("41 °C"), Tone::danger, "flame");
    // With a tone the symbol and the value differ: the solid shade for the one, the foreground
    // shade for the other.
    EXPECT_EQ(danger.symbolColor(), Tone(Tone::danger).solid());
    EXPECT_EQ(danger.valueColor(), Tone(Tone::danger).foreground());
    InfoRow info(QStringLiteral("Capacity"), QStringLiteral("100 %"), Tone::info, "bolt");
    EXPECT_EQ(info.symbolColor(), Palette::accent());
}

TEST_F(RowsTest, InfoCardKeepsItsContentAtTheTop) {
    InfoCard card(QStringLiteral("Battery"), "bolt.fill", Tone::success);
    auto* first = new InfoRow(QStringLiteral("Cycles"), QStringLiteral("312"));
    card.addContent(first);
    // Far higher than the content needs; the spare room has to end up below the row, not above it
    // or inside it.
    card.resize(300, 400);
    card.layout()->activate();
    EXPECT_EQ(first->y(), 12 + 20 + 9);
    EXPECT_EQ(first->x(), 12);
    EXPECT_EQ(card.height(), 400);
}

TEST_F(RowsTest, DividerIsOnePointHigh) {
    QWidget box;
    auto* column = new QVBoxLayout(&box);
    auto* divider = new BrimDivider;
    // The stretch offers the divider the whole height of the box, which it must refuse.
    column->addWidget(divider, 1);
    box.resize(200, 300);
    column->activate();
    EXPECT_EQ(divider->height(), 1);
}

TEST_F(RowsTest, LongAlertMessageGrowsTheBoxAndTextsStayVerbatim) {
    InlineAlert bare(Tone::danger, "exclamationmark.triangle.fill", QStringLiteral("<b>x</b>"));
    EXPECT_EQ(bare.titleText()->text(), QStringLiteral("<b>x</b>"));
    // Without a message no message widget is created, so no empty line takes up room in the box.
    EXPECT_EQ(tw::testing::optionalChild<design::WrappedText>(bare, "messageText"), nullptr);

    const QString message =
        QStringLiteral("\"<img src=x>\" changes the same setting. ").repeated(6);
    InlineAlert alert(Tone::warning, "exclamationmark.circle.fill", QStringLiteral("Conflict"),
                      message);
    alert.addAction(new BrimButton(QStringLiteral("Show"),
                                   BrimButtonStyle{BrimButtonKind::secondary, true, false}));
    // Both heights are asked for before any resize; the answer depends on the width passed in
    // alone.
    const int narrow = alert.heightForWidth(320);
    const int wide = alert.heightForWidth(900);
    EXPECT_GT(narrow, wide) << "the message wraps onto more lines in a narrower box";
    alert.resize(320, narrow);
    alert.layout()->activate();
    ASSERT_NE(child<design::WrappedText>(alert, "messageText"), nullptr);
    EXPECT_EQ(child<design::WrappedText>(alert, "messageText")->text(), message);
    // The text must be at least as high as it needs to be at its own width, or its last lines
    // would be cut off.
    EXPECT_GE(child<design::WrappedText>(alert, "messageText")->height(),
              child<design::WrappedText>(alert, "messageText")
                  ->heightForWidth(child<design::WrappedText>(alert, "messageText")->width()));

    EXPECT_EQ(InlineAlert::boxColor(Tone::neutral), Palette::fill());
    EXPECT_EQ(InlineAlert::boxColor(Tone::info), Palette::accentSoft());
    EXPECT_EQ(InlineAlert::symbolColor(Tone::primary), Palette::accent());
}

// A title longer than the room beside the alert's button wraps and grows the box: a notice in
// the panel's narrow column is read whole, never cut to "…".
TEST_F(RowsTest, LongAlertTitleWrapsBesideItsButton) {
    const QString title = QStringLiteral("Limiter, Other Limiter is controlling charging");
    InlineAlert alert(Tone::warning, "hand.raised.fill", title,
                      QStringLiteral("Quit it to let Tidewarden take over."));
    auto* button = new BrimButton(QStringLiteral("Quit"),
                                  BrimButtonStyle{BrimButtonKind::secondary, true, false});
    alert.addAction(button);
    const int width = 336;  // the panel's column
    alert.resize(width, alert.heightForWidth(width));
    alert.layout()->activate();
    const WrappedText* shown = alert.titleText();
    // Measures the wrapped title independently of the widget, at the width it was given; the
    // rectangle is so high that it never limits the number of lines.
    const QRectF needed =
        QFontMetricsF(shown->font())
            .boundingRect(QRectF(0, 0, shown->width(), 1e6), Qt::TextWordWrap, title);
    // Makes sure the case is a real one: were the title to fit on one line, the next check would
    // prove little.
    EXPECT_GT(needed.height(), QFontMetricsF(shown->font()).height()) << "the title needs to wrap";
    EXPECT_GE(shown->height(), std::ceil(needed.height())) << "the title is cut";
    // The right edge of a QRect is its last column, x + width - 1, so being no greater than the
    // button's left edge means at most touching it.
    EXPECT_LE(shown->geometry().right(), button->geometry().left()) << "under the button";
    EXPECT_LE(shown->geometry().bottom(), alert.height());
}

TEST_F(RowsTest, NavItemHoverPlateActiveShadowAndClicks) {
    QWidget host;  // a window would paint its own background under the entry
    NavItem item(QStringLiteral("Charging"), "bolt.fill", Tone::neutral, &host);
    item.resize(200, 30);
    QSignalSpy clicks(&item, &QAbstractButton::clicked);
    // Renders the entry afresh in the light appearance and reads one pixel. The window background
    // is left out of the flags and the image starts transparent, so alpha 0 means the entry
    // painted nothing there.
    const auto pixel = [&](QPoint at) {
        setAppearance(&item, Appearance::light);
        QImage image(item.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        item.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image.pixelColor(at);
    };
    const QPoint empty(190, 15);  // right of the title
    EXPECT_EQ(pixel(empty).alpha(), 0);
    // Enter and leave are sent straight to the entry, so the result does not depend on where the
    // real pointer is.
    QEnterEvent enter(QPointF(190, 15), QPointF(190, 15), QPointF(190, 15));
    QCoreApplication::sendEvent(&item, &enter);
    EXPECT_EQ(pixel(empty), Palette::fill().light());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&item, &leave);
    EXPECT_EQ(pixel(empty).alpha(), 0);

    const Color restIcon = item.iconColor();
    item.setActive(true);
    EXPECT_NE(item.iconColor(), restIcon) << "a neutral icon follows the selection";
    EXPECT_EQ(pixel(empty), Palette::raised().light());
    // Row 29 is the last of the entry's 30.
    EXPECT_GT(pixel(QPoint(100, 29)).alpha(), 0) << "the shadow below the raised plate";
    QCoreApplication::sendEvent(&item, &enter);
    EXPECT_EQ(pixel(empty), Palette::raised().light())
        << "an active entry keeps its plate under the pointer";

    QTest::mouseClick(&item, Qt::LeftButton, {}, empty);
    EXPECT_EQ(clicks.size(), 1);
    // The entry was active already; a click reports itself but does not switch that off.
    EXPECT_TRUE(item.isActive()) << "the caller decides which entry is active";

    NavItem toned(QStringLiteral("Heat"), "flame", Tone::danger);
    const Color before = toned.iconColor();
    toned.setActive(true);
    // A tone other than neutral carries meaning, so here the icon keeps its colour when the entry
    // becomes active.
    EXPECT_EQ(toned.iconColor(), before);
}

}  // namespace
}  // namespace tw::design

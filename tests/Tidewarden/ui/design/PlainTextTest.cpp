#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/PlainText.hpp"

namespace tw::design {
namespace {

// Names and messages as other programs or the user may write them.
const QString kOutsideTexts[] = {
    QStringLiteral("<b>x</b>"),
    QStringLiteral("<img src=\"file:///etc/passwd\">"),
    QStringLiteral("Tom & Jerry &amp; <i>friends</i>"),
    QStringLiteral("<a href=\"https://example.invalid\">update</a>"),
    QStringLiteral("<qt>rich</qt>"),
    QStringLiteral("plain name"),
};

TEST(PlainText, ALabelShowsMarkupAsTheCharactersItIsMadeOf) {
    testing::designApp();
    // The fault: by default a label takes "<b>x</b>" for rich text and shows one bold x.
    QLabel rich;
    rich.setText(QStringLiteral("<b>x</b>"));
    QFontMetrics metrics(rich.font());
    ASSERT_LT(rich.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("<b>x</b>")));

    for (const QString& text : kOutsideTexts) {
        QLabel label;
        setPlainText(&label, text);
        EXPECT_EQ(label.text(), text);
        EXPECT_EQ(label.textFormat(), Qt::PlainText);
        EXPECT_GE(label.sizeHint().width(), QFontMetrics(label.font()).horizontalAdvance(text))
            << text.toStdString() << " was not shown character for character";
    }
    // A label that was rich before becomes plain.
    setPlainText(&rich, QStringLiteral("<b>x</b>"));
    EXPECT_GE(rich.sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("<b>x</b>")));
}

TEST(PlainText, ATooltipShowsMarkupAsTheCharactersItIsMadeOf) {
    testing::designApp();
    for (const QString& text : kOutsideTexts) {
        QWidget widget;
        setPlainToolTip(&widget, text);
        // A tooltip is shown as rich text; what it displays is the document's plain text.
        QTextDocument shown;
        shown.setHtml(widget.toolTip());
        EXPECT_EQ(shown.toPlainText(), text) << widget.toolTip().toStdString();
    }
    QWidget widget;
    setPlainToolTip(&widget, QStringLiteral("x"));
    setPlainToolTip(&widget, QString());
    EXPECT_TRUE(widget.toolTip().isEmpty());
}

}  // namespace
}  // namespace tw::design

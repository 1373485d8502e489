#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdlib>

#include "DesignApp.hpp"
#include "Tidewarden/ui/design/TabularText.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

const QString kInter = QStringLiteral(":/tidewarden/fonts/Inter-Medium.otf");
const QString kSymbols = QStringLiteral(":/tidewarden/fonts/symbols/MaterialIcons-Regular.ttf");

bool copy(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(to).absolutePath());
    return QFile::copy(from, to);
}

TEST(RegisterFonts, TakesFontFilesByExactExtensionInSubfoldersOnceAndFollowsNoLinks) {
    testing::designApp();
    // Registered files must outlive every later test of this process: Qt may pick a face from
    // them for any Inter font and would fall back to another family if they were gone.
    static QTemporaryDir root, outside;
    ASSERT_TRUE(root.isValid() && outside.isValid());
    const QString top = root.filePath("Inter-Medium.otf");
    const QString nested = root.filePath("faces/deeper/Inter-Bold.otf");
    ASSERT_TRUE(copy(kInter, top));
    ASSERT_TRUE(copy(QStringLiteral(":/tidewarden/fonts/Inter-Bold.otf"), nested));
    ASSERT_TRUE(copy(kSymbols, root.filePath("Symbols.TTF")));  // capital extension: not taken
    ASSERT_TRUE(copy(kInter, root.filePath("Inter.otf.txt")));
    QFile notes(root.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.write("not a font");
    notes.close();
    QFile broken(root.filePath("broken.ttf"));  // the right name, but no font inside
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("garbage");
    broken.close();
    // Links lead out of the trusted folder: neither a linked folder nor a linked file is read.
    ASSERT_TRUE(copy(kInter, outside.filePath("Linked.otf")));
    ASSERT_TRUE(QFile::link(outside.path(), root.filePath("linked-folder")));
    ASSERT_TRUE(QFile::link(outside.filePath("Linked.otf"), root.filePath("linked-file.otf")));

    QStringList first = registerFontsFrom(root.path());
    first.sort();
    QStringList expected = {QFileInfo(nested).absoluteFilePath(),
                            QFileInfo(top).absoluteFilePath()};
    expected.sort();
    EXPECT_EQ(first, expected);

    EXPECT_TRUE(registerFontsFrom(root.path()).isEmpty()) << "a second call registered files again";
    EXPECT_TRUE(registerFontsFrom(root.filePath("linked-folder")).isEmpty())
        << "a linked root was followed";
    EXPECT_TRUE(registerFontsFrom(root.filePath("missing")).isEmpty());
}

// How many fonts of `family` the current font list has.
int fontsOfFamily(const char* family) {
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* found = FcFontList(nullptr, pattern, objects);
    const int count = found ? found->nfont : 0;
    if (found) FcFontSetDestroy(found);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return count;
}

// In a child process: the rule changes this process's font list for good.
TEST(UseCarriedSymbolFont, LeavesOnlyTheSystemsSymbolFontsOutOfTheList) {
    if (fontsOfFamily("Material Icons") == 0 || fontsOfFamily("Inter") == 0) {
        GTEST_SKIP() << "the system has no symbol font or no Inter to leave out or keep";
    }
    EXPECT_EXIT(
        {
            useCarriedSymbolFont();
            // Without running this process's destructors, which would remove the font files
            // other tests registered from temporary folders.
            std::_Exit(fontsOfFamily("Material Icons") == 0 && fontsOfFamily("Inter") > 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Typography, NamedFontsUseTheirInterFaceAtOnePixelPerPoint) {
    testing::designApp();
    struct Case {
        std::string_view name;
        QFont::Weight weight;
        double points;
    };
    const Case cases[] = {
        {"pageTitle", QFont::DemiBold, 15.2},  {"heading", QFont::DemiBold, 13.3},
        {"cardTitle", QFont::DemiBold, 12.35}, {"body", QFont::Normal, 12.35},
        {"base", QFont::Normal, 12.35},        {"label", QFont::Medium, 12.35},
        {"labelSmall", QFont::Medium, 11.4},   {"caption", QFont::Normal, 11.4},
        {"number", QFont::DemiBold, 12.35},
    };
    const auto& all = Typography::all();
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& c = cases[i];
        EXPECT_EQ(all[i].name, c.name);
        QFontInfo info(all[i].font());
        EXPECT_EQ(info.family(), QStringLiteral("Inter")) << c.name;
        EXPECT_EQ(info.weight(), c.weight) << c.name;
        EXPECT_FALSE(info.italic()) << c.name;
        // Qt sets text at whole pixels: the size in points, rounded.
        EXPECT_EQ(info.pixelSize(), static_cast<int>(std::lround(c.points))) << c.name;
        EXPECT_EQ(&all[i].font(), &all[i].font()) << c.name << " is made again on every read";
    }
    QFontInfo bold(Typography::font(Face::bold, 20.9));
    EXPECT_EQ(bold.weight(), QFont::Bold);
    EXPECT_EQ(bold.pixelSize(), 21);
}

// The x of the rightmost inked pixel of `text` drawn with ExactText from x = 0.
int exactInkRight(const QFont& font, const QString& text) {
    QImage image(600, 60, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setPen(Qt::black);
        ExactText::draw(p, QPointF(0, 40), font, text);
    }
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 64) right = std::max(right, x);
        }
    }
    return right;
}

TEST(ExactText, EverySizeOfTheScaleMeasuresAndDrawsAtItsOwnSize) {
    testing::designApp();
    // Qt alone loads 9.5, 9.975 and 10.45 pt all at 10 px.
    ASSERT_EQ(QFontInfo(Typography::font(Face::regular, 9.5)).pixelSize(),
              QFontInfo(Typography::font(Face::regular, 10.45)).pixelSize());

    const QString text = QStringLiteral("The battery rests at 80% while you work");
    const qreal perPoint = ExactText::width(Typography::font(Face::regular, 20.9), text) / 20.9;
    int previousInk = 0;
    for (double size : Typography::scale) {
        const QFont font = Typography::font(Face::regular, size);
        EXPECT_NEAR(ExactText::width(font, text) / size, perPoint, perPoint * 0.01) << size;
        EXPECT_NEAR(
            ExactText::ascent(font) / ExactText::ascent(Typography::font(Face::regular, 20.9)),
            size / 20.9, 0.01)
            << size;
        const int ink = exactInkRight(font, text);
        EXPECT_NEAR(ink, ExactText::width(font, text), 3.0) << size;
        EXPECT_GT(ink, previousInk + 4) << size << " draws no wider than the size below it";
        previousInk = ink;
    }
}

// The x of the rightmost inked pixel of `text` drawn with TabularText from x = 0.
int inkRight(const QFont& font, const QString& text) {
    QImage image(200, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setPen(Qt::black);
        TabularText::draw(p, QPointF(0, 30), font, text);
    }
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > 64) right = std::max(right, x);
        }
    }
    return right;
}

TEST(TabularText, GivesEveryDigitTheSameWidthWhereTheFaceDoesNot) {
    testing::designApp();
    const QFont& number = Typography::number();
    // The fault being mended: Inter's own digits differ in width.
    const qreal proportional111 = ExactText::width(Typography::cardTitle(), QStringLiteral("111"));
    const qreal proportional888 = ExactText::width(Typography::cardTitle(), QStringLiteral("888"));
    ASSERT_LT(proportional111 + 4, proportional888);

    const std::pair<const char*, const char*> sameWidth[] = {
        {"111", "888"}, {"0", "1"}, {"1.1 W", "8.8 W"}, {"11:11", "00:00"}, {"−1", "−8"},
    };
    for (const auto& [a, b] : sameWidth) {
        EXPECT_DOUBLE_EQ(TabularText::width(number, QString::fromUtf8(a)),
                         TabularText::width(number, QString::fromUtf8(b)))
            << a << " / " << b;
    }
    EXPECT_DOUBLE_EQ(TabularText::width(number, QStringLiteral("888")),
                     3 * TabularText::digitWidth(number));
    // Each cell is as wide as the widest digit, so no digit is squeezed.
    EXPECT_GE(TabularText::width(number, QStringLiteral("111")), proportional888 - 0.01);
    // Other characters keep their own widths.
    EXPECT_GT(TabularText::width(number, QStringLiteral("WW")),
              TabularText::width(number, QStringLiteral("ii")));
    EXPECT_DOUBLE_EQ(TabularText::width(number, QString()), 0);

    // Drawn, the figures end at the same place: the last digit sits centred in its cell.
    const int right111 = inkRight(number, QStringLiteral("111"));
    const int right888 = inkRight(number, QStringLiteral("888"));
    ASSERT_GT(right111, 0);
    const qreal cell = TabularText::digitWidth(number);
    EXPECT_NEAR(right888, 3 * cell, 2.0);
    // A centred "1" is narrower than an "8", so it ends before the "8" but well past where a
    // proportional "111" would.
    EXPECT_LT(right111, right888);
    EXPECT_GT(right111, proportional111 + 1);
}

TEST(TabularText, TheLabelSizesToItsTabularText) {
    testing::designApp();
    TabularLabel label;
    label.setFont(Typography::number());
    label.setPlainText(QStringLiteral("111"));
    const QSize narrow = label.sizeHint();
    label.setPlainText(QStringLiteral("888"));
    EXPECT_EQ(label.sizeHint(), narrow);
    label.setPlainText(QStringLiteral("<b>8</b>"));
    EXPECT_EQ(label.text(), QStringLiteral("<b>8</b>"));
    EXPECT_GT(label.sizeHint().width(), narrow.width() / 3 + 10);
}

TEST(TabularText, ASelectableLabelSelectsWithTheMouseAndCopies) {
    testing::designApp();
    TabularLabel label;
    label.setFont(Typography::font(Face::medium, 11.875));
    label.setPlainText(QStringLiteral("412 h since 3 Mar"));
    label.resize(label.sizeHint() + QSize(0, 4));
    // Not selectable: a drag selects nothing.
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(1, 5));
    QTest::mouseMove(&label, QPoint(label.width() - 1, 5));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(label.width() - 1, 5));
    EXPECT_EQ(label.selectedText(), QString());

    label.setSelectable(true);
    // From the start to just past the third digit: the figure.
    const qreal afterFigure = TabularText::width(label.font(), QStringLiteral("412"));
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(0, 5));
    QMouseEvent move(QEvent::MouseMove, QPointF(afterFigure + 0.4, 5),
                     label.mapToGlobal(QPointF(afterFigure + 0.4, 5)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&label, &move);
    EXPECT_EQ(label.selectedText(), QStringLiteral("412"));
    QTest::keyClick(&label, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("412"));

    QTest::mouseDClick(&label, Qt::LeftButton, {}, QPoint(3, 5));
    EXPECT_EQ(label.selectedText(), label.text());
    label.setPlainText(QStringLiteral("9 h"));
    EXPECT_EQ(label.selectedText(), QString()) << "a new value starts unselected";
}

}  // namespace
}  // namespace tw::design

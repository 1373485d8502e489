#pragma once

// The application's style over the platform's: thin scroll bars at the trailing edge of a scroll
// area, without arrow buttons or a visible track, whose thumb takes its grey from the shared
// colours in the appearance the bar is drawn in; and menus, menu bars and tooltips, which are
// Qt's own windows, drawn from the kit's colours and faces like the views (a raised plate with a
// hairline, items on rounded accent plates when chosen). Everything else is drawn by the
// platform's style underneath (the bars' overflow arrows with its own pictures, only read more
// cheaply).

#include <QProxyStyle>

class QAbstractScrollArea;
class QStyle;

namespace tw::design {

// Width of a vertical scroll bar (height of a horizontal one), in points.
inline constexpr int kScrollBarExtent = 10;
// A menu's hairline, the room between it and the items, and a tooltip's padding, in points.
inline constexpr int kMenuBorder = 1;
inline constexpr int kMenuMargin = 4;
inline constexpr int kTipPadding = 5;
// Room the thumb keeps from the sides of its bar.
inline constexpr int kScrollThumbInset = 2;
// The shortest a thumb gets, however long the content.
inline constexpr int kScrollThumbMinimum = 28;

class ApplicationStyle final : public QProxyStyle {
  public:
    // Takes ownership of `base`; null uses the application's default style.
    explicit ApplicationStyle(QStyle* base = nullptr);

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                           const QWidget* widget = nullptr) const override;
    // The overflow arrows of menu and tool bars: the style's own pictures, read as the PNG they
    // are, and only once the arrow is first drawn or measured. Asked to guess, Qt would load
    // every image-format plugin to find that out first, and every window's menu bar asks for its
    // arrow before the window first shows.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    // Menus, menu bars and tooltips are top-level windows of Qt's own that no view sets a font
    // on: they take the kit's Inter faces here, and tooltips the kit's colours in the
    // appearance of the widget they tell of, rather than the platform's stock font and tooltip
    // colours.
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

// Sets the application's style over `base` (or the default style). Call once, right after the
// application object exists and before any widget is made.
void installApplicationStyle(QStyle* base = nullptr);

// Keeps `area`'s vertical bar in its place at the trailing edge whether or not there is anything
// to scroll (it draws nothing while the content fits), so the content keeps one width on every
// page. Returns the width the bar takes, which callers take off their content's trailing margin
// so the bar lies inside that margin instead of beside it.
int keepScrollBarPlace(QAbstractScrollArea* area);

}  // namespace tw::design

#include "Tidewarden/ui/design/ScrollBars.hpp"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <algorithm>
#include <utility>
#include <vector>

#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/DeferredIcon.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {

namespace {

// The thumb's place along the bar's length: its start and its length.
std::pair<int, int> thumbSpan(const QStyleOptionSlider& bar, int length) {
    const int range = bar.maximum - bar.minimum;
    if (range <= 0) return {0, length};
    const long long page = std::max(bar.pageStep, 1);
    int thumb = static_cast<int>(page * length / (range + page));
    thumb = std::clamp(thumb, std::min(kScrollThumbMinimum, length), length);
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition,
                                                      length - thumb, bar.upsideDown);
    return {start, thumb};
}

// The icon the common style makes of its pictures `stem`N.png, one for each size N, each read
// with the built-in PNG reader alone; null if one cannot be read.
QIcon pngIcon(const QString& stem, const std::vector<int>& sizes) {
    QIcon icon;
    for (int size : sizes) {
        QImageReader reader(stem + QString::number(size) + QStringLiteral(".png"), "png");
        reader.setAutoDetectImageFormat(false);
        const QImage image = reader.read();
        if (image.isNull()) return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

}  // namespace

ApplicationStyle::ApplicationStyle(QStyle* base) : QProxyStyle(base) {}

void ApplicationStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QMenu*>(widget) || qobject_cast<QMenuBar*>(widget)) {
        widget->setFont(Typography::base());
    } else if (widget->inherits("QTipLabel")) {
        widget->setFont(Typography::caption());
        // Each tooltip is a new label, whose parent is the widget it tells of: its text takes
        // that widget's appearance, as its plate does.
        widget->setPalette(design::standardPalette(appearanceOf(widget)));
    }
}

int ApplicationStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                  const QWidget* widget) const {
    switch (metric) {
        case PM_ScrollBarExtent:
            return kScrollBarExtent;
        case PM_ScrollBarSliderMin:
            return kScrollThumbMinimum;
        case PM_ScrollView_ScrollBarSpacing:
        case PM_ScrollView_ScrollBarOverlap:
            return 0;
        case PM_MenuPanelWidth:
            return kMenuBorder;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return kMenuMargin;
        case PM_ToolTipLabelFrameWidth:
            return kTipPadding;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect ApplicationStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                       SubControl sub, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }
    const QRect r = bar->rect;
    const bool vertical = bar->orientation == Qt::Vertical;
    const int length = vertical ? r.height() : r.width();
    const auto [start, thumb] = thumbSpan(*bar, length);
    auto along = [&](int from, int size) {
        return vertical ? QRect(r.left(), r.top() + from, r.width(), size)
                        : QRect(r.left() + from, r.top(), size, r.height());
    };
    switch (sub) {
        case SC_ScrollBarGroove:
            return r;
        case SC_ScrollBarSlider:
            return along(start, thumb);
        case SC_ScrollBarSubPage:
            return along(0, start);
        case SC_ScrollBarAddPage:
            return along(start + thumb, length - start - thumb);
        default:
            // No arrow buttons, first or last buttons.
            return {};
    }
}

void ApplicationStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                          QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // No track; nothing at all while everything fits.
    if (bar->maximum <= bar->minimum) return;
    const bool active = (bar->activeSubControls & SC_ScrollBarSlider) &&
                        (bar->state & (State_Sunken | State_MouseOver));
    const bool vertical = bar->orientation == Qt::Vertical;
    QRectF thumb = subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
    thumb.adjust(kScrollThumbInset, kScrollThumbInset, -kScrollThumbInset, -kScrollThumbInset);
    if (thumb.isEmpty()) return;
    const Color& color = active ? Palette::textMuted() : Palette::textFaint();
    const qreal radius = (vertical ? thumb.width() : thumb.height()) / 2;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(color.resolve(appearanceOf(widget)));
    painter->drawRoundedRect(thumb, radius, radius);
    painter->restore();
}

QIcon ApplicationStyle::standardIcon(StandardPixmap icon, const QStyleOption* option,
                                     const QWidget* widget) const {
    const QString images = QStringLiteral(":/qt-project.org/styles/commonstyle/images/");
    // No icon theme names these arrows: the common style always draws them from its pictures.
    QString stem;
    std::vector<int> sizes;
    if (icon == SP_ToolBarHorizontalExtensionButton) {
        const bool rtl =
            option ? option->direction == Qt::RightToLeft : QGuiApplication::isRightToLeft();
        stem = images +
               (rtl ? QStringLiteral("toolbar-ext-h-rtl-") : QStringLiteral("toolbar-ext-h-"));
        sizes = {8, 16, 32};
    } else if (icon == SP_ToolBarVerticalExtensionButton) {
        stem = images + QStringLiteral("toolbar-ext-v-");
        sizes = {5, 10, 20};
    } else {
        return QProxyStyle::standardIcon(icon, option, widget);
    }
    // Should a picture be unreadable, the underlying style's own arrow is used instead.
    QPointer<QStyle> base(baseStyle());
    const Qt::LayoutDirection direction =
        option ? option->direction : QGuiApplication::layoutDirection();
    // Every menu bar makes its overflow button with the arrow as it is built, and the button
    // seldom shows: read at once, the pictures cost each window about 1.2 ms before it could show.
    return deferredIcon(QStringLiteral("tidewarden-overflow-arrow"),
                        [stem, sizes, base, icon, direction]() -> QIcon {
                            QIcon own = pngIcon(stem, sizes);
                            if (own.isNull() && base) {
                                QStyleOption asked;
                                asked.direction = direction;
                                own = base->standardIcon(icon, &asked);
                            }
                            return own;
                        });
}

void installApplicationStyle(QStyle* base) {
    QApplication::setStyle(new ApplicationStyle(base));
}

int keepScrollBarPlace(QAbstractScrollArea* area) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QScrollBar* bar = area->verticalScrollBar();
    return bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar);
}

}  // namespace tw::design

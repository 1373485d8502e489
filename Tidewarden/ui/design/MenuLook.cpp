// The menus', menu bars' and tooltips' part of the application's style (ScrollBars.hpp): the
// kit's raised plate and hairline, its faces, and chosen items on rounded accent plates, in the
// appearance of the window the menu belongs to.
#include <QMenu>
#include <QPainter>
#include <QStyleOptionMenuItem>

#include "Tidewarden/ui/design/Appearance.hpp"
#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/ScrollBars.hpp"
#include "Tidewarden/ui/design/SymbolIcon.hpp"

namespace tw::design {

namespace {

// The least height of an entry; sizeFromContents lets taller contents exceed it.
constexpr int kItemHeight = 26;
constexpr int kSeparatorHeight = 9;
constexpr int kItemPadding = 10;
constexpr int kCheckColumn = 18;
constexpr int kShortcutGap = 28;
constexpr qreal kPlateRadius = 6;

}  // namespace

// Paints menu panels, menu frames and tooltip plates itself and hands every other primitive to the
// base style.
void ApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                     QPainter* painter, const QWidget* widget) const {
    switch (element) {
        case PE_PanelMenu:
        case PE_FrameMenu:
        case PE_PanelTipLabel: {
            // A menu's or a tooltip's parent is the button, bar or control it belongs to.
            const Appearance a = appearanceOf(widget);
            const bool tip = element == PE_PanelTipLabel;
            painter->save();
            // The frame is stroked over a panel that is already painted, so filling here would
            // cover that panel.
            if (element != PE_FrameMenu) {
                painter->fillRect(option->rect,
                                  (tip ? Palette::card() : Palette::raised()).resolve(a));
            }
            // A menu draws its frame over its panel; a combo box's list, the other panel, has
            // none but this.
            const bool framedAfter = element == PE_PanelMenu && qobject_cast<const QMenu*>(widget);
            if (!framedAfter) {
                painter->setPen(QPen(Palette::stroke().resolve(a), 1));
                painter->setBrush(Qt::NoBrush);
                // A pen one wide is centred on its path, so the half-point inset puts the stroke
                // on whole pixels: in a rectangle 100 wide the sides run at 0.5 and 99.5 and stay
                // inside it.
                painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
            }
            painter->restore();
            return;
        }
        default:
            QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void ApplicationStyle::drawControl(ControlElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    // The cast gives null for any other kind of option, so a menu element that arrives without
    // menu item data also goes to the base style.
    if (!item ||
        (element != CE_MenuItem && element != CE_MenuBarItem && element != CE_MenuEmptyArea)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const Appearance a = appearanceOf(widget);
    if (element == CE_MenuEmptyArea) return;  // the panel shows through

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = item->state & State_Enabled;
    const QRect r = item->rect;

    if (element == CE_MenuBarItem) {
        // A disabled entry gets no plate, even while it is selected or pressed.
        const bool open = enabled && (item->state & (State_Selected | State_Sunken));
        if (open) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Palette::fillPressed().resolve(a));
            painter->drawRoundedRect(QRectF(r).adjusted(1, 2, -1, -2), kPlateRadius, kPlateRadius);
        }
        painter->setPen((enabled ? Palette::textPrimary() : Palette::textFaint()).resolve(a));
        // Going through proxy() lets a style wrapped around this one still take over the text
        // drawing. The mnemonic flag underlines the letter after an ampersand instead of showing
        // the ampersand.
        proxy()->drawItemText(painter, r, Qt::AlignCenter | Qt::TextShowMnemonic, item->palette,
                              enabled, item->text);
        painter->restore();
        return;
    }

    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        // The centre of an integer rectangle is a whole number, so the half moves the line to the
        // middle of a pixel row: for top 0 and height 9 the centre is 4 and the line runs at 4.5,
        // filling row 4 sharply.
        const qreal y = r.center().y() + 0.5;
        // The divider colour is the raised plate's own in the dark appearance.
        painter->setPen(QPen(Palette::stroke().resolve(a), 1));
        painter->drawLine(QPointF(r.left() + 6, y), QPointF(r.right() - 6, y));
        painter->restore();
        return;
    }

    // Selection counts only for an enabled item; a disabled one keeps its faint text and gets no
    // accent plate.
    const bool chosen = enabled && (item->state & State_Selected);
    if (chosen) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(Palette::accent().resolve(a));
        painter->drawRoundedRect(QRectF(r).adjusted(1, 1, -1, -1), kPlateRadius, kPlateRadius);
    }
    const QColor text = chosen    ? Palette::onAccent().resolve(a)
                        : enabled ? Palette::textPrimary().resolve(a)
                                  : Palette::textFaint().resolve(a);
    // Used for the shortcut and the submenu chevron: quieter than the label on a plain row, but
    // the same colour as the label on the accent plate.
    QColor secondary = chosen    ? Palette::onAccent().resolve(a)
                       : enabled ? Palette::textMuted().resolve(a)
                                 : Palette::textFaint().resolve(a);

    // The left edge of the label, moved on by the check column below.
    int x = r.left() + kItemPadding;
    // The column is kept for every item of a menu that has checkable ones, checked or not, so that
    // all labels start at the same place: 28 from the left edge instead of 10.
    if (item->menuHasCheckableItems) {
        if (item->checked) {
            SymbolIcon::draw(*painter, QRectF(x - 2, r.top(), kCheckColumn, r.height()),
                             "checkmark", 13, text);
        }
        x += kCheckColumn;
    }
    QString label = item->text;
    QString shortcut;
    // The text carries label and shortcut in one string, split at the first tab: "Save\tCtrl+S"
    // gives "Save" and "Ctrl+S". Without a tab the whole text is the label.
    if (const qsizetype tab = label.indexOf(QLatin1Char('\t')); tab >= 0) {
        shortcut = label.mid(tab + 1);
        label = label.left(tab);
    }
    painter->setFont(item->font);
    painter->setPen(text);
    const int right = r.right() - kItemPadding;
    // Label and shortcut are drawn into the same rectangle from opposite ends; the gap added in
    // sizeFromContents keeps them apart.
    painter->drawText(QRect(x, r.top(), right - x, r.height()),
                      Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine,
                      label);
    if (!shortcut.isEmpty()) {
        painter->setPen(secondary);
        painter->drawText(QRect(x, r.top(), right - x, r.height()),
                          Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, shortcut);
    }
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) {
        SymbolIcon::draw(*painter, QRectF(right - 12, r.top(), 14, r.height()), "chevron.right", 12,
                         secondary);
    }
    painter->restore();
}

// Must reserve the same paddings and columns that drawControl uses, or labels and shortcuts run
// into each other.
QSize ApplicationStyle::sizeFromContents(ContentsType type, const QStyleOption* option,
                                         const QSize& contents, const QWidget* widget) const {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (type != CT_MenuItem || !item) {
        return QProxyStyle::sizeFromContents(type, option, contents, widget);
    }
    if (item->menuItemType == QStyleOptionMenuItem::Separator) {
        return {contents.width(), kSeparatorHeight};
    }
    // The menu adds the widest shortcut's width to every item; the gap before it and the
    // paddings come here.
    int width = contents.width() + 2 * kItemPadding + kShortcutGap;
    if (item->menuHasCheckableItems) width += kCheckColumn;
    if (item->menuItemType == QStyleOptionMenuItem::SubMenu) width += 14;
    // Contents 15 high stay at the least height of 26, as 15 + 8 is only 23; contents 20 high give
    // 28.
    return {width, std::max(kItemHeight, contents.height() + 8)};
}

}  // namespace tw::design

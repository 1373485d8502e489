/*
 * Turns symbol names into glyphs of an icon font and paints them centred in a box. A name is
 * looked up by binary search in a table whose order is checked at compile time; the resulting
 * character is drawn as ordinary text in a font enlarged to suit the requested point size.
 * SymbolView wraps this as a widget that stores name, size and colour and does the lookup on each
 * paint. A name not in the table leaves the place blank and raises no error.
 */
#include "Tidewarden/ui/design/SymbolIcon.hpp"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "Tidewarden/ui/design/Typography.hpp"

namespace tw::design {
namespace {

// Sorted by name, for the binary search in `glyph`. Each symbol maps to the Material icon named
// in its comment.
constexpr std::array kSymbols = std::to_array<SymbolIcon::Entry>({
    {"applelogo", u'\uEA80'},                              // apple
    {"arrow.down", u'\uE5DB'},                             // arrow_downward
    {"arrow.down.circle", u'\uF181'},                      // arrow_circle_down
    {"arrow.down.circle.fill", u'\uF181'},                 // arrow_circle_down
    {"arrow.down.to.line", u'\uE258'},                     // vertical_align_bottom
    {"arrow.turn.down.right", u'\uE5DA'},                  // subdirectory_arrow_right
    {"arrow.up", u'\uE5D8'},                               // arrow_upward
    {"arrow.up.to.line", u'\uE25A'},                       // vertical_align_top
    {"arrow.uturn.backward.circle", u'\uE8BA'},            // settings_backup_restore
    {"battery.100percent.bolt", u'\uE1A3'},                // battery_charging_full
    {"battery.25percent", u'\uEBE0'},                      // battery_2_bar
    {"battery.75percent", u'\uEBD4'},                      // battery_5_bar
    {"bell", u'\uE7F5'},                                   // notifications_none
    {"bell.badge", u'\uE004'},                             // notification_important
    {"bolt", u'\uEA0B'},                                   // bolt
    {"bolt.batteryblock", u'\uE1A3'},                      // battery_charging_full
    {"bolt.batteryblock.fill", u'\uE1A3'},                 // battery_charging_full
    {"bolt.fill", u'\uEA0B'},                              // bolt
    {"bolt.horizontal.circle", u'\uE932'},                 // offline_bolt
    {"calendar.badge.clock", u'\uEB7B'},                   // event_repeat
    {"chart.line.uptrend.xyaxis", u'\uE6E1'},              // show_chart
    {"chart.xyaxis.line", u'\uF22B'},                      // stacked_line_chart
    {"checkmark", u'\uE5CA'},                              // check
    {"checkmark.circle.fill", u'\uE86C'},                  // check_circle
    {"checkmark.seal.fill", u'\uEF76'},                    // verified
    {"chevron.down", u'\uE5CF'},                           // expand_more
    {"chevron.left", u'\uE5CB'},                           // chevron_left
    {"chevron.right", u'\uE5CC'},                          // chevron_right
    {"chevron.up", u'\uE5CE'},                             // expand_less
    {"circle", u'\uE836'},                                 // radio_button_unchecked
    {"circle.lefthalf.filled", u'\uEB37'},                 // contrast
    {"clock.arrow.circlepath", u'\uE889'},                 // history
    {"clock.fill", u'\uE8B5'},                             // schedule
    {"cup.and.saucer", u'\uEFEF'},                         // coffee
    {"cup.and.saucer.fill", u'\uEFEF'},                    // coffee
    {"desktopcomputer", u'\uE30B'},                        // desktop_mac
    {"dial.medium", u'\uE1AF'},                            // data_usage
    {"dial.medium.fill", u'\uE1AF'},                       // data_usage
    {"ellipsis", u'\uE5D3'},                               // more_horiz
    {"exclamationmark.circle.fill", u'\uE000'},            // error
    {"exclamationmark.triangle.fill", u'\uE002'},          // warning
    {"figure.walk", u'\uE536'},                            // directions_walk
    {"flame", u'\uEF55'},                                  // local_fire_department
    {"flame.fill", u'\uEF55'},                             // local_fire_department
    {"gauge.with.dots.needle.67percent", u'\uE9E4'},       // speed
    {"gearshape", u'\uE8B8'},                              // settings
    {"gearshape.2", u'\uF10C'},                            // miscellaneous_services
    {"hand.raised.fill", u'\uE925'},                       // pan_tool
    {"heart.fill", u'\uE87D'},                             // favorite
    {"heart.text.square", u'\uEAA2'},                      // monitor_heart
    {"info.circle", u'\uE88F'},                            // info_outline
    {"info.circle.fill", u'\uE88E'},                       // info
    {"laptopcomputer", u'\uE320'},                         // laptop_mac
    {"leaf", u'\uEA35'},                                   // eco
    {"leaf.fill", u'\uEA35'},                              // eco
    {"light.beacon.max", u'\uE25F'},                       // highlight
    {"lock.shield", u'\uE32A'},                            // security
    {"macwindow", u'\uE051'},                              // web
    {"magnifyingglass", u'\uE8B6'},                        // search
    {"menubar.rectangle", u'\uE069'},                      // web_asset
    {"minus.circle", u'\uE15D'},                           // remove_circle_outline
    {"moon", u'\uE51C'},                                   // dark_mode
    {"moon.zzz", u'\uEF44'},                               // bedtime
    {"moon.zzz.fill", u'\uEF44'},                          // bedtime
    {"paintpalette", u'\uE40A'},                           // palette
    {"pause", u'\uE034'},                                  // pause
    {"pause.circle", u'\uE036'},                           // pause_circle_outline
    {"pause.fill", u'\uE034'},                             // pause
    {"play.fill", u'\uE037'},                              // play_arrow
    {"plus", u'\uE145'},                                   // add
    {"point.3.connected.trianglepath.dotted", u'\uE9F4'},  // hub
    {"power", u'\uE8AC'},                                  // power_settings_new
    {"powerplug", u'\uE63C'},                              // power
    {"powerplug.fill", u'\uE63C'},                         // power
    {"questionmark.circle", u'\uE8FD'},                    // help_outline
    {"sailboat", u'\uE502'},                               // sailing
    {"sailboat.fill", u'\uE502'},                          // sailing
    {"slider.horizontal.3", u'\uE429'},                    // tune
    {"square.grid.2x2", u'\uE9B0'},                        // grid_view
    {"square.on.square", u'\uE14D'},                       // content_copy
    {"thermometer.medium", u'\uF076'},                     // thermostat
    {"thermometer.sun", u'\uE430'},                        // wb_sunny
    {"thermometer.sun.fill", u'\uE430'},                   // wb_sunny
    {"trash", u'\uE92E'},                                  // delete_outline
    {"wrench.adjustable", u'\uF10B'},                      // handyman
    {"wrench.and.screwdriver", u'\uE869'},                 // build
    {"wrench.and.screwdriver.fill", u'\uE869'},            // build
    {"xmark", u'\uE5CD'},                                  // close
});

// Comparing each entry with the one before it is enough to prove the order of the whole table. The
// order is that of the characters, not of numbers or words: "battery.100percent.bolt" comes before
// "battery.25percent" because 1 sorts before 2, and "bell" comes before "bell.badge" because a
// prefix sorts first.
constexpr bool sortedAndUnique() {
    for (std::size_t i = 1; i < kSymbols.size(); ++i) {
        // The strict comparison rejects equal names as well as a wrong order, so one test covers
        // both.
        if (!(kSymbols[i - 1].name < kSymbols[i].name)) return false;
    }
    return true;
}
// An entry added in the wrong place stops the build here. Without this check the binary search
// could miss names that are in the table.
static_assert(sortedAndUnique(), "the symbol table must stay sorted by name, each name once");

// A Material glyph fills about five sixths of its em square, a system symbol about its point
// size: this scale makes the two look the same size.
constexpr double kGlyphScale = 1.2;

}  // namespace

// The span points into constant static data, so callers may keep it for the life of the program.
// Entries come in name order, and several names may share one glyph.
std::span<const SymbolIcon::Entry> SymbolIcon::table() {
    return kSymbols;
}

// Finds the first entry whose name is not less than the one asked for, then checks that it is an
// exact match. Case matters, and there is no fallback from a variant such as a ".fill" name to its
// plain form.
std::optional<char16_t> SymbolIcon::glyph(std::string_view name) {
    auto it = std::lower_bound(kSymbols.begin(), kSymbols.end(), name,
                               [](const Entry& e, std::string_view n) { return e.name < n; });
    // The search returns a position even for unknown names: "bolt.circle" lands on "bolt.fill",
    // and a name after "xmark" lands on the end, which must be ruled out before the entry is read.
    if (it == kSymbols.end() || it->name != name) return std::nullopt;
    return it->glyph;
}

// Takes the size in symbol points and enlarges it, so a request for 11 becomes 13.2 before
// qtPointSize converts it. Drawing and measuring must both use this font to agree.
QFont SymbolIcon::font(double points) {
    QFont f;
    // The icon font has to be available to Qt under exactly this family name, since the table's
    // codes are private-use characters with no meaning in other fonts.
    f.setFamilies({QStringLiteral("Material Icons")});
    f.setPointSizeF(qtPointSize(points * kGlyphScale));
    // Hinting would shift the outlines to fit the pixel grid and alter the shapes at small sizes.
    f.setHintingPreference(QFont::PreferNoHinting);
    // A symbol missing from the font must not turn into a letter of another font.
    f.setStyleStrategy(QFont::NoFontMerging);
    return f;
}

// The box only gives the centre. It neither scales nor clips the glyph, whose size comes from
// points alone, so a glyph may reach beyond a small box: InfoRow asks for 11 points, a 13.2-point
// font, in a box of 12.
void SymbolIcon::draw(QPainter& painter, const QRectF& box, std::string_view name, double points,
                      const QColor& color) {
    auto g = glyph(name);
    // Returns before the painter is touched, so an unknown name has no effect on the caller's
    // drawing.
    if (!g) return;
    const QFont f = font(points);
    // One QChar is enough because each code in the table fits a single UTF-16 unit.
    const QString text{QChar(*g)};
    const qreal ascent = ExactText::ascent(f);
    const qreal descent = ExactText::descent(f);
    painter.save();
    painter.setPen(color);
    // Text is drawn from its baseline, so the baseline goes below the centre by half the
    // difference of ascent and descent. With ascent 12, descent 2 and the centre at 10, it lies at
    // 15, and the glyph's line runs from 3 to 17, which is centred on 10. Horizontally, half the
    // measured width is taken off the centre.
    ExactText::draw(painter,
                    QPointF(box.center().x() - ExactText::width(f, text) / 2,
                            box.center().y() + (ascent - descent) / 2),
                    f, text);
    // Gives the caller back the pen it had, so text drawn after a symbol does not take on the
    // symbol's colour.
    painter.restore();
}

SymbolView::SymbolView(std::string_view name, double points, Color color, QWidget* parent)
    : QWidget(parent), name_(name), points_(points), color_(std::move(color)) {}

void SymbolView::setSymbol(std::string_view name) {
    // Makes a string of its own from the view, so the caller's text need not outlive the call. The
    // name is not checked here; an unknown one shows as an empty widget of the same size.
    name_ = std::string(name);
    update();
}

void SymbolView::setColor(Color color) {
    color_ = std::move(color);
    // Repainting is enough for a new colour or a new symbol, because the size hint depends only on
    // the points given at construction.
    update();
}

QSize SymbolView::sizeHint() const {
    // Uses the same scale as the font, so the square has the size of the enlarged em. Rounded up
    // to whole points: 11 gives 13.2 and so a side of 14.
    int side = static_cast<int>(std::ceil(points_ * kGlyphScale));
    return QSize(side, side);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // The whole widget is the box, so a widget made larger than its hint keeps the glyph at its
    // size and in the middle. The colour is resolved against this widget on every paint and so
    // follows its current appearance.
    SymbolIcon::draw(painter, QRectF(rect()), name_, points_, color_.resolve(this));
}

}  // namespace tw::design

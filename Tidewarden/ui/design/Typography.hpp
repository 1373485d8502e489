#pragma once

// The Inter typeface: registering its faces for the process, the named fonts the views share,
// and the scale every other text size is taken from. Sizes are given in points with
// 1 pt = 1 device-independent pixel, whatever DPI the screen reports.

#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <array>
#include <string_view>

class QPainter;

namespace tw::design {

// Where the application's fonts are compiled in (see Fonts.cmake).
inline constexpr const char* kFontResourceFolder = ":/tidewarden/fonts";

// Registers every font file of the application's resources for this process, but for faces the
// system's font list already has (Qt draws with those); called once at launch before any view
// is built. Nothing is reported: without the files, views draw in the platform's fallback font
// at the same sizes.
void registerFonts();

// Registers the font files found in `trustedFolder` and its subfolders: names ending in "otf",
// "ttf" or "woff2" (case-sensitive). Symbolic links, to files or folders, are not followed, so
// nothing outside the folder is read; a file that does not load, or was registered before, is
// passed over. Returns the files newly registered. Only for folders nobody but the build can
// write (the resources, a test's own fixture). Main thread only.
QStringList registerFontsFrom(const QString& trustedFolder);

// Leaves the system's own copies of the symbol font out of this process's font list, so that
// symbols are drawn from the copy the application carries. Call once before the Qt application
// is made; it changes nothing when the font configuration cannot be loaded.
void useCarriedSymbolFont();

enum class Face { regular, medium, semibold, bold };

// The PostScript name of a face, "Inter-Regular" and so on.
std::string_view postScriptName(Face face);

struct Typography {
    // Every size a view may use, in points: 95 % of 10, 10.5, 11, 11.5, 12, 12.5, 13, 13.5, 14,
    // 16, 18, 20 and 22.
    static constexpr std::array<double, 13> scale = {
        9.5, 9.975, 10.45, 10.925, 11.4, 11.875, 12.35, 12.825, 13.3, 15.2, 17.1, 19.0, 20.9};

    // A font of one Inter face at `points`, independent of the system's text-size settings.
    static QFont font(Face face, double points);

    static const QFont& pageTitle();
    static const QFont& heading();
    static const QFont& cardTitle();
    static const QFont& body();
    static const QFont& base();
    static const QFont& label();
    static const QFont& labelSmall();
    static const QFont& caption();
    // Figures that change while shown; draw it with `TabularText` so every digit takes the same
    // width (Qt 6.4 cannot switch on the face's own tabular digits).
    static const QFont& number();

    struct Entry {
        std::string_view name;
        const QFont& (*font)();
        Face face;
        double points;
    };
    static const std::array<Entry, 9>& all();
};

// Qt's point size that draws `points` device-independent pixels on the primary screen.
double qtPointSize(double points);

// Qt loads every font at a whole number of pixels (12.35 pt becomes 12 px, and 9.5, 9.975 and
// 10.45 pt all become 10 px), which would fold the type scale onto fewer sizes. Text the views
// paint themselves goes through these functions instead: they draw the font's glyphs scaled to
// the exact size it asks for and measure it at that size.
struct ExactText {
    // The exact pixel size `font` asks for over the size Qt loads it at; 1 for a font given in
    // whole pixels.
    static qreal scale(const QFont& font);
    static qreal width(const QFont& font, const QString& text);
    static qreal ascent(const QFont& font);
    static qreal descent(const QFont& font);
    static qreal capHeight(const QFont& font);
    // Draws `text` in the painter's pen with its left end on `baseline`.
    static void draw(QPainter& painter, QPointF baseline, const QFont& font, const QString& text);
    // `text` as it fits on one line `width` points wide: whole, or cut with "…" at the end.
    static QString elided(const QFont& font, const QString& text, qreal width);
};

}  // namespace tw::design

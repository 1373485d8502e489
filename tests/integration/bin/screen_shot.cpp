// What the X display in DISPLAY shows, seen from outside as a user sees the screen:
//
//   tw_test_screen_shot FILE           saves the whole screen as a PNG
//   tw_test_screen_shot --find-button  prints "X Y", the middle of the topmost button drawn in
//                                      the accent colour (a filled plate at least 60 × 18), or
//                                      nothing with exit status 1 when there is none
//   tw_test_screen_shot --find-success-pill
//                                      the same for a pill in the success tone (at least 40 × 14)
//   tw_test_screen_shot --colour-at X Y
//                                      prints the colour the screen shows there, as RRGGBB
//   tw_test_screen_shot --black-in X Y W H CORNER
//                                      prints how many pixels of that rectangle are pure black,
//                                      leaving out its corners' squares of CORNER pixels (what
//                                      rounded corners do not cover)
//
// The whole-system test of the real program takes its pictures this way, and finds the buttons
// it presses by their look rather than by anything the program would tell only a test.
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "Tidewarden/ui/design/Palette.hpp"
#include "Tidewarden/ui/design/Tone.hpp"

namespace {

struct Region {
    int left, top, right, bottom;
    int pixels;
    int width() const { return right - left + 1; }
    int height() const { return bottom - top + 1; }
};

// The connected regions of exactly `colour`, found by flood fill.
std::vector<Region> regionsOf(const QImage& image, QRgb colour) {
    const int w = image.width();
    const int h = image.height();
    std::vector<char> seen(static_cast<std::size_t>(w) * h, 0);
    auto matches = [&](int x, int y) {
        return (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
    };
    std::vector<Region> regions;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * w + x;
            if (seen[at] || !matches(x, y)) continue;
            Region r{x, y, x, y, 0};
            seen[at] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                auto [px, py] = stack.back();
                stack.pop_back();
                ++r.pixels;
                r.left = std::min(r.left, px);
                r.right = std::max(r.right, px);
                r.top = std::min(r.top, py);
                r.bottom = std::max(r.bottom, py);
                const std::pair<int, int> next[] = {
                    {px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (auto [nx, ny] : next) {
                    if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
                    const std::size_t n = static_cast<std::size_t>(ny) * w + nx;
                    if (seen[n] || !matches(nx, ny)) continue;
                    seen[n] = 1;
                    stack.push_back({nx, ny});
                }
            }
            regions.push_back(r);
        }
    }
    return regions;
}

// The middle of the topmost filled plate of `colour` at least `minWidth` wide and `minHeight`
// high (and at most 60 high); the title's letters are holes in it, so half of it filled will do.
std::optional<std::pair<int, int>> topmostPlate(const QImage& image, const QColor& colour,
                                                int minWidth, int minHeight) {
    std::optional<Region> best;
    for (const Region& r : regionsOf(image, colour.rgb())) {
        const bool plate = r.width() >= minWidth && r.height() >= minHeight && r.height() <= 60 &&
                           r.pixels * 2 >= r.width() * r.height();
        if (plate && (!best || r.top < best->top)) best = r;
    }
    if (!best) return std::nullopt;
    return std::pair{(best->left + best->right) / 2, (best->top + best->bottom) / 2};
}

}  // namespace

// Pure black pixels of `area`, its corner squares of `corner` pixels left out.
int blackPixelsIn(const QImage& image, QRect area, int corner) {
    area = area.intersected(image.rect());
    int black = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const bool nearTopOrBottom = y < area.top() + corner || y > area.bottom() - corner;
        for (int x = area.left(); x <= area.right(); ++x) {
            const bool nearSide = x < area.left() + corner || x > area.right() - corner;
            if (nearTopOrBottom && nearSide) continue;
            if ((image.pixel(x, y) & 0xFFFFFF) == 0) ++black;
        }
    }
    return black;
}

int main(int argc, char** argv) {
    const bool counting = argc == 7 && std::strcmp(argv[1], "--black-in") == 0;
    const bool sampling = argc == 4 && std::strcmp(argv[1], "--colour-at") == 0;
    if (argc != 2 && !counting && !sampling) {
        std::fputs(
            "usage: tw_test_screen_shot FILE | --find-button | --find-success-pill | "
            "--black-in X Y W H CORNER\n",
            stderr);
        return 64;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fputs("There is no screen on this display.\n", stderr);
        return 1;
    }
    const QImage image = screen->grabWindow(0).toImage();
    if (sampling) {
        const QPoint at(std::atoi(argv[2]), std::atoi(argv[3]));
        if (!image.rect().contains(at)) return 1;
        std::printf("%06X\n", image.pixel(at) & 0xFFFFFF);
        return 0;
    }
    if (counting) {
        const QRect area(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                         std::atoi(argv[5]));
        std::printf("%d\n", blackPixelsIn(image, area, std::atoi(argv[6])));
        return 0;
    }
    std::optional<std::optional<std::pair<int, int>>> found;
    if (std::strcmp(argv[1], "--find-button") == 0) {
        found = topmostPlate(image, tw::design::Palette::accent().light(), 60, 18);
    } else if (std::strcmp(argv[1], "--find-success-pill") == 0) {
        found =
            topmostPlate(image, tw::design::Tone(tw::design::Tone::success).soft().light(), 40, 14);
    }
    if (found) {
        if (!*found) return 1;
        std::printf("%d %d\n", (*found)->first, (*found)->second);
        return 0;
    }
    if (!image.save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "The picture could not be saved to %s.\n", argv[1]);
        return 1;
    }
    return 0;
}

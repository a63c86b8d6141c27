/*
 * Rasterizes the 32 by 32 RGBA window icon from distance functions. Each pixel is sampled at its
 * centre, and its distances to a rounded square and to two line segments become fractional
 * coverages. Those coverages blend the margin, square and mark colours, and every pixel's alpha is
 * opaque.
 */
#include "config/window_icon.h"

#include <algorithm>
#include <cmath>

namespace vorn::config {
namespace {

constexpr int SIZE = 32;

// Signed distance from (x, y) to a rounded square [lo, hi]^2 with corner radius r.
double rounded_square_distance(double x, double y, double lo, double hi, double r) {
    // Clamping to the square shrunk by r gives the nearest corner-circle centre; e.g. (1, 16) with
    // lo 2, hi 30, r 6 clamps to (8, 16), and 7 minus 6 gives distance 1.
    const double cx = std::clamp(x, lo + r, hi - r);
    const double cy = std::clamp(y, lo + r, hi - r);
    return std::hypot(x - cx, y - cy) - r;
}

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
double segment_distance(double x, double y, double ax, double ay, double bx, double by) {
    const double dx = bx - ax;
    const double dy = by - ay;
    // t is the point's projection as a fraction of the segment, clamped to its ends; the segment
    // needs nonzero length for the division.
    const double t = std::clamp(((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(x - (ax + t * dx), y - (ay + t * dy));
}

double coverage(double distance) {
    // Half a pixel of antialiasing: distance -0.5 or less gives full coverage, 0.5 or more gives
    // none, and 0 gives 0.5.
    return std::clamp(0.5 - distance, 0.0, 1.0);
}

}  // namespace

webshell::Icon default_window_icon() {
    constexpr double margin[] = {244, 244, 242};
    constexpr double square[] = {17, 20, 24};
    constexpr double mark[] = {232, 236, 242};
    webshell::Icon icon{SIZE, SIZE, std::vector<std::uint8_t>(SIZE * SIZE * 4)};
    for (int y = 0; y < SIZE; ++y) {
        for (int x = 0; x < SIZE; ++x) {
            const double px = x + 0.5;
            const double py = y + 0.5;
            // The square spans 2 to 30 with corner radius 6, so a 2-pixel margin remains on each
            // side.
            const double in_square = coverage(rounded_square_distance(px, py, 2.0, 30.0, 6.0));
            const double stroke = std::min(segment_distance(px, py, 9.5, 9.5, 16.0, 23.0),
                                           segment_distance(px, py, 22.5, 9.5, 16.0, 23.0));
            // The stroke is 3.2 pixels wide, 1.6 either side of the segments, and multiplying by
            // in_square keeps the mark inside the square's edge.
            const double in_mark = in_square * coverage(stroke - 1.6);
            std::uint8_t* pixel = &icon.rgba[static_cast<std::size_t>(y * SIZE + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // Blends the margin toward the square colour by square coverage, then that base
                // toward the mark colour; e.g. red at a fully covered stroke goes 244, then 17,
                // then 232.
                const double base = margin[c] + (square[c] - margin[c]) * in_square;
                pixel[c] =
                    static_cast<std::uint8_t>(std::lround(base + (mark[c] - base) * in_mark));
            }
            pixel[3] = 255;
        }
    }
    return icon;
}

}  // namespace vorn::config

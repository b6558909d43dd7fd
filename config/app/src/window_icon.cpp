// The default window icon, drawn in code so the binary needs no image decoder:
// two green discs on the right joined by a thick stroke that runs down to the
// lower left, on a transparent background. Edges are smoothed by sampling each
// pixel on a 4 by 4 grid.
#include <algorithm>
#include <cmath>

#include "velto/app_context.hpp"

namespace velto {
namespace {

constexpr uint32_t kSize = 32;
constexpr int kSamples = 4;
constexpr uint8_t kGreen[3] = {0x2e, 0xa0, 0x4f};

struct Point {
  double x, y;
};

struct Disc {
  Point centre;
  double radius;
};

constexpr Disc kUpperDisc{{21.5, 8.0}, 4.5};
constexpr Disc kLowerDisc{{24.5, 19.0}, 4.0};
// The stroke's path: from the upper disc through the lower one, then down to
// the lower left.
constexpr Point kStroke[] = {kUpperDisc.centre, kLowerDisc.centre, {6.5, 26.0}};
constexpr double kStrokeHalfWidth = 1.75;

double distance_to_segment(Point p, Point a, Point b) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

bool inside(Point p) {
  for (const Disc& disc : {kUpperDisc, kLowerDisc})
    if (std::hypot(p.x - disc.centre.x, p.y - disc.centre.y) <= disc.radius) return true;
  for (size_t i = 0; i + 1 < std::size(kStroke); ++i)
    if (distance_to_segment(p, kStroke[i], kStroke[i + 1]) <= kStrokeHalfWidth) return true;
  return false;
}

// The share of the pixel's area (0 to 1) that the shapes cover.
double coverage(uint32_t column, uint32_t row) {
  int hits = 0;
  for (int sy = 0; sy < kSamples; ++sy)
    for (int sx = 0; sx < kSamples; ++sx)
      hits += inside({column + (sx + 0.5) / kSamples, row + (sy + 0.5) / kSamples});
  return static_cast<double>(hits) / (kSamples * kSamples);
}

}  // namespace

fw::Icon default_window_icon() {
  fw::Icon icon{kSize, kSize, std::vector<uint8_t>(kSize * kSize * 4, 0)};
  for (uint32_t row = 0; row < kSize; ++row) {
    for (uint32_t column = 0; column < kSize; ++column) {
      // The outermost ring stays clear so the shape never touches the frame.
      if (row == 0 || column == 0 || row == kSize - 1 || column == kSize - 1) continue;
      auto alpha = static_cast<uint8_t>(std::lround(coverage(column, row) * 255.0));
      if (alpha == 0) continue;
      uint8_t* pixel = &icon.rgba[(row * kSize + column) * 4];
      std::copy(std::begin(kGreen), std::end(kGreen), pixel);
      pixel[3] = alpha;
    }
  }
  return icon;
}

}  // namespace velto

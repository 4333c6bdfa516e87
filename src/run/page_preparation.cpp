#include "run/page_preparation.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace elvan::run {

namespace {

using Quad = std::array<cv::Point2f, 4>;

constexpr int kSearchSide = 256;        // about the long side of the copy the sheet is looked for in
constexpr int kRenderW = 595, kRenderH = 842;
constexpr float kPageWmm = 210.f, kPageHmm = 297.f;

cv::Mat to_bgr(const cv::Mat& image) {
  cv::Mat bgr = image;
  if (bgr.channels() == 1) cv::cvtColor(bgr, bgr, cv::COLOR_GRAY2BGR);
  else if (bgr.channels() == 4) cv::cvtColor(bgr, bgr, cv::COLOR_BGRA2BGR);
  if (bgr.depth() != CV_8U) bgr.convertTo(bgr, CV_8U);
  return bgr;
}

double cross(cv::Point2f a, cv::Point2f b, cv::Point2f c) {
  return static_cast<double>(b.x - a.x) * (c.y - a.y) - static_cast<double>(b.y - a.y) * (c.x - a.x);
}

double quad_area(const Quad& q) {
  double s = 0;
  for (int i = 0; i < 4; ++i) s += static_cast<double>(q[i].x) * q[(i + 1) % 4].y - static_cast<double>(q[(i + 1) % 4].x) * q[i].y;
  return s / 2;
}

double dist(cv::Point2f a, cv::Point2f b) { return std::hypot(a.x - b.x, a.y - b.y); }

// ---------------------------------------------------------------- the sheet's region

struct Colours {
  cv::Mat lum;     // CV_32F, 0..255
  cv::Mat chroma;  // CV_32FC2, shadow-free opponent colours
};

Colours colours(const cv::Mat& bgr) {
  Colours c;
  cv::Mat f;
  bgr.convertTo(f, CV_32FC3);
  std::vector<cv::Mat> ch;
  cv::split(f, ch);
  cv::Mat sum = ch[0] + ch[1] + ch[2];
  c.lum = sum / 3;
  cv::Mat den = sum + 30;
  cv::Mat a = (ch[2] - ch[1]) / den;
  cv::Mat b = (ch[2] + ch[1] - 2 * ch[0]) / den * 0.5;
  cv::merge(std::vector<cv::Mat>{a, b}, c.chroma);
  return c;
}

struct Paper {
  float lum = 0;
  cv::Vec2f chroma;
  cv::Scalar bgr;  // its mean colour
};

// The paper's colour: the bright end of the middle of the picture, where a
// sheet filling 40 % of it always lies.
Paper paper_colour(const cv::Mat& small, const Colours& c) {
  const cv::Rect mid(c.lum.cols / 4, c.lum.rows / 4, c.lum.cols / 2, c.lum.rows / 2);
  cv::Mat l = c.lum(mid).clone().reshape(1, 1);
  std::vector<float> v(l.begin<float>(), l.end<float>());
  const size_t k = v.size() * 9 / 10;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
  Paper p;
  p.lum = v[k];
  cv::Mat bright = c.lum(mid) >= 0.85f * p.lum;
  const cv::Scalar m = cv::mean(c.chroma(mid), bright);
  p.chroma = cv::Vec2f(static_cast<float>(m[0]), static_cast<float>(m[1]));
  p.bgr = cv::mean(small(mid), bright);
  return p;
}

// The picture with each colour scaled so that the paper's comes out a light grey.
cv::Mat balanced(const cv::Mat& bgr, const Paper& p) {
  std::vector<cv::Mat> ch;
  cv::split(bgr, ch);
  for (int k = 0; k < 3; ++k)
    ch[static_cast<size_t>(k)].convertTo(ch[static_cast<size_t>(k)], CV_8U, 220.0 / std::max(8.0, p.bgr[k]));
  cv::Mat out;
  cv::merge(ch, out);
  return out;
}

// The paper against all else in one channel: the lowest of the balanced
// three. A desk darker than the paper or of another colour is darker here,
// where plain grey makes a yellow desk as light as white paper and a dim
// frame's sheet too faint for the edge thresholds.
cv::Mat paper_contrast(const cv::Mat& bgr, const Paper& p) {
  std::vector<cv::Mat> ch;
  cv::split(balanced(bgr, p), ch);
  return cv::min(cv::min(ch[0], ch[1]), ch[2]);
}

cv::Mat chroma_distance(const Colours& c, const Paper& p) {
  cv::Mat d;
  cv::Mat shifted = c.chroma - cv::Scalar(p.chroma[0], p.chroma[1]);
  std::vector<cv::Mat> ab;
  cv::split(shifted, ab);
  d = cv::abs(ab[0]) + cv::abs(ab[1]);
  return d;
}

struct Region {
  cv::Mat mask;          // 255 on the sheet
  bool background = false;  // some of the picture is surely not the sheet
};

Region sheet_region(const cv::Mat& small, const Colours& c, const Paper& p) {
  const cv::Mat cd = chroma_distance(c, p);
  const float kChroma = 0.05f;
  // On a coloured desk (wood, cloth, kraft) colour alone tells the sheet, so
  // that paper in a shadow still counts; on a grey one brightness must too.
  cv::Mat ring(small.size(), CV_8U, cv::Scalar(255));
  ring(cv::Rect(3, 3, small.cols - 6, small.rows - 6)).setTo(0);
  const cv::Mat ring_coloured = ring & (cd > 2.5f * kChroma);
  const bool coloured = cv::countNonZero(ring_coloured) > 0.7 * cv::countNonZero(ring);
  cv::Mat paper_like = (c.lum >= (coloured ? 0.45f : 0.8f) * p.lum) & (cd < kChroma);
  const cv::Mat k5 = cv::getStructuringElement(cv::MORPH_ELLIPSE, {5, 5});
  cv::Mat sure_paper;
  // Closed first: lines of print would cut the sheet into bands.
  cv::morphologyEx(paper_like, sure_paper, cv::MORPH_CLOSE, k5);
  cv::morphologyEx(sure_paper, sure_paper, cv::MORPH_OPEN, k5);
  // The sheet is the largest bright part.
  cv::Mat labels, stats, centroids;
  const int n = cv::connectedComponentsWithStats(sure_paper, labels, stats, centroids, 4);
  int best = 0, best_area = 0;
  for (int i = 1; i < n; ++i)
    if (stats.at<int>(i, cv::CC_STAT_AREA) > best_area) best_area = stats.at<int>(i, cv::CC_STAT_AREA), best = i;
  Region r;
  if (best == 0) return r;
  sure_paper = labels == best;
  cv::erode(sure_paper, sure_paper, k5);

  cv::Mat sure_bg = cd > 2.5f * kChroma;
  cv::morphologyEx(sure_bg, sure_bg, cv::MORPH_OPEN, k5);
  sure_bg |= ring & ~paper_like;
  cv::Mat near_paper;
  cv::dilate(sure_paper, near_paper, k5, {-1, -1}, 2);
  sure_bg &= ~near_paper;
  if (cv::countNonZero(sure_bg) < static_cast<int>(small.total() / 400)) {
    r.mask = cv::Mat(small.size(), CV_8U, cv::Scalar(255));
    return r;
  }
  r.background = true;
  cv::Mat markers(small.size(), CV_32S, cv::Scalar(0));
  markers.setTo(1, sure_bg);
  markers.setTo(2, sure_paper);
  cv::watershed(small, markers);
  r.mask = markers == 2;
  // Watershed lines between the regions belong to neither; give them to the sheet.
  r.mask |= (markers == -1) & ~ring;
  return r;
}

struct Line {
  cv::Point2f p, d;  // a point and the unit direction
};

bool plausible(const Quad& q, cv::Size size, float slack = 0.02f);

bool intersect(const Line& a, const Line& b, cv::Point2f& out) {
  const double den = static_cast<double>(a.d.x) * b.d.y - static_cast<double>(a.d.y) * b.d.x;
  if (std::abs(den) < 1e-6) return false;
  const cv::Point2f w = b.p - a.p;
  const double t = (static_cast<double>(w.x) * b.d.y - static_cast<double>(w.y) * b.d.x) / den;
  out = a.p + a.d * static_cast<float>(t);
  return true;
}

// Each side of the quadrilateral refitted to the region's outline along it,
// so that a corner the hull cut off or rounded comes back. Where the sheet
// runs to the picture's edge, that edge is its side.
void fit_outline(const std::vector<cv::Point>& outline, Quad& q) {
  const double diag = std::hypot(dist(q[0], q[2]), dist(q[1], q[3])) / 1.41421356;
  std::array<Line, 4> lines;
  for (int s = 0; s < 4; ++s) {
    const cv::Point2f a = q[s], b = q[(s + 1) % 4];
    const float len = static_cast<float>(dist(a, b));
    const cv::Point2f u = (b - a) * (1.f / len);
    lines[s] = {a, u};
    std::vector<cv::Point2f> near;
    for (const cv::Point& p : outline) {
      const cv::Point2f v = cv::Point2f(p) - a;
      const float t = v.dot(u) / len, off = std::abs(v.x * u.y - v.y * u.x);
      if (t > 0.08f && t < 0.92f && off < 0.05 * diag) near.push_back(cv::Point2f(p));
    }
    if (near.size() < 12) continue;
    cv::Vec4f l;
    cv::fitLine(near, l, cv::DIST_HUBER, 0, 0.01, 0.01);
    lines[s] = {cv::Point2f(l[2], l[3]), cv::Point2f(l[0], l[1])};
  }
  Quad out;
  for (int i = 0; i < 4; ++i)
    if (!intersect(lines[(i + 3) % 4], lines[i], out[i]) || dist(out[i], q[i]) > 0.15 * diag) return;
  q = out;
}

// Largest quadrilateral on the region's convex hull, refitted to its outline.
bool hull_quad(const cv::Mat& mask, Quad& q) {
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_SIMPLE);
  if (contours.empty()) return false;
  const auto& big = *std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
    return cv::contourArea(a) < cv::contourArea(b);
  });
  std::vector<cv::Point> hull;
  cv::convexHull(big, hull);
  if (hull.size() < 4) return false;
  const double perimeter = cv::arcLength(hull, true);
  std::vector<cv::Point> poly;
  cv::approxPolyDP(hull, poly, 0.02 * perimeter, true);
  if (poly.size() < 4) return false;
  const int n = static_cast<int>(poly.size());
  bool done = false;
  if (n > 4) {
    // A corner cut off (a shadow, the picture's edge) leaves a short side
    // more: the sheet's sides are the four longest, their crossings its corners.
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    auto len = [&](int i) { return cv::norm(poly[static_cast<size_t>((i + 1) % n)] - poly[static_cast<size_t>(i)]); };
    std::sort(order.begin(), order.end(), [&](int a, int b) { return len(a) > len(b); });
    std::array<int, 4> sides = {order[0], order[1], order[2], order[3]};
    std::sort(sides.begin(), sides.end());
    std::array<Line, 4> lines;
    for (int k = 0; k < 4; ++k) {
      const cv::Point2f a(poly[static_cast<size_t>(sides[k])]), b(poly[static_cast<size_t>((sides[k] + 1) % n)]);
      lines[k] = {a, (b - a) * (1.f / static_cast<float>(dist(a, b)))};
    }
    Quad t;
    done = true;
    for (int k = 0; k < 4 && done; ++k) done = intersect(lines[(k + 3) % 4], lines[k], t[k]);
    if (done) {
      const float reach = static_cast<float>(perimeter) * 0.1f;
      for (const auto& c : t)
        if (c.x < -reach || c.y < -reach || c.x > mask.cols + reach || c.y > mask.rows + reach) done = false;
    }
    if (done && plausible(t, cv::Size(mask.cols, mask.rows))) q = t;
    else done = false;
  }
  if (!done) {
    double best = -1;
    std::array<int, 4> pick{};
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b)
        for (int c = b + 1; c < n; ++c)
          for (int d = c + 1; d < n; ++d) {
            const Quad t = {cv::Point2f(poly[a]), cv::Point2f(poly[b]), cv::Point2f(poly[c]), cv::Point2f(poly[d])};
            const double area = std::abs(quad_area(t));
            if (area > best) best = area, pick = {a, b, c, d};
          }
    for (int i = 0; i < 4; ++i) q[i] = cv::Point2f(poly[pick[i]]);
  }
  std::vector<cv::Point> outline;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  for (const auto& c : contours)
    if (c.size() > outline.size()) outline = c;
  fit_outline(outline, q);
  return true;
}

// ---------------------------------------------------------------- edges

float sample(const cv::Mat& grey, float x, float y) {
  x = std::clamp(x, 0.f, static_cast<float>(grey.cols - 1) - 0.001f);
  y = std::clamp(y, 0.f, static_cast<float>(grey.rows - 1) - 0.001f);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const float fx = x - x0, fy = y - y0;
  const uchar* r0 = grey.ptr<uchar>(y0);
  const uchar* r1 = grey.ptr<uchar>(std::min(y0 + 1, grey.rows - 1));
  const int x1 = std::min(x0 + 1, grey.cols - 1);
  return (1 - fy) * ((1 - fx) * r0[x0] + fx * r0[x1]) + fy * ((1 - fx) * r1[x0] + fx * r1[x1]);
}

// Both ends of a side within `m` pixels of the same edge of the picture.
bool along_border(cv::Point2f a, cv::Point2f b, cv::Size size, float m = 3) {
  const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
  return (a.x < m && b.x < m) || (a.y < m && b.y < m) || (a.x > W - 1 - m && b.x > W - 1 - m) ||
         (a.y > H - 1 - m && b.y > H - 1 - m);
}

// Moves every side of the quadrilateral onto the sheet's edge in `grey`:
// across each side, the place within `reach` pixels where the paper just
// inside is brightest against the desk just outside. Windows of `span`
// pixels on either side keep a printed line near the edge (the header's
// frame) from passing for it. Sides without such an edge (the sheet runs off
// the picture) stay.
int refine_sides(const cv::Mat& grey, Quad& q, float reach, float span) {
  const cv::Point2f centre = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
  std::array<Line, 4> lines;
  int found = 0;
  const int steps = static_cast<int>(std::ceil(reach));
  const int w = std::max(2, static_cast<int>(std::lround(span)));
  std::vector<float> prof(static_cast<size_t>(2 * (steps + w) + 1)), acc(prof.size() + 1), acc2(prof.size() + 1);
  for (int s = 0; s < 4; ++s) {
    const cv::Point2f a = q[s], b = q[(s + 1) % 4];
    const float len = static_cast<float>(dist(a, b));
    cv::Point2f u = (b - a) * (1.f / len);
    cv::Point2f nrm(u.y, -u.x);
    if (nrm.dot((a + b) * 0.5f - centre) < 0) nrm = -nrm;  // outwards
    std::vector<cv::Point2f> pts;
    constexpr int kSamples = 40;
    lines[s] = {a, u};
    if (along_border(a, b, grey.size())) continue;  // the sheet runs off the picture there
    for (int i = 0; i < kSamples; ++i) {
      const float t = 0.06f + 0.88f * (i + 0.5f) / kSamples;
      const cv::Point2f p = a + (b - a) * t;
      for (int k = -steps - w; k <= steps + w; ++k) {
        float v = 0;
        for (int j = -2; j <= 2; ++j) {
          const cv::Point2f s2 = p + nrm * static_cast<float>(k) + u * (1.5f * j);
          v += sample(grey, s2.x, s2.y);
        }
        prof[static_cast<size_t>(k + steps + w)] = v / 5;
      }
      acc[0] = acc2[0] = 0;
      for (size_t i2 = 0; i2 < prof.size(); ++i2) {
        acc[i2 + 1] = acc[i2] + prof[i2];
        acc2[i2 + 1] = acc2[i2] + prof[i2] * prof[i2];
      }
      // Mean and spread of the profile over [lo, hi).
      const auto stats = [&](int lo, int hi, float& mean, float& sd) {
        lo = std::max(lo, 0);
        hi = std::min(hi, static_cast<int>(prof.size()));
        const float n = static_cast<float>(std::max(1, hi - lo));
        mean = (acc[static_cast<size_t>(hi)] - acc[static_cast<size_t>(lo)]) / n;
        sd = std::sqrt(std::max(0.f, (acc2[static_cast<size_t>(hi)] - acc2[static_cast<size_t>(lo)]) / n - mean * mean));
      };
      // Edge between pixels k and k + 1 of the profile (k from -steps).
      float best = 0;
      int at = 0;
      std::vector<float> score(static_cast<size_t>(2 * steps + 1));
      for (int k = -steps; k <= steps; ++k) {
        const int i2 = k + steps + w;  // index of pixel k
        float inside, outside, sd_in, sd_out;
        stats(i2 + 1 - w, i2 + 1, inside, sd_in);
        stats(i2 + 1, i2 + 1 + w, outside, sd_out);
        // Blank margin inside, plain desk outside: print on either side is no edge.
        const float sc = inside - outside - 0.5f * (sd_in + sd_out);
        score[static_cast<size_t>(k + steps)] = sc;
        if (sc > best) best = sc, at = k;
      }
      if (best < 10) continue;
      float sub = 0.5f;
      if (at > -steps && at < steps) {
        const float l = score[static_cast<size_t>(at + steps - 1)], c = score[static_cast<size_t>(at + steps)],
                    r = score[static_cast<size_t>(at + steps + 1)];
        const float den = l - 2 * c + r;
        if (den < 0) sub += std::clamp(0.5f * (l - r) / den, -0.5f, 0.5f);
      }
      const cv::Point2f e = p + nrm * (static_cast<float>(at) + sub);
      if (e.x < 1 || e.y < 1 || e.x > grey.cols - 2 || e.y > grey.rows - 2) continue;
      pts.push_back(e);
    }
    lines[s] = {a, u};
    if (pts.size() < kSamples * 4 / 10) continue;
    // A robust line through the edge points; then once more without the far ones.
    cv::Vec4f l;
    cv::fitLine(pts, l, cv::DIST_HUBER, 0, 0.01, 0.01);
    std::vector<cv::Point2f> keep;
    for (const auto& pt : pts) {
      const float off = std::abs((pt.x - l[2]) * l[1] - (pt.y - l[3]) * l[0]);
      if (off < std::max(1.5f, reach * 0.15f)) keep.push_back(pt);
    }
    if (keep.size() < kSamples * 3 / 10) continue;
    cv::fitLine(keep, l, cv::DIST_L2, 0, 0.01, 0.01);
    lines[s] = {cv::Point2f(l[2], l[3]), cv::Point2f(l[0], l[1])};
    ++found;
  }
  Quad out;
  for (int i = 0; i < 4; ++i)
    if (!intersect(lines[(i + 3) % 4], lines[i], out[i]) || dist(out[i], q[i]) > 3 * reach) return 0;
  q = out;
  return found;
}

// Convex, not too skewed, the shape a page may take in a photo.
bool plausible(const Quad& q, cv::Size size, float slack) {
  const double area = quad_area(q);
  if (std::abs(area) < 0.12 * size.area()) return false;
  // The whole sheet is in the picture: its corners too, give or take.
  const float mx = slack * size.width, my = slack * size.height;
  for (const auto& c : q)
    if (c.x < -mx || c.y < -my || c.x > size.width + mx || c.y > size.height + my) return false;
  for (int i = 0; i < 4; ++i) {
    const double c = cross(q[i], q[(i + 1) % 4], q[(i + 2) % 4]);
    if ((c > 0) != (area > 0)) return false;
    const cv::Point2f u = q[(i + 3) % 4] - q[i], v = q[(i + 1) % 4] - q[i];
    const double cosv = u.dot(v) / (std::hypot(u.x, u.y) * std::hypot(v.x, v.y));
    if (std::abs(cosv) > 0.64) return false;  // beyond 90 +- 50 degrees
  }
  const double s01 = dist(q[0], q[1]) + dist(q[2], q[3]), s12 = dist(q[1], q[2]) + dist(q[3], q[0]);
  const double ratio = std::max(s01, s12) / std::max(1e-6, std::min(s01, s12));
  return ratio < 2.2;
}

// Clockwise on screen (y down) from any corner.
Quad clockwise(Quad q);
Quad completed(const cv::Mat& grey, const Quad& q);

// Lengths of the quad's two pairs of opposite sides (0-1 with 3-2, 1-2 with 0-3), halved.
std::pair<double, double> side_pairs(const Quad& q) {
  return {(dist(q[0], q[1]) + dist(q[3], q[2])) / 2, (dist(q[1], q[2]) + dist(q[0], q[3])) / 2};
}

// A camera frame shows the page held under the lens, its top towards the
// frame's right (or left) edge, looked at squarely: its height along the
// frame's width, about A4's proportions, and much of the frame. A quad
// across the frame or squat is a part of the page (a line of print taken
// for an edge).
bool camera_shape(const Quad& q, cv::Size size) {
  const auto [a, b] = side_pairs(q);
  const cv::Point2f along = a >= b ? (q[1] - q[0]) + (q[2] - q[3]) : (q[2] - q[1]) + (q[3] - q[0]);
  if (std::abs(along.x) < std::abs(along.y)) return false;
  const double ratio = std::max(a, b) / std::max(1e-6, std::min(a, b));
  if (ratio < 1.25 || ratio > 1.65 || std::abs(quad_area(q)) < 0.3 * size.area()) return false;
  // Opposite sides about as long: a page seen nearly square on.
  const auto alike = [](double u, double v) { return std::abs(u - v) <= 0.12 * std::max(u, v); };
  return alike(dist(q[0], q[1]), dist(q[3], q[2])) && alike(dist(q[1], q[2]), dist(q[0], q[3]));
}

// How far a camera frame's page may run off the frame, as a share of its
// size: a page filling the frame's width overruns it when held askew.
constexpr float kCameraSlack = 0.05f;

// ---------------------------------------------------------------- the sheet's edges

// Share of a side where the picture is brighter just inside the quadrilateral
// than just outside: the paper against the desk. Multiplicative shadows keep
// that step, print near the edge rarely makes one along a whole side.
double side_support(const cv::Mat& grey, cv::Point2f a, cv::Point2f b, cv::Point2f centre) {
  const cv::Point2f d = b - a;
  const float len = static_cast<float>(std::hypot(d.x, d.y));
  if (len < 1) return 0;
  const cv::Point2f u = d * (1.f / len);
  cv::Point2f n(u.y, -u.x);
  if (n.dot((a + b) * 0.5f - centre) < 0) n = -n;
  constexpr int kSamples = 24;
  int good = 0;
  for (int i = 0; i < kSamples; ++i) {
    const cv::Point2f p = a + d * (0.08f + 0.84f * (i + 0.5f) / kSamples);
    const cv::Point2f o = p + n * 3.f, in = p - n * 3.f;
    if (o.x < 0 || o.y < 0 || o.x > grey.cols - 1 || o.y > grey.rows - 1) {
      ++good;  // the sheet may run to the picture's edge
      continue;
    }
    const float inside = sample(grey, in.x, in.y) + sample(grey, p.x - n.x * 1.5f, p.y - n.y * 1.5f);
    const float outside = sample(grey, o.x, o.y) + sample(grey, p.x + n.x * 1.5f, p.y + n.y * 1.5f);
    good += inside - outside > std::max(8.f, 0.06f * inside);
  }
  return static_cast<double>(good) / kSamples;
}

// Worst and mean support of the four sides.
std::pair<double, double> quad_support(const cv::Mat& grey, const Quad& q) {
  const cv::Point2f centre = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
  double worst = 1, sum = 0;
  for (int k = 0; k < 4; ++k) {
    // The sheet running off the picture there: no edge to see.
    const double v = along_border(q[k], q[(k + 1) % 4], grey.size(), 2) ? 1 : side_support(grey, q[k], q[(k + 1) % 4], centre);
    worst = std::min(worst, v);
    sum += v;
  }
  return {worst, sum / 4};
}

// The picture's strongest straight lines (Hough, polar form), up to ten
// roughly along the picture's height (group 0) and ten across (group 1),
// the strongest first (the accumulator's order), near-copies dropped.
using LineGroups = std::array<std::vector<cv::Vec2f>, 2>;
LineGroups straight_lines(const cv::Mat& grey) {
  cv::Mat edges;
  cv::Canny(grey, edges, 20, 50);
  std::vector<cv::Vec2f> lines;
  const int shorter = std::min(grey.cols, grey.rows);
  cv::HoughLines(edges, lines, 1, CV_PI / 180, std::max(20, shorter / 6));
  LineGroups group;
  for (const auto& l : lines) {
    const int g = std::abs(std::cos(l[1])) >= 0.7071f ? 0 : 1;
    if (group[static_cast<size_t>(g)].size() >= 10) continue;
    bool near = false;
    for (const auto& m : group[static_cast<size_t>(g)]) {
      float dt = std::abs(l[1] - m[1]), dr = std::abs(l[0] - m[0]);
      if (dt > CV_PI / 2) dt = static_cast<float>(CV_PI) - dt, dr = std::abs(l[0] + m[0]);
      near |= dt < 0.06f && dr < 4;
    }
    if (!near) group[static_cast<size_t>(g)].push_back(l);
  }
  return group;
}

// The sheet from its edges alone (a desk about as light as the paper, a
// shadow across the sheet): of the straight lines `seen` in `grey`, two
// roughly across and two roughly along, the quadrilateral of A4's shape
// whose sides are best borne out by a paper-to-desk step. `frame_sides`
// (camera frames): a page may run off the frame, where no edge shows, so
// the frame's own sides stand in for one of the sheet's.
bool edge_quad(const cv::Mat& grey, const LineGroups& seen, Quad& best_q, bool video, bool frame_sides = false) {
  LineGroups group = seen;
  if (frame_sides) {
    const float w = static_cast<float>(grey.cols - 1), h = static_cast<float>(grey.rows - 1);
    group[0].push_back({0.f, 0.f});
    group[0].push_back({w, 0.f});
    group[1].push_back({0.f, static_cast<float>(CV_PI / 2)});
    group[1].push_back({h, static_cast<float>(CV_PI / 2)});
  }
  const auto to_line = [](const cv::Vec2f& l) {
    const float c = std::cos(l[1]), s = std::sin(l[1]);
    return Line{cv::Point2f(c * l[0], s * l[0]), cv::Point2f(-s, c)};
  };
  bool any = false;
  double best_score = 0;
  const cv::Size size(grey.cols, grey.rows);
  for (size_t a = 0; a < group[0].size(); ++a)
    for (size_t b = a + 1; b < group[0].size(); ++b)
      for (size_t c = 0; c < group[1].size(); ++c)
        for (size_t d = c + 1; d < group[1].size(); ++d) {
          // At most one side on the frame's edge: the rest must be seen.
          if ((a >= seen[0].size()) + (b >= seen[0].size()) + (c >= seen[1].size()) + (d >= seen[1].size()) > 1)
            continue;
          const Line v1 = to_line(group[0][a]), v2 = to_line(group[0][b]), h1 = to_line(group[1][c]),
                     h2 = to_line(group[1][d]);
          Quad q;
          if (!intersect(v1, h1, q[0]) || !intersect(h1, v2, q[1]) || !intersect(v2, h2, q[2]) ||
              !intersect(h2, v1, q[3]))
            continue;
          q = clockwise(q);
          if (video) q = completed(grey, q);
          if (video ? !plausible(q, size, kCameraSlack) || !camera_shape(q, size) : !plausible(q, size)) continue;
          const double s01 = dist(q[0], q[1]) + dist(q[2], q[3]), s12 = dist(q[1], q[2]) + dist(q[3], q[0]);
          const double ratio = std::max(s01, s12) / std::min(s01, s12);
          if (ratio < 1.12 || ratio > 1.85) continue;  // A4 (1.41) under perspective
          const auto [worst, mean] = quad_support(grey, q);
          if (worst < 0.6 || mean < 0.75) continue;
          // The largest borne out: a line of print inside the sheet makes a smaller one.
          const double score = std::abs(quad_area(q)) / size.area() + 0.3 * mean;
          if (score > best_score) best_score = score, best_q = q, any = true;
        }
  return any;
}

Quad clockwise(Quad q) {
  if (quad_area(q) < 0) std::swap(q[1], q[3]);
  return q;
}

// A camera frame's page cut short across its height: its top (or bottom)
// ran off the frame, where no edge shows, and a line of print passed for
// it. The short side with the weaker paper-to-desk step moves out along
// the long sides to A4's proportions.
Quad completed(const cv::Mat& grey, const Quad& q) {
  const auto [a, b] = side_pairs(q);
  const double width = std::min(a, b), height = std::max(a, b);
  if (height >= 1.25 * width) return q;
  // Short sides s and s + 2 (corners s, s + 1 and s + 2, s + 3).
  const int sh = a <= b ? 0 : 1;
  const cv::Point2f centre = (q[0] + q[1] + q[2] + q[3]) * 0.25f;
  const auto at = [&](int i) { return q[static_cast<size_t>(i % 4)]; };
  const double first = side_support(grey, at(sh), at(sh + 1), centre);
  const double second = side_support(grey, at(sh + 2), at(sh + 3), centre);
  const int k = first <= second ? sh : sh + 2;  // the side to move: corners k, k + 1
  const float extra = static_cast<float>(1.41421356 * width - height);
  const auto out = [&](int corner, int from) {
    const cv::Point2f d = at(corner) - at(from);
    return at(corner) + d * (extra / static_cast<float>(std::max(1.0, dist(at(corner), at(from)))));
  };
  Quad r = q;
  r[static_cast<size_t>(k % 4)] = out(k, k + 3);
  r[static_cast<size_t>((k + 1) % 4)] = out(k + 1, k + 2);
  return r;
}

// ---------------------------------------------------------------- which way up

// The answer strip as printed (tools/sheets geometry), at `ppm` pixels per mm:
// a framed row of eight boxes with its shadow along the right and bottom.
cv::Mat strip_template(double ppm, bool teacher) {
  const double fine = 8;  // drawn at 8 px/mm, then averaged down
  cv::Mat t(static_cast<int>(12 * fine), static_cast<int>(50 * fine), CV_8U, cv::Scalar(255));
  auto mm = [&](double v) { return static_cast<int>(std::lround(v * fine)); };
  const double y0 = 1.0, x0 = 1.0;  // frame (0.4, 9) - (46.8, 17) of the strip, placed at (1, 1)
  cv::rectangle(t, {mm(x0 + 0.8), mm(y0 + 0.8)}, {mm(x0 + 47.2), mm(y0 + 8.8)}, cv::Scalar(0), cv::FILLED);
  if (!teacher) cv::rectangle(t, {mm(x0 + 0.4), mm(y0)}, {mm(x0 + 46.4), mm(y0 + 8)}, cv::Scalar(255), cv::FILLED);
  cv::rectangle(t, {mm(x0), mm(y0)}, {mm(x0 + 46.4), mm(y0 + 8)}, cv::Scalar(0), mm(0.7));
  for (int k = 0; k < 8; ++k) {
    const double bx = x0 + 5.8 * k + 0.9;
    if (teacher) cv::rectangle(t, {mm(bx), mm(y0 + 3.4)}, {mm(bx + 4), mm(y0 + 7.4)}, cv::Scalar(255), cv::FILLED);
    cv::rectangle(t, {mm(bx), mm(y0 + 3.4)}, {mm(bx + 4), mm(y0 + 7.4)}, cv::Scalar(0), mm(0.35));
    cv::circle(t, {mm(bx + 2), mm(y0 + 2)}, mm(0.6), cv::Scalar(teacher ? 255 : 0), cv::FILLED);
  }
  cv::Mat out;
  cv::resize(t, out, cv::Size(), ppm / fine, ppm / fine, cv::INTER_AREA);
  return out;
}

constexpr double kOrientPpm = 1.25;  // pixels per mm of the page the orientation is judged on

// The header block of a first page (76 x 22 mm): the code grid on the left,
// the subject's letter white in a black box on the right, all framed.
cv::Mat header_template(double ppm) {
  const double fine = 8;
  cv::Mat t(static_cast<int>(26 * fine), static_cast<int>(80 * fine), CV_8U, cv::Scalar(255));
  auto mm = [&](double v) { return static_cast<int>(std::lround(v * fine)); };
  const double x0 = 2, y0 = 2;
  cv::rectangle(t, {mm(x0), mm(y0)}, {mm(x0 + 76), mm(y0 + 22)}, cv::Scalar(0), mm(0.8));
  cv::rectangle(t, {mm(x0 + 47), mm(y0 + 3)}, {mm(x0 + 73), mm(y0 + 19)}, cv::Scalar(0), cv::FILLED);
  cv::rectangle(t, {mm(x0 + 55), mm(y0 + 6)}, {mm(x0 + 65), mm(y0 + 16)}, cv::Scalar(140), cv::FILLED);
  for (int row = 0; row < 2; ++row)
    for (int d = 0; d < 10; ++d) {
      const double bx = x0 + 2.4 + 4.1 * d + 0.4, by = y0 + (row == 0 ? 5.0 : 13.0);
      cv::rectangle(t, {mm(bx), mm(by)}, {mm(bx + 3.3), mm(by + 3.3)}, cv::Scalar(0), mm(0.3));
    }
  cv::Mat out;
  cv::resize(t, out, cv::Size(), ppm / fine, ppm / fine, cv::INTER_AREA);
  return out;
}

const std::array<cv::Mat, 1>& strip_templates() {
  static const std::array<cv::Mat, 1> t = {strip_template(kOrientPpm, false)};
  return t;
}

double best_match(const cv::Mat& region, const cv::Mat& t) {
  if (region.cols < t.cols || region.rows < t.rows) return 0;
  cv::Mat r;
  cv::matchTemplate(region, t, r, cv::TM_CCOEFF_NORMED);
  double mx = 0;
  cv::minMaxLoc(r, nullptr, &mx);
  return mx;
}

// How much an upright candidate looks like a page the right way up: answer
// strips in the right column, the header block at the top left.
double strip_score(const cv::Mat& upright) {
  static const cv::Mat header = header_template(kOrientPpm);
  const auto mm = [](double v) { return static_cast<int>(v * kOrientPpm); };
  const double head = best_match(upright(cv::Rect(mm(8), 0, mm(110), mm(55))), header);
  const int x0 = static_cast<int>(125 * kOrientPpm);
  const cv::Mat column = upright(cv::Rect(x0, 0, upright.cols - x0, upright.rows));
  double best = 0;
  for (const cv::Mat& t : strip_templates()) best = std::max(best, best_match(column, t));
  return std::max(best, head);
}

cv::Mat homography_to(const Quad& upright, cv::Size out, double margin = 0.5) {
  const float w = static_cast<float>(out.width), h = static_cast<float>(out.height), m = static_cast<float>(margin);
  const cv::Point2f dst[4] = {{-m, -m}, {w - m, -m}, {w - m, h - m}, {-m, h - m}};
  return cv::getPerspectiveTransform(upright.data(), dst);
}

// Corners starting at the page's top-left, for `start` 0..3 of a clockwise quad.
Quad from(const Quad& q, int start) {
  Quad r;
  for (int i = 0; i < 4; ++i) r[i] = q[(start + i) % 4];
  return r;
}

// Chooses which corner of the clockwise quad is the page's top-left: the
// long sides are the page's height; of the two ways up that leaves, the one
// with the answer strips in the right column.
// The corner of the clockwise quad its long sides make the top-left of one
// of the two ways up (the other is two corners on), and strip_score of the
// page either way up.
struct WaysUp {
  int first;
  double score, score_turned;
};

WaysUp ways_up(const cv::Mat& grey, const Quad& q) {
  const double s01 = dist(q[0], q[1]) + dist(q[2], q[3]), s12 = dist(q[1], q[2]) + dist(q[3], q[0]);
  const int first = s01 <= s12 ? 0 : 1;  // side first -> first+1 is a short side: the top
  const cv::Size size(static_cast<int>(kPageWmm * kOrientPpm), static_cast<int>(kPageHmm * kOrientPpm));
  cv::Mat up, down;
  cv::warpPerspective(grey, up, homography_to(from(q, first), size), size, cv::INTER_AREA, cv::BORDER_REPLICATE);
  cv::rotate(up, down, cv::ROTATE_180);
  return {first, strip_score(up), strip_score(down)};
}

// How much the picture inside the quad looks like a page of ours, either way up.
double page_score(const cv::Mat& grey, const Quad& q) {
  const WaysUp w = ways_up(grey, q);
  return std::max(w.score, w.score_turned);
}

Quad upright_corners(const cv::Mat& grey, const Quad& q, bool video, bool& confident) {
  const WaysUp w = ways_up(grey, q);
  const double sa = w.score, sb = w.score_turned;
  const Quad a = from(q, w.first), b = from(q, w.first + 2);
  const auto up_vec = [video](const Quad& c) {
    const cv::Point2f v = (c[0] + c[1]) * 0.5f - (c[2] + c[3]) * 0.5f;
    return video ? v.x : -v.y;
  };
  // The way up nearest the picture's own (for a camera frame, the page top
  // to the right), unless the page says otherwise. A camera frame is turned
  // against its own way only on clear evidence: a header's code grid upside
  // down in the right column passes for a pale answer strip.
  const bool a_own = up_vec(a) >= up_vec(b);
  const double margin = video && (sa >= sb) != a_own ? 0.2 : 0.08;
  confident = std::max(sa, sb) > 0.35 && std::abs(sa - sb) > margin;
  if (confident) return sa >= sb ? a : b;
  return a_own ? a : b;
}

int quarter_turns_of(const Quad& upright) {
  // The page's top points up: 0; to the right: one counter-clockwise turn upright it.
  const cv::Point2f top = (upright[0] + upright[1]) * 0.5f - (upright[2] + upright[3]) * 0.5f;
  const double angle = std::atan2(-top.y, top.x);  // 90 degrees when the top is up
  const int k = static_cast<int>(std::lround((angle - CV_PI / 2) / (CV_PI / 2)));
  return ((-k) % 4 + 4) % 4;
}

struct Framing {
  Quad corners;  // page TL, TR, BR, BL in the picture
  bool found = false;
};

Framing find_sheet(const cv::Mat& bgr, bool video) {
  Framing f;
  const float W = static_cast<float>(bgr.cols), H = static_cast<float>(bgr.rows);
  Quad whole = {cv::Point2f(0, 0), cv::Point2f(W, 0), cv::Point2f(W, H), cv::Point2f(0, H)};
  // A whole reduction factor: area averaging is then a plain box sum.
  const int factor = std::max(1, static_cast<int>(std::lround(static_cast<double>(std::max(bgr.cols, bgr.rows)) / kSearchSide)));
  cv::Mat small;
  if (bgr.cols / factor >= 32 && bgr.rows / factor >= 32)  // else too thin a picture to hold a sheet
    cv::resize(bgr(cv::Rect(0, 0, bgr.cols / factor * factor, bgr.rows / factor * factor)), small,
               cv::Size(bgr.cols / factor, bgr.rows / factor), 0, 0, cv::INTER_AREA);
  const double s = 1.0 / factor;
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  Quad q = whole;
  bool found = false;
  if (!small.empty()) {
    cv::GaussianBlur(small, small, {3, 3}, 0);
    const Colours c = colours(small);
    const Paper p = paper_colour(small, c);
    const bool neutral = std::abs(p.chroma[0]) < 0.08f && std::abs(p.chroma[1]) < 0.14f;
    Region r = neutral && p.lum > 60 ? sheet_region(small, c, p) : Region{};
    // Camera frames only: they show the desk round the page in whatever
    // light the room gives, while a photo is mostly the page already, and a
    // shadow across it stands out more against the paper's colour than the
    // page's own edge does.
    if (video && (!neutral || p.lum <= 60) && p.lum > 12) {
      // A colour cast or a dim room: the colour region in the frame balanced on the paper.
      const cv::Mat b = balanced(small, p);
      const Colours cb = colours(b);
      r = sheet_region(b, cb, paper_colour(b, cb));
    }
    Quad sq;
    const bool scan = !r.mask.empty() && !r.background;
    bool have = !r.mask.empty() && r.background && hull_quad(r.mask, sq);
    // Paper to the picture's edges (a scan, a PDF page): the picture is the
    // sheet, if it is bright and carries print.
    const bool scanned = scan && p.lum > 140 &&
                         cv::countNonZero(c.lum < 0.6f * p.lum) > static_cast<int>(small.total() / 300);
    // A frame's edges and their support are looked for against the paper's own colour.
    const cv::Mat edges_full = video ? paper_contrast(bgr, p) : grey;
    // A quadrilateral of `small` moved onto the sheet's edges in the picture.
    const auto settle = [&](Quad sq) {
      for (auto& pt : sq) pt = cv::Point2f(static_cast<float>((pt.x + 0.5) / s), static_cast<float>((pt.y + 0.5) / s));
      sq = clockwise(sq);
      const float diag = static_cast<float>(std::hypot(dist(sq[0], sq[2]), dist(sq[1], sq[3]))) / 1.41421356f;
      Quad refined = sq;
      const float span = std::clamp(0.012f * diag, 4.f, 20.f);
      const int sides = refine_sides(edges_full, refined, std::max(6.f, 0.025f * diag), span);
      // A side along the picture's edge has no edge to find: the sheet runs there.
      int on_border = 0;
      // (within about a pixel of the copy the sheet was found in)
      const float m = std::max(3.f, 1.5f / static_cast<float>(s));
      for (int k = 0; k < 4; ++k) on_border += along_border(refined[k], refined[(k + 1) % 4], bgr.size(), m);
      if (sides + on_border >= 2) {
        Quad again = refined;
        if (refine_sides(edges_full, again, std::max(3.f, 0.008f * diag), span) >= 2) refined = again;
      }
      const auto fits = [&](const Quad& c) {
        return video ? plausible(c, bgr.size(), kCameraSlack) && camera_shape(c, bgr.size()) : plausible(c, bgr.size());
      };
      if (video) refined = completed(edges_full, clockwise(refined));
      if (sides + on_border >= 3 && fits(refined)) {
        q = clockwise(refined);
        return true;
      }
      if (sides + on_border >= 3 && fits(sq)) {
        q = sq;  // the refinement lost its way: the outline's own corners
        return true;
      }
      return false;
    };
    // The channel both edge searches read; a scan or a PDF page (scanned, not
    // video) needs none.
    cv::Mat gs;
    if (video) gs = paper_contrast(small, p);
    else if (!scanned) cv::cvtColor(small, gs, cv::COLOR_BGR2GRAY);
    Quad eq;
    if (!scanned) {
      // The colour's outline against the picture's straight edges: a shadow
      // or a desk as light as the paper misleads the first, not the second.
      // The edges' quadrilateral serves where the colour's has a side on no
      // edge (it ran along a shadow or a desk's pattern) or came to nothing.
      if (have) {
        sq = clockwise(sq);
        have = quad_support(gs, sq).first >= 0.5;
      }
      found = have && settle(sq);
      if (!found) {
        const LineGroups lines = straight_lines(gs);
        if (edge_quad(gs, lines, eq, video)) found = settle(eq);
        // Then with the frame's sides, for a page running off the frame.
        if (!found && video && edge_quad(gs, lines, eq, video, true)) found = settle(eq);
      }
    } else {
      found = true;
      // A camera frame all paper-coloured may be a page on a desk as light
      // as the paper (a white table): its edges tell, if all four show;
      // else the whole frame is the page.
      if (video && edge_quad(gs, straight_lines(gs), eq, video)) settle(eq);
    }
  }
  if (found && !video && q != whole) {
    // A photo cropped to the page with a hand's shadow across it: the
    // shadow's edge passes for the sheet's, and the page would be cut. The
    // whole picture wins when it looks much more like a page. (On photos of
    // pages on desks the whole picture scored at least 0.045 below the
    // sheet; on cropped pages cut so, 0.19 and more above the cut.)
    Quad edges = whole;
    for (auto& pt : edges) pt -= cv::Point2f(0.5f, 0.5f);
    if (page_score(grey, edges) > page_score(grey, q) + 0.1) q = whole;
  }
  // Corners are pixel edges: the whole picture spans -0.5 .. W - 0.5.
  if (!found || q == whole) {
    for (auto& pt : whole) pt -= cv::Point2f(0.5f, 0.5f);
    q = whole;
  }
  bool confident = false;
  const Quad up = upright_corners(grey, q, video, confident);
  // Nothing to go by: the picture as it is (a camera frame has the page top to the right).
  f.corners = found || confident ? up : video && bgr.cols > bgr.rows ? from(q, 1) : q;
  f.found = found;
  return f;
}

// The light over a camera frame's page made even: the paper brought to one
// level everywhere (a hand's shadow, a lamp's fall-off, a dim or a bright
// room), ink in proportion to it. The reader's video contrast and
// brightness act about the whole frame's mean: on an even page they whiten
// the paper and keep the ink whatever the light; on an uneven one they
// erase the bright parts' light ink and leave the shadows grey.
// The paper's level, well below white: the video arithmetic (x 2.16 about
// the page's mean) then leaves the paper grey instead of clipping it with
// the lightest marks. Measured on the second generator's webcam pages from
// 90 to 215: best about 110-150 (fewer erased smudges read as ticks, more
// codes read) against 190.
constexpr float kPaperLevel = 130;
// Part of the way only: the networks learnt on frames whose light varies,
// and a page evened out whole loses a light tick beside a dark one.
constexpr double kEvenness = 0.6;

// The paper's light around each place, per channel of an 8-bit picture: its
// brightest there, so that print, marks and the header's black box drop out.
cv::Mat paper_light(const cv::Mat& img) {
  cv::Mat small, light;
  cv::resize(img, small, cv::Size(std::max(1, img.cols / 8), std::max(1, img.rows / 8)), 0, 0, cv::INTER_AREA);
  cv::dilate(small, small, cv::getStructuringElement(cv::MORPH_RECT, {9, 9}));
  small.convertTo(small, CV_MAKETYPE(CV_32F, img.channels()));
  cv::GaussianBlur(small, small, {0, 0}, 2);
  cv::resize(small, light, img.size(), 0, 0, cv::INTER_LINEAR);
  return cv::max(light, cv::Scalar::all(24));
}

void even_light(cv::Mat& bgr) {
  cv::Mat grey;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Mat gain = kPaperLevel / paper_light(grey);
  cv::pow(gain, kEvenness, gain);
  cv::Mat f, g3;
  bgr.convertTo(f, CV_32FC3);
  cv::merge(std::vector<cv::Mat>{gain, gain, gain}, g3);
  f = f.mul(g3);
  f.convertTo(bgr, CV_8UC3);
}

// A pale coloured tick (a light green felt, a red gel) keeps little of its
// contrast in the reader's grey, which weighs green most, while an eraser
// leaves graphite, which is grey. Each channel against its own paper: where
// one darkens clearly more than the grey does, the grey takes its darkening.
constexpr float kColourMargin = 0.04f;

}  // namespace

void deepen_coloured_ink(cv::Mat& bgr) {
  if (bgr.type() != CV_8UC3 || bgr.empty()) return;
  const cv::Mat paper = paper_light(bgr);   // each channel against its own paper
  for (int y = 0; y < bgr.rows; ++y) {
    cv::Vec3b* px = bgr.ptr<cv::Vec3b>(y);
    const cv::Vec3f* pp = paper.ptr<cv::Vec3f>(y);
    for (int x = 0; x < bgr.cols; ++x) {
      const cv::Vec3b v = px[x];
      const cv::Vec3f p = pp[x];
      // The reader's grey weights (BT.601), on the page and on its paper.
      const float grey = 0.114f * v[0] + 0.587f * v[1] + 0.299f * v[2];
      const float paper_grey = 0.114f * p[0] + 0.587f * p[1] + 0.299f * p[2];
      const float darkest = std::max({1.f - v[0] / p[0], 1.f - v[1] / p[1], 1.f - v[2] / p[2]});
      const float extra = darkest - (1.f - grey / paper_grey) - kColourMargin;
      if (extra <= 0 || grey < 1) continue;
      // Every channel scaled alike: the hue stays, the grey comes out as wanted.
      const float scale = std::max(grey - extra * paper_grey, 0.f) / grey;
      for (int k = 0; k < 3; ++k) px[x][k] = cv::saturate_cast<uchar>(v[k] * scale);
    }
  }
}

namespace {

// The quad `c` of the picture warped to `size`; a picture much finer than
// the size asked is area-averaged first, so that the warp does not alias.
cv::Mat warp_quad(const cv::Mat& bgr, Quad c, cv::Size size) {
  const double side = std::max(dist(c[0], c[1]), dist(c[3], c[2])) / size.width;
  cv::Mat src = bgr;
  if (const double reduce = std::floor(side / 1.2); reduce >= 2) {
    cv::resize(bgr, src, cv::Size(), 1 / reduce, 1 / reduce, cv::INTER_AREA);
    const float fx = static_cast<float>(src.cols) / static_cast<float>(bgr.cols);
    const float fy = static_cast<float>(src.rows) / static_cast<float>(bgr.rows);
    for (auto& p : c) p = cv::Point2f((p.x + 0.5f) * fx - 0.5f, (p.y + 0.5f) * fy - 0.5f);
  }
  cv::Mat out;
  cv::warpPerspective(src, out, homography_to(c, size), size, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  return out;
}

}  // namespace

PreparedPage prepare_page(const cv::Mat& image, PageKind kind, bool framing, Light light) {
  PreparedPage out;
  const cv::Mat bgr = to_bgr(image);
  if (bgr.empty()) return out;
  const float w = static_cast<float>(bgr.cols), h = static_cast<float>(bgr.rows);
  cv::Mat unframed, framed_page;
  if (framing) {
    const Framing f = find_sheet(bgr, kind == PageKind::Video);
    out.sheet_found = f.found;
    out.corners = f.corners;
    out.quarter_turns = quarter_turns_of(f.corners);
    // Warped from a copy about the rendering's size, so that interpolation does not alias.
    const Quad& c = f.corners;
    const Quad edges = {cv::Point2f(-0.5f, -0.5f), cv::Point2f(w - 0.5f, -0.5f), cv::Point2f(w - 0.5f, h - 0.5f),
                        cv::Point2f(-0.5f, h - 0.5f)};
    bool whole = false;
    for (int k = 0; k < 4 && !whole; ++k) whole = from(edges, k) == c;
    if (whole) {
      // The picture is the sheet (a scan, a PDF page): turned and area-averaged, no warp.
      static const cv::RotateFlags turn[] = {cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
      cv::Mat src = bgr;
      if (out.quarter_turns > 0) cv::rotate(bgr, src, turn[out.quarter_turns - 1]);
      cv::resize(src, framed_page, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
      cv::resize(src, out.rendering, cv::Size(kRenderW, kRenderH), 0, 0, cv::INTER_AREA);
    } else {
      // The page the reader gets, warped straight from the picture; the
      // rendering the correction is drawn on follows from it (a second warp
      // would cost more than the reading's normalisation).
      framed_page = warp_quad(bgr, c, cv::Size(480, 640));
      cv::resize(framed_page, out.rendering, cv::Size(kRenderW, kRenderH), 0, 0, cv::INTER_LINEAR);
    }
  } else {
    unframed = bgr;
    cv::Mat& upright = unframed;
    if (kind == PageKind::Video && upright.cols > upright.rows) {
      cv::rotate(upright, upright, cv::ROTATE_90_COUNTERCLOCKWISE);
      out.quarter_turns = 1;
      out.corners = {cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h), cv::Point2f(0, 0)};
    } else {
      out.corners = {cv::Point2f(0, 0), cv::Point2f(w, 0), cv::Point2f(w, h), cv::Point2f(0, h)};
    }
    cv::resize(upright, out.rendering, cv::Size(kRenderW, kRenderH), 0, 0, cv::INTER_AREA);
  }
  // Framing off: the picture resized as it is; framing on: the framed page.
  if (kind == PageKind::Video) {
    if (framing) {
      cv::Mat even = framed_page.clone();
      if (light == Light::Evened) {  // the page read (and drawn on); `rendering` keeps the picture's light
        even_light(even);
        // Smoothed a little, as the scans' normalisation smooths theirs: the
        // networks learnt thin strokes and grid marks soft, and a sharp
        // webcam's crisp ones read as empty. 0.8, the scans' own, cost light
        // pencil ticks of held-out webcam pages; 0.6 keeps them.
        cv::GaussianBlur(even, even, cv::Size(3, 3), 0.6, 0.6);
      }
      cv::rotate(even, out.page, cv::ROTATE_90_CLOCKWISE);  // page top to the right
    } else {
      cv::Mat frame;
      cv::rotate(unframed, frame, cv::ROTATE_90_CLOCKWISE);
      cv::resize(frame, out.page, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    }
  } else {
    if (!framing) cv::resize(unframed, framed_page, cv::Size(480, 640), 0, 0, cv::INTER_AREA);
    deepen_coloured_ink(framed_page);
    cv::cvtColor(framed_page, out.page, cv::COLOR_BGR2RGB);
  }
  return out;
}

cv::Mat framed_detail(const cv::Mat& image, const PreparedPage& prepared, int scale) {
  const cv::Mat bgr = to_bgr(image);
  if (bgr.empty()) return {};
  cv::Mat out = warp_quad(bgr, prepared.corners, cv::Size(480 * scale, 640 * scale));
  cv::cvtColor(out, out, cv::COLOR_BGR2RGB);
  return out;
}

}  // namespace elvan::run

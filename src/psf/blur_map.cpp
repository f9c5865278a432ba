#include "psf/blur_map.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace sorvel::psf {

namespace {

// Fewer widths than this make no field.
constexpr int kLeastWidths = 6;
// About this many widths to a region, and at most this many regions along
// an axis: enough stretches for each region's value to be its own.
constexpr double kWidthsPerRegion = 4.0;
constexpr int kMostRegionsPerAxis = 12;
// The widths of one blur scatter by a few per cent beyond their fits'
// errors (the pixel grid, the fit's model): each width's weight has this
// floor of relative error.
constexpr double kRelativeFloor = 0.03;
// The prior's weight per region, against the data's mean weight per
// region: second differences are held this much toward 0. Faint enough
// for the tip of a blur that rises from the centre (a cone), whose
// curvature a stronger prior flattens into one sigma.
constexpr double kSmoothness = 0.1;
// First differences are held toward 0 this faintly: only regions that
// nothing else determines follow their neighbours by it.
constexpr double kFaintMembrane = 1e-4;
// Huber's threshold, in standard errors, for the reweighting rounds; then
// a width is kept within three errors or a tenth of the field there, as
// the single estimate keeps its inliers.
constexpr double kHuber = 2.0;
constexpr int kReweightings = 8;
constexpr int kRejections = 2;
constexpr double kInlierBand = 0.1;
// A region is measured where the widths' bilinear weights on it sum to
// this: about one and a half stretches at its centre.
constexpr double kLeastSupport = 1.5;
// The spread a map must show, over its middle, to vary.
constexpr double kLeastVariation = 0.15;

// A width's bilinear share of the regions around it: up to four regions
// (index, weight).
struct Shares {
    int index[4] = {0, 0, 0, 0};
    double weight[4] = {0, 0, 0, 0};
    int count = 0;
};

// The centres of `n` equal regions of [start, start + length).
std::vector<double> centres(double start, double length, int n)
{
    std::vector<double> c(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        c[static_cast<std::size_t>(i)] = start + (i + 0.5) * length / n;
    return c;
}

// The lower centre's index and the share of the upper one for `v`, clamped
// to the centres' span.
void bracket(const std::vector<double>& c, double v, int& i, double& t)
{
    const int n = static_cast<int>(c.size());
    if (n == 1 || v <= c.front()) {
        i = 0;
        t = 0.0;
        return;
    }
    if (v >= c.back()) {
        i = n - 2;
        t = 1.0;
        return;
    }
    const double step = c[1] - c[0];
    i = std::min(n - 2, static_cast<int>((v - c.front()) / step));
    t = (v - c[static_cast<std::size_t>(i)]) / step;
}

Shares sharesOf(const std::vector<double>& xs, const std::vector<double>& ys, cv::Point2d p)
{
    int i = 0, j = 0;
    double tx = 0.0, ty = 0.0;
    bracket(xs, p.x, i, tx);
    bracket(ys, p.y, j, ty);
    const int cols = static_cast<int>(xs.size());
    Shares s;
    auto add = [&](int di, int dj, double w) {
        if (w <= 0.0 || i + di >= cols || j + dj >= static_cast<int>(ys.size()))
            return;
        s.index[s.count] = (j + dj) * cols + i + di;
        s.weight[s.count] = w;
        ++s.count;
    };
    add(0, 0, (1 - tx) * (1 - ty));
    add(1, 0, tx * (1 - ty));
    add(0, 1, (1 - tx) * ty);
    add(1, 1, tx * ty);
    return s;
}

double valueAt(const Shares& s, const cv::Mat& g)
{
    double v = 0.0;
    for (int k = 0; k < s.count; ++k)
        v += s.weight[k] * g.at<double>(s.index[k]);
    return v;
}

// Adds weight * (sum_k c_k g_k)^2 to the normal matrix.
void addSquare(cv::Mat& normal, const std::vector<std::pair<int, double>>& terms, double weight)
{
    for (const auto& [a, ca] : terms)
        for (const auto& [b, cb] : terms)
            normal.at<double>(a, b) += weight * ca * cb;
}

// The prior over a cols x rows grid: second differences along both axes
// and the twist, weighted `curvature`, and first differences `membrane`.
cv::Mat priorMatrix(int cols, int rows, double curvature, double membrane)
{
    const int n = cols * rows;
    cv::Mat p = cv::Mat::zeros(n, n, CV_64FC1);
    auto at = [cols](int i, int j) { return j * cols + i; };
    for (int j = 0; j < rows; ++j)
        for (int i = 0; i < cols; ++i) {
            if (i + 2 < cols)
                addSquare(p, {{at(i, j), 1.0}, {at(i + 1, j), -2.0}, {at(i + 2, j), 1.0}}, curvature);
            if (j + 2 < rows)
                addSquare(p, {{at(i, j), 1.0}, {at(i, j + 1), -2.0}, {at(i, j + 2), 1.0}}, curvature);
            if (i + 1 < cols && j + 1 < rows)
                addSquare(p, {{at(i, j), 1.0}, {at(i + 1, j), -1.0}, {at(i, j + 1), -1.0}, {at(i + 1, j + 1), 1.0}},
                          2.0 * curvature);
            if (i + 1 < cols)
                addSquare(p, {{at(i, j), 1.0}, {at(i + 1, j), -1.0}}, membrane);
            if (j + 1 < rows)
                addSquare(p, {{at(i, j), 1.0}, {at(i, j + 1), -1.0}}, membrane);
        }
    return p;
}

struct Solution {
    cv::Mat values;   // n x 1
    cv::Mat inverse;  // of the normal matrix
    cv::Mat data;     // the data's part of it, A^T W A
};

// The field that minimises sum_i w_i (s_i - field(p_i))^2 + prior.
Solution solve(const std::vector<Shares>& shares, const std::vector<double>& s, const std::vector<double>& w,
               const cv::Mat& prior)
{
    const int n = prior.rows;
    Solution out;
    out.data = cv::Mat::zeros(n, n, CV_64FC1);
    cv::Mat right = cv::Mat::zeros(n, 1, CV_64FC1);
    for (std::size_t i = 0; i < shares.size(); ++i) {
        const Shares& sh = shares[i];
        for (int a = 0; a < sh.count; ++a) {
            right.at<double>(sh.index[a]) += w[i] * sh.weight[a] * s[i];
            for (int b = 0; b < sh.count; ++b)
                out.data.at<double>(sh.index[a], sh.index[b]) += w[i] * sh.weight[a] * sh.weight[b];
        }
    }
    const cv::Mat normal = out.data + prior;
    out.inverse = normal.inv(cv::DECOMP_CHOLESKY);
    out.values = out.inverse * right;
    return out;
}

// The weight of a width: its fit's error with the floor.
double baseWeight(const EdgeWidth& e)
{
    const double floor = kRelativeFloor * e.sigma;
    return 1.0 / (e.error * e.error + floor * floor);
}

bool isInlier(const EdgeWidth& e, double fitted)
{
    return std::abs(e.sigma - fitted) <= std::max(3.0 * e.error, kInlierBand * fitted);
}

double quantileOf(std::vector<double> v, double q)
{
    const std::size_t k = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
    return v[k];
}

// The extremes of the measured regions, their typical error, and whether
// the spread between the 10th and the 90th percentile of their values
// exceeds it (the extremes alone follow the noise of a region or two).
void summarise(BlurField& f)
{
    std::vector<double> values, errors;
    for (int j = 0; j < f.sigma.rows; ++j)
        for (int i = 0; i < f.sigma.cols; ++i) {
            if (!f.measured.at<uchar>(j, i))
                continue;
            const double v = f.sigma.at<double>(j, i);
            const cv::Point2d at(f.x[static_cast<std::size_t>(i)], f.y[static_cast<std::size_t>(j)]);
            if (values.empty() || v < f.least)
                f.least = v, f.leastAt = at;
            if (values.empty() || v > f.most)
                f.most = v, f.mostAt = at;
            values.push_back(v);
            errors.push_back(f.error.at<double>(j, i));
        }
    if (values.empty())
        return;
    f.typicalError = quantileOf(errors, 0.5);
    const double spread = quantileOf(values, 0.9) - quantileOf(values, 0.1);
    f.varies = spread > 3.0 * std::sqrt(2.0) * f.typicalError && spread > kLeastVariation * quantileOf(values, 0.5);
}

}  // namespace

BlurField fitBlurField(const std::vector<EdgeWidth>& widths, cv::Rect extent)
{
    BlurField f;
    if (static_cast<int>(widths.size()) < kLeastWidths || extent.width < 1 || extent.height < 1)
        return f;
    const double w = extent.width, h = extent.height;
    const double regions = std::max(1.0, widths.size() / kWidthsPerRegion);
    const double side = std::sqrt(w * h / regions);
    const int cols = std::clamp(static_cast<int>(std::lround(w / side)), 1, kMostRegionsPerAxis);
    const int rows = std::clamp(static_cast<int>(std::lround(h / side)), 1, kMostRegionsPerAxis);
    f.extent = extent;
    f.x = centres(extent.x, w, cols);
    f.y = centres(extent.y, h, rows);

    std::vector<Shares> shares;
    std::vector<double> s, base;
    for (const EdgeWidth& e : widths) {
        shares.push_back(sharesOf(f.x, f.y, e.centre));
        s.push_back(e.sigma);
        base.push_back(baseWeight(e));
    }
    double total = 0.0;
    for (const double b : base)
        total += b;
    const double perRegion = total / (cols * rows);
    const cv::Mat prior = priorMatrix(cols, rows, kSmoothness * perRegion, kFaintMembrane * perRegion);

    // Huber's reweighting from the plain fit, then the inliers alone.
    std::vector<double> weight = base;
    Solution fit = solve(shares, s, weight, prior);
    for (int round = 0; round < kReweightings; ++round) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            const double z = std::abs(s[i] - valueAt(shares[i], fit.values)) * std::sqrt(base[i]);
            weight[i] = base[i] * (z <= kHuber ? 1.0 : kHuber / z);
        }
        fit = solve(shares, s, weight, prior);
    }
    std::vector<char> inlier(s.size(), 1);
    for (int round = 0; round < kRejections; ++round) {
        for (std::size_t i = 0; i < s.size(); ++i) {
            inlier[i] = isInlier(widths[i], valueAt(shares[i], fit.values));
            weight[i] = inlier[i] ? base[i] : 0.0;
        }
        fit = solve(shares, s, weight, prior);
    }

    // The errors: the inverse's diagonal, scaled by the inliers' scatter
    // over their degrees of freedom.
    double chi2 = 0.0;
    int kept = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!inlier[i])
            continue;
        const double r = s[i] - valueAt(shares[i], fit.values);
        chi2 += weight[i] * r * r;
        ++kept;
        f.used.push_back(widths[i]);
    }
    const double dof = kept - cv::trace(fit.inverse * fit.data)[0];
    const double scale = chi2 / std::max(1.0, dof);
    cv::Mat support = cv::Mat::zeros(rows * cols, 1, CV_64FC1);
    for (std::size_t i = 0; i < s.size(); ++i)
        if (inlier[i])
            for (int k = 0; k < shares[i].count; ++k)
                support.at<double>(shares[i].index[k]) += shares[i].weight[k];
    f.sigma = fit.values.reshape(1, rows).clone();
    f.error.create(rows, cols, CV_64FC1);
    f.measured.create(rows, cols, CV_8UC1);
    for (int k = 0; k < rows * cols; ++k) {
        f.error.at<double>(k) = std::sqrt(std::max(0.0, fit.inverse.at<double>(k, k) * scale));
        f.measured.at<uchar>(k) = support.at<double>(k) >= kLeastSupport ? 1 : 0;
    }
    summarise(f);
    return f;
}

double fieldAt(const BlurField& f, cv::Point2d p)
{
    return valueAt(sharesOf(f.x, f.y, p), f.sigma);
}

double middleSigma(const BlurField& f)
{
    std::vector<double> v;
    for (int k = 0; k < f.sigma.rows * f.sigma.cols; ++k)
        if (f.measured.at<uchar>(k))
            v.push_back(f.sigma.at<double>(k));
    CV_Assert(!v.empty());
    return quantileOf(std::move(v), 0.5);
}

}  // namespace sorvel::psf

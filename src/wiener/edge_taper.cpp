#include "wiener/edge_taper.h"

#include <algorithm>
#include <cstdint>

#include "parallel/stripes.h"
#include "wiener/psf_placement.h"

namespace sorvel::wiener {

cv::Mat taperProfile(const std::vector<double>& profile, int length)
{
    CV_Assert(!profile.empty() && length >= 1);
    const int m = static_cast<int>(profile.size());
    // Autocorrelation at lags 0..m-1; zero beyond the PSF's extent.
    std::vector<double> r(m, 0.0);
    for (int lag = 0; lag < m; ++lag)
        for (int i = 0; i + lag < m; ++i)
            r[lag] += profile[i] * profile[i + lag];
    cv::Mat w(1, length, CV_32FC1);
    float* out = w.ptr<float>();
    for (int i = 0; i < length; ++i) {
        const int distance = std::min(i, length - 1 - i);
        const double a = distance < m && r[0] > 0.0 ? r[distance] / r[0] : 0.0;
        out[i] = static_cast<float>(1.0 - a);
    }
    return w;
}

TaperWeights taperWeights(const psf::SeparablePsf& psf, cv::Size size)
{
    const cv::Size side = psf.size();
    CV_Assert(side.width >= 1 && side.height >= 1 && side.width <= size.width &&
              side.height <= size.height);
    TaperWeights w;
    w.across = taperProfile(psf.acrossProjection(), size.width);
    w.down = taperProfile(psf.downProjection(), size.height);
    w.reach = std::max(side.width, side.height);
    return w;
}

namespace {

// The circular convolution of the input with the PSF at the pixels where
// the taper's weight is below 1. PSF element (i, j) sits at
// ((i + offset.y) mod rows, (j + offset.x) mod cols), so for each term
// a down(i) across(j) of the PSF
//   blur(y, x) = sum_terms a sum_i down(i) h((y - offset.y - i) mod rows, x),
//   h(y, x) = sum_j across(j) in(y, (x - offset.x - j) mod cols).
// Each term's h is kept for the rows the border rows' sums reach (whole
// rows) and for the side stripes of every row: a few PSF widths of the
// image.
class BorderBlur {
public:
    BorderBlur(const psf::ScenePixels& input, const psf::SeparablePsf& psf, const TaperWeights& w)
        : input_(input), side_(psf.size()), w_(w)
    {
        const cv::Size size(input.cols(), input.rows());
        const cv::Point offset = psfPlacement(side_, size);
        offsetX_ = offset.x;
        offsetY_ = offset.y;
        const int rows = size.height, cols = size.width;
        slot_.assign(rows, -1);
        int used = 0;
        for (int y = 0; y < rows; ++y) {
            if (!wholeBorderRow(w, y))
                continue;
            for (int i = 0; i < side_.height; ++i) {
                int& s = slot_[sourceRow(y, i)];
                if (s < 0)
                    s = used++;
            }
        }
        std::vector<int> slotted(used);
        for (int r = 0; r < rows; ++r)
            if (slot_[r] >= 0)
                slotted[slot_[r]] = r;
        const bool sides = 2 * w.reach < cols && 2 * w.reach < rows;  // else every row is whole
        for (const psf::SeparableTerm& t : psf.terms) {
            Term term;
            // Reversed, so that the row sums run forward through their samples.
            for (auto a = t.across.rbegin(); a != t.across.rend(); ++a)
                term.across.push_back(static_cast<float>(*a));
            for (const double d : t.down)
                term.down.push_back(static_cast<float>(d * t.amplitude));
            term.whole.create(used, cols, CV_32FC1);
            parallel::forEachStripe(used, [&](const cv::Range& r) {
                std::vector<float> line(static_cast<std::size_t>(cols) + side_.width);
                for (int s = r.start; s < r.end; ++s)
                    filterRow(term, slotted[s], 0, cols, term.whole.ptr<float>(s), line);
            });
            if (sides) {
                term.sides.create(rows, 2 * w.reach, CV_32FC1);
                parallel::forEachStripe(rows, [&](const cv::Range& r) {
                    std::vector<float> line(static_cast<std::size_t>(w.reach) + side_.width);
                    for (int y = r.start; y < r.end; ++y) {
                        float* out = term.sides.ptr<float>(y);
                        filterRow(term, y, 0, w.reach, out, line);
                        filterRow(term, y, cols - w.reach, cols, out + w.reach, line);
                    }
                });
            }
            terms_.push_back(std::move(term));
        }
    }

    // blur(y, x) for x in a border stretch [x0, x1) of row y, into out[x].
    void blurStretch(int y, int x0, int x1, float* out) const
    {
        const bool whole = wholeBorderRow(w_, y);
        const int reach = w_.reach;
        for (int x = x0; x < x1; ++x)
            out[x] = 0.0f;
        for (const Term& term : terms_)
            for (int i = 0; i < side_.height; ++i) {
                const int r = sourceRow(y, i);
                const float p = term.down[i];
                if (whole) {
                    const float* h = term.whole.ptr<float>(slot_[r]);
                    for (int x = x0; x < x1; ++x)
                        out[x] += p * h[x];
                } else {
                    // A side stripe: [0, reach) or [cols - reach, cols).
                    const float* h = term.sides.ptr<float>(r) + (x0 == 0 ? 0 : reach) - x0;
                    for (int x = x0; x < x1; ++x)
                        out[x] += p * h[x];
                }
            }
    }

private:
    struct Term {
        std::vector<float> across;  // reversed
        std::vector<float> down;    // with the term's amplitude
        cv::Mat whole;              // h of the rows the border rows' sums reach
        cv::Mat sides;              // h of every row's two side stripes, side by side
    };

    int sourceRow(int y, int i) const
    {
        const std::int64_t rows = input_.rows();
        return static_cast<int>(((y - offsetY_ - i) % rows + rows) % rows);
    }

    // The term's h(y, x) for x in [x0, x1) into out[x - x0]; `line` holds
    // the input samples the sums read, wrapped around the row.
    void filterRow(const Term& term, int y, int x0, int x1, float* out,
                   std::vector<float>& line) const
    {
        const psf::ScenePixels::Row in = input_.row(y);
        const int cols = input_.cols();
        const int n = side_.width;
        // line[t] = in((x0 + t - offset.x - (n - 1)) mod cols).
        const int count = x1 - x0 + n - 1;
        const std::int64_t first = static_cast<std::int64_t>(x0) - offsetX_ - (n - 1);
        int c = static_cast<int>((first % cols + cols) % cols);
        for (int t = 0; t < count; ++t) {
            line[t] = in[c];
            if (++c == cols)
                c = 0;
        }
        for (int x = 0; x < x1 - x0; ++x) {
            float sum = 0.0f;
            for (int j = 0; j < n; ++j)
                sum += term.across[j] * line[x + j];
            out[x] = sum;
        }
    }

    const psf::ScenePixels& input_;
    cv::Size side_;
    const TaperWeights& w_;
    int offsetX_ = 0, offsetY_ = 0;
    std::vector<int> slot_;  // row -> its row of each term's `whole`, or -1
    std::vector<Term> terms_;
};

}  // namespace

template <class T>
void taperedRowSpectra(const dft::RealDft2d<T>& dft, const psf::SeparablePsf& psf,
                       const cv::Mat& image, const cv::Mat& background, const TaperWeights& w,
                       cv::Mat& work)
{
    const psf::ScenePixels input(image, background);
    CV_Assert(w.across.cols == input.cols() && w.down.cols == input.rows());
    CV_Assert(work.type() == CV_32FC1 && work.rows == input.rows() && work.cols >= input.cols());
    const BorderBlur blur(input, psf, w);
    const float* across = w.across.ptr<float>();
    const float* down = w.down.ptr<float>();
    parallel::forEachStripe(input.rows(), [&](const cv::Range& rows) {
        for (int y = rows.start; y < rows.end; ++y) {
            float* out = work.ptr<float>(y);
            forEachBorderStretch(w, y, [&](int x0, int x1) { blur.blurStretch(y, x0, x1, out); });
            const psf::ScenePixels::Row in = input.row(y);
            int x = 0;
            forEachBorderStretch(w, y, [&](int x0, int x1) {
                for (; x < x0; ++x)
                    out[x] = in[x];
                for (; x < x1; ++x) {
                    const float weight = down[y] * across[x];
                    out[x] = weight * in[x] + (1.0f - weight) * out[x];
                }
            });
            for (; x < input.cols(); ++x)
                out[x] = in[x];
        }
    });
    // In place: each unit of rows is read whole before its spectra are
    // stored.
    dft.forwardRows(work.colRange(0, image.cols), cv::Mat(), work);
}

template void taperedRowSpectra(const dft::RealDft2d<float>&, const psf::SeparablePsf&,
                                const cv::Mat&, const cv::Mat&, const TaperWeights&, cv::Mat&);
template void taperedRowSpectra(const dft::RealDft2d<double>&, const psf::SeparablePsf&,
                                const cv::Mat&, const cv::Mat&, const TaperWeights&, cv::Mat&);

void handOverRow(float* restored, int y, const psf::ScenePixels& input, const TaperWeights& w,
                 float gain)
{
    const float* across = w.across.ptr<float>();
    const float down = w.down.ptr<float>()[y];
    const psf::ScenePixels::Row in = input.row(y);
    forEachBorderStretch(w, y, [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            const float weight = down * across[x];
            restored[x] = weight * restored[x] + (1.0f - weight) * gain * in[x];
        }
    });
}

}  // namespace sorvel::wiener

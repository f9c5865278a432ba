#include "psf/separable_psf.h"

#include <algorithm>
#include <cmath>

namespace sorvel::psf {

namespace {

constexpr double kRelativeResidual = 1e-7;

double sumOf(const std::vector<double>& v)
{
    double s = 0.0;
    for (const double x : v)
        s += x;
    return s;
}

// sum_r (amplitude_r * sum other_r) * factor_r, or a single term's own
// factor, which is proportional to it.
std::vector<double> projection(const std::vector<SeparableTerm>& terms,
                               std::vector<double> SeparableTerm::*factor,
                               std::vector<double> SeparableTerm::*other)
{
    CV_Assert(!terms.empty());
    if (terms.size() == 1)
        return terms.front().*factor;
    std::vector<double> p((terms.front().*factor).size(), 0.0);
    for (const SeparableTerm& t : terms) {
        const double weight = t.amplitude * sumOf(t.*other);
        const std::vector<double>& f = t.*factor;
        for (std::size_t i = 0; i < p.size(); ++i)
            p[i] += weight * f[i];
    }
    return p;
}

// The residual's largest element by magnitude (the first of equals, row by
// row) and the residual's Frobenius norm.
struct Pivot {
    int row = 0, col = 0;
    double norm = 0.0;
};

Pivot largestElement(const cv::Mat& r)
{
    Pivot p;
    double largest = -1.0, squares = 0.0;
    for (int i = 0; i < r.rows; ++i) {
        const double* row = r.ptr<double>(i);
        for (int j = 0; j < r.cols; ++j) {
            squares += row[j] * row[j];
            if (std::abs(row[j]) > largest) {
                largest = std::abs(row[j]);
                p.row = i;
                p.col = j;
            }
        }
    }
    p.norm = std::sqrt(squares);
    return p;
}

// One step of cross approximation with complete pivoting: the residual's
// column and row through the pivot, over the pivot, as a term, which is
// taken off the residual. Each step lowers the residual's rank by one, so
// a kernel of rank r is used up in r steps.
SeparableTerm removeCross(cv::Mat& r, const Pivot& p)
{
    SeparableTerm t;
    t.amplitude = 1.0 / r.at<double>(p.row, p.col);
    t.down.resize(r.rows);
    t.across.resize(r.cols);
    for (int i = 0; i < r.rows; ++i)
        t.down[i] = r.at<double>(i, p.col);
    const double* pivotRow = r.ptr<double>(p.row);
    std::copy(pivotRow, pivotRow + r.cols, t.across.begin());
    for (int i = 0; i < r.rows; ++i) {
        double* row = r.ptr<double>(i);
        const double a = t.amplitude * t.down[i];
        for (int j = 0; j < r.cols; ++j)
            row[j] -= a * t.across[j];
    }
    return t;
}

// The separable PSF of k's projections: its sums along the columns (one
// per row) times its sums along the rows (one per column), over k's sum.
// It has k's projections and sum, and is k itself where k is separable.
SeparableTerm projectionTerm(const cv::Mat& k)
{
    cv::Mat down, across;
    cv::reduce(k, down, 1, cv::REDUCE_SUM);
    cv::reduce(k, across, 0, cv::REDUCE_SUM);
    SeparableTerm t;
    t.amplitude = 1.0 / cv::sum(k)[0];
    t.down.assign(down.ptr<double>(), down.ptr<double>() + k.rows);
    t.across.assign(across.ptr<double>(), across.ptr<double>() + k.cols);
    return t;
}

}  // namespace

cv::Size SeparablePsf::size() const
{
    CV_Assert(!terms.empty());
    return {static_cast<int>(terms.front().across.size()), static_cast<int>(terms.front().down.size())};
}

double SeparablePsf::sum() const
{
    double s = 0.0;
    for (const SeparableTerm& t : terms)
        s += t.amplitude * sumOf(t.down) * sumOf(t.across);
    return s;
}

std::vector<double> SeparablePsf::downProjection() const
{
    return projection(terms, &SeparableTerm::down, &SeparableTerm::across);
}

std::vector<double> SeparablePsf::acrossProjection() const
{
    return projection(terms, &SeparableTerm::across, &SeparableTerm::down);
}

SeparablePsf separableGaussian(const Gaussian& psf)
{
    const std::vector<double> profile = psf.profile();
    SeparablePsf separable;
    separable.terms = {{psf.amplitude(), profile, profile}};
    return separable;
}

SeparablePsf separableKernel(const cv::Mat& kernel)
{
    CV_Assert(!kernel.empty() && (kernel.type() == CV_32FC1 || kernel.type() == CV_64FC1));
    CV_Assert(cv::checkRange(kernel));
    cv::Mat k = kernel;
    if (k.type() != CV_64FC1)
        kernel.convertTo(k, CV_64F);
    const double norm = cv::norm(k, cv::NORM_L2);
    CV_Assert(norm > 0.0);
    SeparablePsf psf;
    cv::Mat residual = k.clone();
    for (int step = 0;; ++step) {
        const Pivot p = largestElement(residual);
        if (step > 0 && p.norm <= kRelativeResidual * norm)
            return psf;
        if (step == kMaxSeparableTerms)
            break;
        psf.terms.push_back(removeCross(residual, p));
    }
    psf.terms = {projectionTerm(k)};
    psf.whole = k;
    return psf;
}

}  // namespace sorvel::psf

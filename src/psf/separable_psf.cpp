#include "psf/separable_psf.h"

namespace sorvel::psf {

namespace {

constexpr double kRelativeSingularValue = 1e-7;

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
    return {{{psf.amplitude(), profile, profile}}};
}

SeparablePsf separableKernel(const cv::Mat& kernel)
{
    CV_Assert(!kernel.empty() && (kernel.type() == CV_32FC1 || kernel.type() == CV_64FC1));
    CV_Assert(cv::checkRange(kernel));
    cv::Mat k;
    kernel.convertTo(k, CV_64F);
    cv::Mat w, u, vt;
    cv::SVD::compute(k, w, u, vt, cv::SVD::FULL_UV);
    SeparablePsf psf;
    const double largest = w.at<double>(0);
    for (int r = 0; r < w.rows; ++r) {
        const double s = w.at<double>(r);
        if (!(s > kRelativeSingularValue * largest) && r > 0)
            break;
        SeparableTerm t;
        t.amplitude = s;
        t.down.resize(k.rows);
        t.across.resize(k.cols);
        for (int i = 0; i < k.rows; ++i)
            t.down[i] = u.at<double>(i, r);
        for (int j = 0; j < k.cols; ++j)
            t.across[j] = vt.at<double>(r, j);
        psf.terms.push_back(std::move(t));
    }
    return psf;
}

}  // namespace sorvel::psf

// Exact length-n DFT of many complex rows at once, by whichever method is
// cheaper for n: OpenCV's own transform, or Bluestein's chirp-z, which turns
// the length-n DFT into a cyclic convolution done by OpenCV's transform at a
// smooth length m >= 2n - 1. OpenCV factors n and runs a generic butterfly
// for every prime factor above 5, at a cost that grows with the factor; the
// chirp-z costs a few transforms of length m whatever n is.
#pragma once

#include <opencv2/core.hpp>

namespace sorvel::dft {

// True when the chirp-z is expected to cost less than OpenCV's transform for
// length n, from per-sample costs measured on an x86-64 machine: for lengths
// with a prime factor above about 100.
bool prefersChirpZ(int n);

enum class DftMethod { cheapest, opencv, chirpZ };

class ExactDft {
public:
    // Plans a length-n transform (n >= 1) by `method`, by default the one
    // prefersChirpZ picks; the chirp-z tables are built here, once per plan.
    explicit ExactDft(int n, DftMethod method = DftMethod::cheapest);

    int length() const { return n_; }
    bool usesChirpZ() const { return chirpZ_; }

    // Transforms each row of the CV_32FC2 matrix `rows` (n columns) in place:
    // forward X[k] = sum x[j] exp(-2 pi i jk / n), inverse the same with +i,
    // both unscaled.
    void forward(cv::Mat& rows) const;
    void inverse(cv::Mat& rows) const;

private:
    void chirpZ(cv::Mat& rows, bool inverse) const;

    int n_;
    int m_ = 0;
    bool chirpZ_;
    cv::Mat chirp_;   // 1 x n, double: exp(-i pi k^2 / n)
    cv::Mat kernel_;  // 1 x m, double: DFT of the conjugate chirp, wrapped, divided by m
};

}  // namespace sorvel::dft

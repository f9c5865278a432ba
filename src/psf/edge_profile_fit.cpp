/*
 * Estimates the blur of an edge profile by fitting a sloped line plus alternating normal-CDF steps
 * that share one width and one size. The parameters live in one flat vector indexed through
 * Layout, so the model, its derivatives and the solver all depend on that order. The fit first
 * solves the linear parameters for the given start, then improves all parameters together with
 * damped Gauss-Newton steps. Each step comes from a Cholesky solve and is kept only if it lowers
 * the misfit. The undamped matrix at the final point then yields the uncertainty figures.
 */
#include "psf/edge_profile_fit.h"

#include <algorithm>
#include <cmath>

namespace sorvel::psf {

namespace {

// Good profiles settle in about 6 to 10 iterations; one that still crawls
// after 25 is no blurred step train (a smooth grating, say) and is about
// to be refused, and the cap bounds what it costs.
constexpr int kMaxIterations = 25;
constexpr double kInvSqrt2 = 0.70710678118654752440;
constexpr double kInvSqrt2Pi = 0.39894228040143267794;

double normalCdf(double z)
{
    // erfc keeps its relative precision far below the edge, where 1 + erf would cancel to zero. At
    // z = 0 it gives 0.5.
    return 0.5 * std::erfc(-z * kInvSqrt2);
}

double normalPdf(double z)
{
    return kInvSqrt2Pi * std::exp(-0.5 * z * z);
}

// Dense symmetric system, a few dozen unknowns at most.
struct Matrix {
    int n = 0;
    std::vector<double> v;
    explicit Matrix(int size) : n(size), v(static_cast<std::size_t>(size) * size, 0.0) {}
    double& operator()(int r, int c) { return v[static_cast<std::size_t>(r) * n + c]; }
    double operator()(int r, int c) const { return v[static_cast<std::size_t>(r) * n + c]; }
};

// Cholesky factorisation in place (lower triangle); false when the matrix
// is not positive definite, which a degenerate profile makes it.
bool choleskyFactor(Matrix& a)
{
    for (int j = 0; j < a.n; ++j) {
        double diag = a(j, j);
        for (int k = 0; k < j; ++k)
            diag -= a(j, k) * a(j, k);
        // Negated so that a NaN pivot is refused along with zero and negative ones.
        if (!(diag > 0.0))
            return false;
        a(j, j) = std::sqrt(diag);
        for (int i = j + 1; i < a.n; ++i) {
            double s = a(i, j);
            for (int k = 0; k < j; ++k)
                s -= a(i, k) * a(j, k);
            // Entries above the diagonal keep their old values, so users of the factor must read
            // only column <= row.
            a(i, j) = s / a(j, j);
        }
    }
    return true;
}

// Solves L L^T x = b by forward, then backward substitution; b is a copy that turns into the
// result.
std::vector<double> choleskySolve(const Matrix& l, std::vector<double> b)
{
    for (int i = 0; i < l.n; ++i) {
        for (int k = 0; k < i; ++k)
            b[i] -= l(i, k) * b[k];
        b[i] /= l(i, i);
    }
    // Row i of L^T is column i of L, hence l(k, i). Going upwards, every b[k] used is already
    // final.
    for (int i = l.n - 1; i >= 0; --i) {
        for (int k = i + 1; k < l.n; ++k)
            b[i] -= l(k, i) * b[k];
        b[i] /= l(i, i);
    }
    return b;
}

// Parameter vector: sigma, t_1..t_K, c, b, a. Edge k steps by
// sign_k * a, the signs alternating.
struct Layout {
    // With two edges: sigma at 0, positions at 1 and 2, offset 3, slope 4, amplitude 5, size 6.
    // The signs are borrowed and must outlive the layout.
    int edges;
    const std::vector<double>* signs;
    int size() const { return 4 + edges; }
    int position(int k) const { return 1 + k; }
    int offset() const { return 1 + edges; }
    int slope() const { return 2 + edges; }
    int amplitude() const { return 3 + edges; }
    double sign(int k) const { return (*signs)[k]; }
};

double modelAt(const std::vector<double>& p, const Layout& l, double d)
{
    double steps = 0.0;
    for (int k = 0; k < l.edges; ++k)
        steps += l.sign(k) * normalCdf((d - p[l.position(k)]) / p[0]);
    return p[l.offset()] + p[l.slope()] * d + p[l.amplitude()] * steps;
}

double sumOfSquares(const std::vector<ProfileSample>& s, const std::vector<double>& p,
                    const Layout& l)
{
    double rss = 0.0;
    for (const ProfileSample& x : s) {
        const double r = x.value - modelAt(p, l, x.d);
        rss += r * r;
    }
    return rss;
}

// Normal equations J^T J and J^T r of the model at p.
void normalEquations(const std::vector<ProfileSample>& s, const std::vector<double>& p,
                     const Layout& l, Matrix& jtj, std::vector<double>& jtr)
{
    const int n = l.size();
    std::fill(jtj.v.begin(), jtj.v.end(), 0.0);
    std::fill(jtr.begin(), jtr.end(), 0.0);
    std::vector<double> row(n);
    const double sigma = p[0], a = p[l.amplitude()];
    for (const ProfileSample& x : s) {
        double steps = 0.0;
        row[0] = 0.0;
        for (int k = 0; k < l.edges; ++k) {
            const double z = (x.d - p[l.position(k)]) / sigma;
            const double pdf = normalPdf(z);
            steps += l.sign(k) * normalCdf(z);
            // Moving a rising edge towards larger d lowers the model at a fixed d, hence the
            // minus.
            row[l.position(k)] = -a * l.sign(k) * pdf / sigma;
            // Sigma is shared, so its derivative sums over the edges; each term vanishes at its
            // own edge, where z = 0.
            row[0] -= a * l.sign(k) * pdf * z / sigma;
        }
        row[l.offset()] = 1.0;
        row[l.slope()] = x.d;
        row[l.amplitude()] = steps;
        const double r = x.value - (p[l.offset()] + p[l.slope()] * x.d + a * steps);
        for (int i = 0; i < n; ++i) {
            jtr[i] += row[i] * r;
            for (int j = 0; j <= i; ++j)
                jtj(i, j) += row[i] * row[j];
        }
    }
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            jtj(i, j) = jtj(j, i);
}

// Offset, slope and step that fit best for the given sigma and positions.
bool fitLinearPart(const std::vector<ProfileSample>& s, std::vector<double>& p, const Layout& l)
{
    Matrix a(3);
    std::vector<double> b(3, 0.0);
    for (const ProfileSample& x : s) {
        double steps = 0.0;
        for (int k = 0; k < l.edges; ++k)
            steps += l.sign(k) * normalCdf((x.d - p[l.position(k)]) / p[0]);
        const double basis[3] = {1.0, x.d, steps};
        for (int i = 0; i < 3; ++i) {
            b[i] += basis[i] * x.value;
            for (int j = 0; j < 3; ++j)
                a(i, j) += basis[i] * basis[j];
        }
    }
    // A tiny relative lift keeps rounding from spoiling the factorisation when the columns are
    // nearly dependent.
    for (int i = 0; i < 3; ++i)
        a(i, i) *= 1.0 + 1e-12;
    if (!choleskyFactor(a))
        return false;
    const std::vector<double> x = choleskySolve(a, b);
    p[l.offset()] = x[0];
    p[l.slope()] = x[1];
    p[l.amplitude()] = x[2];
    return true;
}

bool isPlausible(const std::vector<double>& p, const Layout& l, double maxSigma, double dMin,
                 double dMax)
{
    // The negated tests also refuse NaN. With sigma 1 and samples from -5 to 5, edges may lie
    // between -10 and 10.
    if (!(p[0] > 0.05 && p[0] <= maxSigma))
        return false;
    for (int k = 0; k < l.edges; ++k) {
        const double t = p[l.position(k)];
        if (!(t >= dMin - 4.0 * p[0] - 1.0 && t <= dMax + 4.0 * p[0] + 1.0))
            return false;
    }
    return true;
}

// Diagonal element of the inverse of a factorised matrix.
double inverseDiagonal(const Matrix& l, int index)
{
    // Solving for a unit vector gives one column of the inverse, without forming the rest.
    std::vector<double> e(l.n, 0.0);
    e[index] = 1.0;
    return choleskySolve(l, e)[index];
}

}  // namespace

ProfileFit fitEdgeProfile(const std::vector<ProfileSample>& samples,
                          const std::vector<double>& initialPositions, double firstSign,
                          double initialSigma, double maxSigma)
{
    ProfileFit fit;
    std::vector<double> signs;
    for (std::size_t k = 0; k < initialPositions.size(); ++k)
        signs.push_back(k % 2 == 0 ? firstSign : -firstSign);
    const Layout layout{static_cast<int>(initialPositions.size()), &signs};
    const int n = layout.size();
    // One edge means n = 5, so at least 8 samples are needed; this also keeps count - n positive
    // below.
    if (layout.edges == 0 || static_cast<int>(samples.size()) <= n + 2)
        return fit;
    double dMin = samples.front().d, dMax = samples.front().d;
    for (const ProfileSample& s : samples) {
        dMin = std::min(dMin, s.d);
        dMax = std::max(dMax, s.d);
    }

    std::vector<double> p(n, 0.0);
    p[0] = initialSigma;
    for (int k = 0; k < layout.edges; ++k)
        p[layout.position(k)] = initialPositions[k];
    // The caller guesses only positions and sigma; the other three follow from them.
    if (!fitLinearPart(samples, p, layout))
        return fit;

    Matrix jtj(n);
    std::vector<double> jtr(n);
    double rss = sumOfSquares(samples, p, layout);
    double lambda = 1e-3;
    bool settled = false;
    for (int it = 0; it < kMaxIterations && !settled; ++it) {
        normalEquations(samples, p, layout, jtj, jtr);
        bool stepped = false;
        // From 1e-3, growing fourfold per rejected trial, lambda allows at most 19 trials before
        // this gives up.
        while (!stepped && lambda < 1e8) {
            Matrix damped = jtj;
            // Damping in proportion to the diagonal suits parameters of different scales; the
            // constant covers a zero diagonal.
            for (int i = 0; i < n; ++i)
                damped(i, i) += lambda * jtj(i, i) + 1e-12;
            if (!choleskyFactor(damped)) {
                lambda *= 10.0;
                continue;
            }
            const std::vector<double> step = choleskySolve(damped, jtr);
            std::vector<double> trial = p;
            for (int i = 0; i < n; ++i)
                trial[i] += step[i];
            // The search may overshoot maxSigma by half, but the final check is strict.
            // Plausibility comes first, so the model is never evaluated with a sigma near zero; an
            // infinite misfit simply raises the damping.
            const double trialRss = isPlausible(trial, layout, maxSigma * 1.5, dMin, dMax)
                                        ? sumOfSquares(samples, trial, layout)
                                        : HUGE_VAL;
            if (trialRss < rss) {
                // Relative change of sigma and of the misfit both small: done.
                settled = std::abs(step[0]) < 1e-5 * p[0] && (rss - trialRss) < 1e-9 * rss;
                // Replaced only now, since the test above compares against the old sigma and
                // misfit.
                p = trial;
                rss = trialRss;
                lambda = std::max(lambda / 4.0, 1e-9);
                stepped = true;
            } else {
                lambda *= 4.0;
            }
        }
        // An exact fit, with rss = 0, also ends here.
        if (!stepped)
            settled = true;  // no step lowers the misfit: at a minimum
    }

    if (!isPlausible(p, layout, maxSigma, dMin, dMax))
        return fit;
    // The matrix from the loop may belong to the point before the last accepted step.
    normalEquations(samples, p, layout, jtj, jtr);
    Matrix factor = jtj;
    if (!choleskyFactor(factor))
        return fit;

    const double count = static_cast<double>(samples.size());
    const double inv = inverseDiagonal(factor, 0);
    // The fitted amplitude may be negative; only its size matters here.
    const double step = std::abs(p[layout.amplitude()]);
    if (!(inv > 0.0) || !(step > 0.0))
        return fit;

    fit.converged = true;
    fit.sigma = p[0];
    fit.offset = p[layout.offset()];
    fit.slope = p[layout.slope()];
    fit.step = p[layout.amplitude()];
    for (int k = 0; k < layout.edges; ++k)
        fit.positions.push_back(p[layout.position(k)]);
    fit.residualRms = std::sqrt(rss / count);
    // Divides by the degrees of freedom, unlike the RMS: rss 2, 25 samples, n = 5 and inv 0.4 give
    // sqrt(0.1 * 0.4) = 0.2.
    fit.sigmaError = std::sqrt(rss / (count - n) * inv);
    // 1 / inv is what remains of sigma's squared effect once the other parameters re-adjust. With
    // inv 0.04, 100 samples, sigma 2 and step 10: 0.5 * 0.2 / 10 = 0.01.
    fit.sensitivity = std::sqrt(1.0 / (inv * count)) * 0.1 * p[0] / step;
    return fit;
}

}  // namespace sorvel::psf

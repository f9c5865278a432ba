// sorvel_peer_fftw: the deblurring call against the same deconvolution
// done by FFTW in single precision, side by side in one process, on the
// benchmark's scenes with the PSF the library picks for them. FFTW gets
// every advantage a host could give it: FFTW_MEASURE plans made
// beforehand, the filter's gain precomputed, its buffers allocated once;
// its call converts the u16 image to float, transforms it (r2c), weighs
// it, transforms back (c2r), clips at 0, takes the maximum and stretches
// into u16, the steps between the transforms on as many threads as FFTW
// has. Ours is the exported class's call, with its measurement, its
// filter and its own buffers. Both on one thread and on every core.
//
// Then eight 2048x1536 frames, one after the other on every core against
// all at once from eight host threads: ours with OpenCV's thread count at
// every core, FFTW with plans of every core one after the other and of
// two threads each at once.
//
//   sorvel_peer_fftw [--rounds=N] [--sizes=WxH,...]
//
// Every figure is the shortest over N rounds (default 7) of three calls
// each; the rounds go through every size and both sides in turn, so each
// sees the machine's load of the moment like the others.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fftw3.h>
#include <opencv2/core/utility.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <sorvel/deblur.hpp>

#include "bench_scene.h"
#include "deblur_calls.h"
#include "machine_load.h"

namespace {

using sorvel::bench::BenchScene;
using Clock = std::chrono::steady_clock;

const int kAllThreads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
constexpr int kFrames = 8;
constexpr int kThreadsEach = 2;

double secondsOf(const std::function<void()>& call)
{
    const auto start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The shortest of `count` calls, each after an untimed `prepare`.
double shortestOf(int count, const std::function<void()>& prepare,
                  const std::function<void()>& call)
{
    double best = -1.0;
    for (int i = 0; i < count; ++i) {
        prepare();
        const double seconds = secondsOf(call);
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    return best;
}

// The table's Gaussian exp(-r^2 / s) / (pi s) of side n, s = 2 sigma^2,
// padded to the image (the larger half of an odd padding on top and left)
// and shifted circularly so that its centre is at the origin, as the
// library places it.
std::vector<float> placedPsf(int n, double sigma, int rows, int cols)
{
    const double s = std::round(2.0 * sigma * sigma);
    std::vector<float> placed(static_cast<std::size_t>(rows) * cols, 0.0f);
    const int top = (rows - n) - (rows - n) / 2, left = (cols - n) - (cols - n) / 2;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double dy = i - n / 2, dx = j - n / 2;
            const float v = static_cast<float>(std::exp(-(dx * dx + dy * dy) / s) /
                                               (std::acos(-1.0) * s));
            const int y = ((top + i - rows / 2) % rows + rows) % rows;
            const int x = ((left + j - cols / 2) % cols + cols) % cols;
            placed[static_cast<std::size_t>(y) * cols + x] = v;
        }
    return placed;
}

// One frame's FFTW deconvolution: plans for `threads` threads, buffers and
// the gain G = conj(H) / (|H|^2 + K) / (rows cols), all made beforehand.
// The steps between the transforms run on as many threads, in a TBB arena
// of the frame's own.
class FftwDeblur {
public:
    FftwDeblur(const BenchScene& s, int threads)
        : arena_(threads), rows_(s.image.rows), cols_(s.image.cols), bins_(cols_ / 2 + 1),
          in_(fftwf_alloc_real(pixels())), out_(fftwf_alloc_real(pixels())),
          spectrum_(fftwf_alloc_complex(spectrumSize())), gain_(spectrumSize())
    {
        const sorvel::Report r = sorvel::measure(s.image, s.cells);
        fftwf_plan_with_nthreads(threads);
        forward_ = fftwf_plan_dft_r2c_2d(rows_, cols_, in_, spectrum_, FFTW_MEASURE);
        inverse_ = fftwf_plan_dft_c2r_2d(rows_, cols_, spectrum_, out_, FFTW_MEASURE);
        const std::vector<float> psf = placedPsf(r.psfSize, r.psfSigma, rows_, cols_);
        std::copy(psf.begin(), psf.end(), in_);
        fftwf_execute(forward_);
        const float k = static_cast<float>(sorvel::bench::kNoiseToSignal);
        const float scale = 1.0f / (static_cast<float>(rows_) * static_cast<float>(cols_));
        for (std::size_t b = 0; b < spectrumSize(); ++b) {
            const std::complex<float> h(spectrum_[b][0], spectrum_[b][1]);
            const float power = std::norm(h);
            gain_[b] = power == 0.0f ? 0.0f : std::conj(h) / (power + k) * scale;
        }
    }
    ~FftwDeblur()
    {
        fftwf_destroy_plan(forward_);
        fftwf_destroy_plan(inverse_);
        fftwf_free(in_);
        fftwf_free(out_);
        fftwf_free(spectrum_);
    }
    FftwDeblur(const FftwDeblur&) = delete;
    FftwDeblur& operator=(const FftwDeblur&) = delete;

    void operator()(std::vector<unsigned short>& image)
    {
        unsigned short* samples = image.data();
        rowsInParallel([&](int r) {
            const unsigned short* __restrict from = samples + rowStart(r);
            float* __restrict to = in_ + rowStart(r);
            for (int c = 0; c < cols_; ++c)
                to[c] = from[c];
        });
        fftwf_execute(forward_);
        rowsInParallel([&](int r) {
            for (std::size_t b = static_cast<std::size_t>(r) * bins_; b < (r + 1u) * bins_; ++b) {
                const float re = spectrum_[b][0], im = spectrum_[b][1];
                const float gr = gain_[b].real(), gi = gain_[b].imag();
                spectrum_[b][0] = re * gr - im * gi;
                spectrum_[b][1] = re * gi + im * gr;
            }
        });
        fftwf_execute(inverse_);
        std::vector<float> rowTop(rows_, 0.0f);
        rowsInParallel([&](int r) {
            float* __restrict row = out_ + rowStart(r);
            float top = 0.0f;
            for (int c = 0; c < cols_; ++c) {
                row[c] = std::max(row[c], 0.0f);
                top = std::max(top, row[c]);
            }
            rowTop[r] = top;
        });
        const float top = *std::max_element(rowTop.begin(), rowTop.end());
        const float factor = top > 0.0f ? 65535.0f / top : 1.0f;
        rowsInParallel([&](int r) {
            const float* __restrict from = out_ + rowStart(r);
            unsigned short* __restrict to = samples + rowStart(r);
            for (int c = 0; c < cols_; ++c)
                to[c] = static_cast<unsigned short>(std::min(from[c] * factor, 65535.0f));
        });
    }

private:
    template <class Row>
    void rowsInParallel(const Row& row)
    {
        arena_.execute([&] {
            tbb::parallel_for(tbb::blocked_range<int>(0, rows_),
                              [&](const tbb::blocked_range<int>& r) {
                                  for (int y = r.begin(); y < r.end(); ++y)
                                      row(y);
                              });
        });
    }

    std::size_t rowStart(int r) const { return static_cast<std::size_t>(r) * cols_; }
    std::size_t pixels() const { return static_cast<std::size_t>(rows_) * cols_; }
    std::size_t spectrumSize() const { return static_cast<std::size_t>(rows_) * bins_; }

    tbb::task_arena arena_;
    int rows_, cols_, bins_;
    float* in_;
    float* out_;
    fftwf_complex* spectrum_;
    std::vector<std::complex<float>> gain_;
    fftwf_plan forward_ = nullptr, inverse_ = nullptr;
};

// Every figure of the table, the shortest so far.
class Shortest {
public:
    void add(const std::string& key, double seconds)
    {
        const auto it = best_.find(key);
        if (it == best_.end() || seconds < it->second)
            best_[key] = seconds;
    }
    double operator[](const std::string& key) const
    {
        const auto it = best_.find(key);
        return it == best_.end() ? -1.0 : it->second;
    }

private:
    std::map<std::string, double> best_;
};

std::string key(const char* side, int w, int h, int threads)
{
    return cv::format("%s %dx%d %d", side, w, h, threads);
}

// The eight frames at once, from eight host threads.
void atOnce(const std::function<void(int)>& frame)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < kFrames; ++i)
        threads.emplace_back(frame, i);
    for (std::thread& t : threads)
        t.join();
}

const char* verdict(double value, double limit)
{
    return value < 0 ? "not measured" : value <= limit ? "met" : "NOT met";
}

double ratio(double a, double b)
{
    return a > 0 && b > 0 ? a / b : -1.0;
}

struct Arguments {
    int rounds = 7;
    std::vector<std::pair<int, int>> sizes = {{2048, 1536}, {2039, 1531}, {4096, 4096},
                                              {6576, 4384}};
};

Arguments parse(int argc, char** argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--rounds=", 0) == 0) {
            a.rounds = std::max(1, std::atoi(arg.c_str() + 9));
        } else if (arg.rfind("--sizes=", 0) == 0) {
            a.sizes.clear();
            std::string list = arg.substr(8);
            for (std::size_t at = 0; at <= list.size();) {
                const std::size_t comma = std::min(list.find(',', at), list.size());
                int w = 0, h = 0;
                if (std::sscanf(list.substr(at, comma - at).c_str(), "%dx%d", &w, &h) == 2 &&
                    w > 0 && h > 0)
                    a.sizes.emplace_back(w, h);
                at = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: sorvel_peer_fftw [--rounds=N] [--sizes=WxH,...]\n");
            std::exit(2);
        }
    }
    return a;
}

}  // namespace

int main(int argc, char** argv)
{
    const Arguments args = parse(argc, argv);
    fftwf_init_threads();
    const std::vector<int> threadCounts = {1, kAllThreads};
    std::printf("FFTW %s, %d cores, load average %s at the start; planning (FFTW_MEASURE)...\n",
                fftwf_version, kAllThreads, sorvel::bench::loadAverage().c_str());
    std::fflush(stdout);
    std::map<std::string, std::unique_ptr<FftwDeblur>> peers;
    for (const auto& [w, h] : args.sizes)
        for (const int t : threadCounts)
            peers[key("fftw", w, h, t)] =
                std::make_unique<FftwDeblur>(sorvel::bench::benchScene(w, h), t);
    std::vector<const BenchScene*> frames;
    std::vector<std::unique_ptr<FftwDeblur>> serialPeers, eachPeers;
    for (int i = 0; i < kFrames; ++i) {
        frames.push_back(&sorvel::bench::benchScene(2048, 1536, i + 1));
        serialPeers.push_back(std::make_unique<FftwDeblur>(*frames.back(), kAllThreads));
        eachPeers.push_back(std::make_unique<FftwDeblur>(*frames.back(), kThreadsEach));
    }

    Shortest best;
    std::vector<std::vector<unsigned short>> images(kFrames);
    auto fresh = [&] {
        for (int i = 0; i < kFrames; ++i)
            images[i] = frames[i]->samples;
    };
    for (int round = 0; round < args.rounds; ++round) {
        for (const auto& [w, h] : args.sizes) {
            const BenchScene& s = sorvel::bench::benchScene(w, h);
            std::vector<unsigned short> image;
            for (const int t : threadCounts) {
                cv::setNumThreads(t);
                const auto prepare = [&] { image = s.samples; };
                best.add(key("ours", w, h, t), shortestOf(3, prepare, [&] {
                             sorvel::bench::libraryCall(image, s);
                         }));
                FftwDeblur& peer = *peers[key("fftw", w, h, t)];
                best.add(key("fftw", w, h, t), shortestOf(3, prepare, [&] { peer(image); }));
            }
        }
        cv::setNumThreads(kAllThreads);
        fresh();
        best.add("ours serial", secondsOf([&] {
                     for (int i = 0; i < kFrames; ++i)
                         sorvel::bench::libraryCall(images[i], *frames[i]);
                 }));
        fresh();
        best.add("ours at once", secondsOf([&] {
                     atOnce([&](int i) { sorvel::bench::libraryCall(images[i], *frames[i]); });
                 }));
        fresh();
        best.add("fftw serial", secondsOf([&] {
                     for (int i = 0; i < kFrames; ++i)
                         (*serialPeers[i])(images[i]);
                 }));
        fresh();
        best.add("fftw at once",
                 secondsOf([&] { atOnce([&](int i) { (*eachPeers[i])(images[i]); }); }));
        std::fprintf(stderr, "round %d of %d done\n", round + 1, args.rounds);
    }

    std::printf("\nMilliseconds, shortest of %d rounds of 3 calls; load average at the end %s\n\n",
                args.rounds, sorvel::bench::loadAverage().c_str());
    std::printf("| size | ours, 1 thread | FFTW, 1 | ratio | ours, %d threads | FFTW, %d | ratio |\n",
                kAllThreads, kAllThreads);
    std::printf("|---|---|---|---|---|---|---|\n");
    double worst = -1.0;
    for (const auto& [w, h] : args.sizes) {
        std::printf("| %dx%d |", w, h);
        for (const int t : threadCounts) {
            const double ours = best[key("ours", w, h, t)], fftw = best[key("fftw", w, h, t)];
            worst = std::max(worst, ratio(ours, fftw));
            std::printf(" %.2f | %.2f | %.2f |", ours * 1e3, fftw * 1e3, ratio(ours, fftw));
        }
        std::printf("\n");
    }
    std::printf("\nours against FFTW, largest ratio: %.2f (<= 0.8, %s)\n", worst,
                verdict(worst, 0.8));
    for (const int t : threadCounts) {
        const double awkward =
            ratio(best[key("ours", 2039, 1531, t)], best[key("ours", 2048, 1536, t)]);
        std::printf("ours, %d thread(s): 2039x1531 / 2048x1536 %.2f (<= 2, %s)\n", t, awkward,
                    verdict(awkward, 2.0));
    }
    const double ours = ratio(best["ours at once"], best["ours serial"]);
    const double fftw = ratio(best["fftw at once"], best["fftw serial"]);
    std::printf("%d frames of 2048x1536: ours %.1f ms at once from %d host threads, %.1f ms one "
                "after the other on %d threads (at once / one after the other %.2f, <= 1, %s)\n",
                kFrames, best["ours at once"] * 1e3, kFrames, best["ours serial"] * 1e3,
                kAllThreads, ours, verdict(ours, 1.0));
    std::printf("%d frames of 2048x1536: FFTW %.1f ms at once with %d threads each, %.1f ms one "
                "after the other on %d threads (%.2f)\n",
                kFrames, best["fftw at once"] * 1e3, kThreadsEach, best["fftw serial"] * 1e3,
                kAllThreads, fftw);
    fftwf_cleanup_threads();
    return 0;
}

// Deblurs a generated grid image through the installed library, with the
// exported class and with the modern interface, which must agree.
#include <cstdio>
#include <vector>

#include <sorvel/deblur.hpp>
#include <sorvel/sorveldll.h>

int main()
{
    const int width = 64, height = 64, pitch = 16;
    std::vector<unsigned short> image(width * height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Soft dots, one per cell: a blurred grid.
            const int dx = x % pitch - pitch / 2, dy = y % pitch - pitch / 2;
            image[y * width + x] = static_cast<unsigned short>(1000 + 4000 / (1 + dx * dx + dy * dy));
        }
    const cv::Mat input = cv::Mat(height, width, CV_16UC1, image.data()).clone();
    std::vector<unsigned short> background;
    std::vector<ostrel::AlgorithmPoint> corners = {{0, 0}, {width, 0}, {width, height}, {0, height}};

    Csorveldll deblurrer;
    const ostrel::enum_AlgorithmErrorType result = deblurrer.SorvelProc_WNR(
        image, background, ostrel::HVSize(width, height), ostrel::HVSize(4, 4), corners, 0.0, 0.01);
    if (result != ostrel::Algorithm_Success) {
        std::fprintf(stderr, "SorvelProc_WNR returned %d\n", static_cast<int>(result));
        return 1;
    }
    unsigned short top = 0;
    for (unsigned short v : image)
        top = v > top ? v : top;

    // The class's results: its K, the table PSF, periodic edges, the full range.
    sorvel::Options classic;
    classic.noiseToSignal = 0.01;
    classic.psf = sorvel::PsfModel::table;
    classic.edges = sorvel::Edges::periodic;
    classic.scale = sorvel::Scale::full;
    cv::Mat output;
    const sorvel::Report report = sorvel::deblur(input, output, cv::Size(4, 4), {}, classic);
    const cv::Mat byClass(height, width, CV_16UC1, image.data());
    if (!report.deconvolved || cv::norm(output, byClass, cv::NORM_INF) != 0.0) {
        std::fprintf(stderr, "sorvel::deblur differs from the exported class\n");
        return 1;
    }
    std::printf("deblurred %dx%d, brightest sample %u, PSF %d px, sigma %.2f px\n", width, height,
                top, report.psfSize, report.psfSigma);
    return top >= 65534 ? 0 : 1;
}

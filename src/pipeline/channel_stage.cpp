/*
 * Takes an image apart into 16-bit planes, puts each through the one-plane deconvolution and
 * writes the results back interleaved. The noise terms come first, and deblurChannels looks them
 * up by channel index, so both loops must count the channels alike. At the input scale a channel
 * is finished before the next is separated; at the full scale all are restored before the first is
 * written. Alpha never enters the transforms and is copied last.
 */
#include "pipeline/channel_stage.h"

#include <algorithm>

#include "pipeline/channels.h"
#include "pipeline/deconvolution_stage.h"

namespace sorvel::pipeline {

void channelPlanes(const Request& r, int c, cv::Mat& plane, cv::Mat& background)
{
    const ChannelImage& source = *r.channels;
    // Assigning the matrices only shares the request's pixels; nothing is copied for grey.
    if (colourChannels(source.image) == 1) {
        plane = r.image;
        background = r.background;
        return;
    }
    channelInto(source.image, c, plane);
    // Without a background the caller's matrix stays as it was; it is not emptied here.
    if (!source.background.empty())
        channelInto(source.background, c, background);
}

std::vector<NoiseToSignal> channelNoiseToSignal(const Request& request, const PsfChoice& choice)
{
    std::vector<NoiseToSignal> k;
    // These start empty, so a colour image's channels go into new memory, reused from one to the
    // next, and the luminance stays intact for deblurChannels.
    cv::Mat plane, background;
    for (int c = 0; c < colourChannels(request.channels->image); ++c)
        k.push_back(noiseToSignalFor(request, choice, [&] {
            channelPlanes(request, c, plane, background);
            return psf::ScenePixels(plane, background);
        }));
    return k;
}

void deblurChannels(const Request& request, const PsfChoice& choice,
                    const std::vector<NoiseToSignal>& k, cv::Mat& dst)
{
    const ChannelImage& source = *request.channels;
    if (!choice.deconvolve) {
        subtractChannels(source.image, source.background, dst);
        return;
    }
    std::vector<wiener::WienerNoise> noises;
    for (const NoiseToSignal& channel : k)
        noises.push_back(channel.noise);
    const Deconvolution deconvolution(choice.psf, request.image.size(), request.edges, std::move(noises));
    const int channels = colourChannels(source.image), cols = request.image.cols;
    dft::PooledMatrix lease = deconvolution.pooledWorkMatrix();
    // Measured already, the luminance's memory takes each channel in turn.
    cv::Mat plane = request.image, background = request.background;
    if (request.scale == Scale::input) {
        // The input scale's factor is known before: each row is written as
        // the inverse transform makes it.
        for (int c = 0; c < channels; ++c) {
            channelPlanes(request, c, plane, background);
            // `top` is not read at the input scale, hence the 0.
            const float scale = deconvolution.sampleScale(Scale::input, 0.0f, c);
            deconvolution.restore(plane, background, c, lease.mat(),
                                  [&](int y, float* row) { writeChannelRow(row, scale, y, c, dst); });
        }
    } else {
        // Every channel is kept until the brightest sample of all is known.
        std::vector<cv::Mat> restored = {lease.mat()};
        float top = 0.0f;
        for (int c = 0; c < channels; ++c) {
            // The pooled matrix serves channel 0; the others need their own, since each result
            // must outlast the next restore.
            if (c > 0)
                restored.push_back(deconvolution.workMatrix());
            channelPlanes(request, c, plane, background);
            top = std::max(top, deconvolution.restore(plane, background, c, restored[c]));
        }
        // The index 0 is not read at the full scale: `top` spans all channels, and a top of 13107
        // multiplies every one by 5.
        const float stretch = deconvolution.sampleScale(Scale::full, top, 0);
        for (int c = 0; c < channels; ++c)
            writeChannel(restored[c].colRange(0, cols), stretch, c, dst);
    }
    copyAlpha(source.image, dst);
}

}  // namespace sorvel::pipeline

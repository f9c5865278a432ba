// A PSF that varies across the frame, from the blur map: the frame is cut
// into a few tiles where the map changes, each with the measured PSF of its
// part of the map and its own noise-to-signal ratio; neighbouring tiles
// overlap, and blend across a band about their common border with weights
// that sum to 1 (pipeline/varying_deconvolution.h).
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <sorvel/deblur.hpp>

#include "pipeline/noise_to_signal.h"
#include "pipeline/pipeline.h"
#include "pipeline/psf_choice.h"
#include "psf/blur_map.h"
#include "psf/lattice_edges.h"
#include "psf/measured_psf.h"
#include "psf/scene_pixels.h"

namespace sorvel::pipeline {

struct PsfTile {
    // The pixels it is deconvolved over, in frame coordinates: its core,
    // the blend bands beyond it and a margin of two PSF sides, which keeps
    // its own borders' taper out of what it contributes. With periodic
    // edges it may reach past the frame, whose far side it then wraps to.
    cv::Rect extent;
    double sigma = 0.0;  // the map's mean over its core, as measured
    PsfChoice choice;
    // Each colour channel's noise term (one for a grey image).
    std::vector<NoiseToSignal> noise;
};

struct VaryingPsf {
    // cols x rows tiles, row by row.
    int cols = 0, rows = 0;
    std::vector<PsfTile> tiles;
    // The cores' bounds along x and y (cols + 1 and rows + 1 of them, from
    // 0 to the frame's size) and half the width of the bands over which
    // neighbouring tiles blend across an inner bound.
    std::vector<int> xBounds, yBounds;
    int xBand = 0, yBand = 0;
    // The tile of the median sigma, whose PSF and ratio the report gives.
    int middle = 0;
};

// The field of the blur map over the lattice's box (a pitch beyond its
// points, within the frame), from the widths the estimate measured on the
// lattice's edges, or, where its harmonics told the blur instead, from
// those edges measured now (inside `region`, at `pitch`).
psf::BlurField blurFieldOf(const psf::ScenePixels& scene, const psf::BlurEstimate& estimate,
                           const psf::LatticePoints& lattice, cv::Rect region, double pitch);

// The measured PSF for the map's sigma `sigma`, of the shape the estimate
// found (a disc where it found one, its radius in proportion; else a
// Gaussian), for an image of `size`.
PsfChoice mapChoice(double sigma, const psf::BlurEstimate& shape, cv::Size size);

// The tiles for a frame of `size`: as few as keep the map's range within
// each tile's core to a quarter of its mean (at most 6 along an axis and
// 16 in all, cores of at least 64 pixels and two PSF sides). One tile,
// the whole frame, where the map hardly varies. Each tile's ratio is left
// for chooseTileNoise or setTileNoise.
VaryingPsf varyingPsf(const psf::BlurField& field, const psf::BlurEstimate& shape, cv::Size size,
                      Edges edges);

// Each tile's noise term for each colour channel of the request (its
// luminance for a grey image): the request's constant K, or with
// estimateNoise the ratio chosen for the tile's part of the channel
// (wiener/noise_to_signal.h: at most nine crops of its extent within the
// frame) and the noise the whole channel shows.
void chooseTileNoise(VaryingPsf& plan, const Request& request);

// The map as the report gives it: NaN where not measured; the disc's
// radius in proportion where the estimate found a disc.
BlurMap publicBlurMap(const psf::BlurField& field, const psf::BlurEstimate& shape);

}  // namespace sorvel::pipeline

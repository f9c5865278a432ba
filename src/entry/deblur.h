// The whole deblurring call: validation, blur estimation, deconvolution and
// write-back. The exported class forwards here; tools link it directly to
// report what the call decided.
#pragma once

#include <vector>

#include <ostrel/ostreldata.h>

#include "entry/blur_estimate.h"

namespace sorvel::entry {

// What a successful call measured and chose.
struct DeblurReport {
    GridGeometry grid;
    Contrast contrast;
    PsfChoice psf;
};

// Why a call was refused; the exported class reports every refusal as
// Algorithm_ParamError, tools can say which one it was.
enum class DeblurStatus {
    ok,
    emptyImage,
    emptyCorners,
    zeroSize,
    invalidNoiseToSignal,
    nonPositivePitch,
    unitPitch,
    backgroundLength,
};

// One line of English for a status, for messages.
const char* describe(DeblurStatus status);

// Same contract as Csorveldll::SorvelProc_WNR, with the reason for a
// refusal. When `report` is given it is filled on success.
DeblurStatus deblur(std::vector<unsigned short>& image,
                    const std::vector<unsigned short>& background, ostrel::HVSize imageSize,
                    ostrel::HVSize gridSize, const std::vector<ostrel::AlgorithmPoint>& corners,
                    double noiseToSignal, DeblurReport* report = nullptr);

// The corner region of the whole image, (0, 0), (W, 0), (W, H), (0, H): the
// default of the tool and the Python module.
std::vector<ostrel::AlgorithmPoint> wholeImageCorners(int width, int height);

}  // namespace sorvel::entry

#include "pipeline/psf_choice.h"

#include "psf/table_psf.h"

namespace sorvel::pipeline {

namespace {

constexpr int kSharpRatio = 12;

}  // namespace

PsfChoice choosePsf(PsfModel model, const GridGeometry& grid, const Contrast& contrast)
{
    CV_Assert(model == PsfModel::table);
    const int q = contrast.valleyFound ? contrast.ratio : 0;
    if (contrast.valleyFound && q >= kSharpRatio)
        return {};
    return {true, psf::tablePsf(grid.radius, q)};
}

}  // namespace sorvel::pipeline

// What the column pass hands its weight (real_dft_2d.h): a batch of
// spectrum columns between the forward and the inverse column transform.
// Apart from the engine, so that the weight's kernels, compiled for AVX2
// and AVX-512, include nothing else.
#pragma once

#include "dft/kernel_table.h"
#include "dft/lanes.h"

namespace sorvel::dft {

// kLanes<T> adjacent spectrum columns between the forward and the inverse
// column DFT: data[i] holds row frequency rowFrequency[i] (the column
// transform's digit order: every v < rows once) of columns
// firstColumn + lane, lanes [columns, kLanes<T>) being padding whose
// values are discarded. Rounded to float once, after the inverse.
template <class T>
struct ColumnBatch {
    Lanes<T>* data;
    const int* rowFrequency;
    int rows;
    int firstColumn;
    int columns;
    int width;           // the image's: column frequency u is u / width cycles a pixel
    InstructionSet set;  // the passes', which a weight may run its own kernels on
};

}  // namespace sorvel::dft

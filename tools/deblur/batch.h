// Batch mode: every INPUT deblurred into the output folder, several files
// at once, with progress on stderr.
#pragma once

#include <opencv2/core.hpp>

#include "command_line.h"

namespace sorvel::tool {

// Deblurs options.inputs into options.outputDir, up to options.jobs files
// at once (default: one per core). A failed file is reported on stderr and
// the others go on. `liveProgress`: stderr is a terminal that can redraw a
// line in place. Returns the exit code: 2 if any file had invalid
// parameters, else 1 if any failed, else 0.
int runBatch(const Options& options, const cv::Mat& background, bool liveProgress);

}  // namespace sorvel::tool

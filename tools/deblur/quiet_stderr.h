// The image codecs behind OpenCV's imread and imwrite (libpng, libtiff, its
// own PGM reader) print their own complaints straight to stderr. The tool
// reports every problem itself in one line, so while a codec runs its
// stderr goes to the null device.
#pragma once

class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

private:
    int saved_;  // the original stderr, or -1 when it could not be kept
};

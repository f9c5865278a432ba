// The image codecs behind OpenCV's imread and imwrite (libpng, libtiff, its
// own PGM reader) print their own complaints straight to stderr. The tool
// reports every problem itself in one line, so while a codec runs its
// stderr goes to the null device. What is redirected is the C runtime's
// descriptor 2, so it reaches only codecs that share the tool's C runtime
// (on Windows: MinGW's msvcrt.dll, which the OpenCV DLLs use too).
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

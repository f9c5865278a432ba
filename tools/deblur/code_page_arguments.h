// On Windows the tool gets its arguments in the ANSI code page, and
// cv::imread and cv::imwrite take file names in it too. A character that
// code page lacks arrives replaced, by a look-alike or '?' ("α.pgm" becomes
// "a.pgm"), so the name would point at another file or at none.
#pragma once

namespace sorvel::tool {

// The index in argv (of `argc` entries) of the first argument that the ANSI
// code page cannot hold, or -1 when there is none (always -1 outside
// Windows).
int firstArgumentOutsideCodePage(int argc);

}  // namespace sorvel::tool

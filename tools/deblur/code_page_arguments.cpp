#include "code_page_arguments.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace sorvel::tool {

#ifdef _WIN32

namespace {

// Whether `text` converts to the ANSI code page without a replacement. A
// UTF-8 code page (a program manifest can ask for one) holds everything.
bool fitsCodePage(const wchar_t* text)
{
    if (GetACP() == CP_UTF8)
        return true;
    BOOL replaced = FALSE;
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text, -1, nullptr, 0,
                                           nullptr, &replaced);
    return length > 0 && !replaced;
}

}  // namespace

int firstArgumentOutsideCodePage(int argc)
{
    // The command line as the caller wrote it, before the C runtime's
    // conversion to the narrow argv.
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide)
        return -1;
    int found = -1;
    // Split otherwise than the C runtime split it: no index to trust.
    if (count != argc)
        count = 0;
    for (int i = 1; i < count && found < 0; ++i)
        if (!fitsCodePage(wide[i]))
            found = i;
    LocalFree(wide);
    return found;
}

#else

int firstArgumentOutsideCodePage(int)
{
    return -1;
}

#endif

}  // namespace sorvel::tool

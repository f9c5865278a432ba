/*
 * Converts file names to paths and back: on Windows through the ANSI code page by the Win32 calls,
 * elsewhere by handing the bytes on. Each Windows conversion runs twice, once to learn the length
 * and once to fill a string of that size, and a failure of either is thrown as a ToolError.
 */
#include "code_page_path.h"

#ifdef _WIN32
#include <climits>

#include <windows.h>

#include "tool_error.h"
#endif

namespace sorvel::tool {

#ifdef _WIN32

namespace {

// The Win32 conversions count in int.
int lengthOf(std::size_t size)
{
    // A larger size would turn negative in the cast, and the Win32 calls read -1 as "up to the
    // terminator".
    if (size > static_cast<std::size_t>(INT_MAX))
        throw ToolError(kExitUsage, "a file name is too long");
    return static_cast<int>(size);
}

// To be called straight after the failed conversion, before another Win32 call replaces the last
// error.
[[noreturn]] void conversionFailed()
{
    throw ToolError(kExitFailure, "cannot convert a file name through the ANSI code page: error " +
                                      std::to_string(GetLastError()));
}

}  // namespace

std::filesystem::path pathFromName(const std::string& name)
{
    // The Win32 call fails on a length of 0, so an empty name is answered before it.
    if (name.empty())
        return {};
    const int length = lengthOf(name.size());
    const int wideLength = MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
    if (wideLength <= 0)
        conversionFailed();
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    if (MultiByteToWideChar(CP_ACP, 0, name.data(), length, wide.data(), wideLength) != wideLength)
        conversionFailed();
    return std::filesystem::path(wide);
}

std::string nameFromPath(const std::filesystem::path& path)
{
    const std::wstring& wide = path.native();
    if (wide.empty())
        return {};
    const int length = lengthOf(wide.size());
    const int narrowLength =
        WideCharToMultiByte(CP_ACP, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (narrowLength <= 0)
        conversionFailed();
    std::string name(static_cast<std::size_t>(narrowLength), '\0');
    if (WideCharToMultiByte(CP_ACP, 0, wide.data(), length, name.data(), narrowLength, nullptr,
                            nullptr) != narrowLength)
        conversionFailed();
    return name;
}

#else

std::filesystem::path pathFromName(const std::string& name)
{
    return std::filesystem::path(name);
}

std::string nameFromPath(const std::filesystem::path& path)
{
    return path.string();
}

#endif

}  // namespace sorvel::tool

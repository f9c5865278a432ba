#include "standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "tool_error.h"

namespace sorvel::tool {

namespace {

// The C runtime of Windows would turn "\r\n" into "\n" on the way in and
// "\n" into "\r\n" on the way out of a text-mode stream.
void binaryMode(std::FILE* stream)
{
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

std::string reason()
{
    return errno != 0 ? std::generic_category().message(errno) : std::string("an input error");
}

}  // namespace

std::vector<unsigned char> readStandardInput()
{
    binaryMode(stdin);
    std::vector<unsigned char> bytes;
    unsigned char chunk[1 << 16];
    errno = 0;
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, stdin)) > 0;)
        bytes.insert(bytes.end(), chunk, chunk + n);
    if (std::ferror(stdin))
        throw ToolError(kExitFailure, "cannot read standard input: " + reason());
    return bytes;
}

void writeStandardOutput(const std::vector<unsigned char>& bytes)
{
    binaryMode(stdout);
    errno = 0;
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        throw ToolError(kExitFailure, "cannot write to standard output: " + reason());
}

}  // namespace sorvel::tool

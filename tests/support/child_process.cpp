/*
 * Launches a program with its three standard streams tied to files and turns the way it ended into
 * one int, with separate code for Windows and for POSIX. On Windows one function builds a command
 * line, creates the process with inherited file handles and waits. On POSIX, starting and waiting
 * are separate steps joined by the process id, and the blocking call is the two in sequence. The
 * variant that drops root forks by hand, because it must change user between opening the files and
 * running the program, and then shares the same wait.
 */
#include "child_process.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace sorvel::test {

#ifdef _WIN32

namespace {

// The program's narrow argv comes back through the ANSI code page, so the
// arguments go over in it too.
std::wstring widened(const std::string& text)
{
    // MultiByteToWideChar fails on a length of zero, so empty text never reaches it.
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    // The first call only measures. Since the size is passed explicitly, no terminator is counted.
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

// `arg` as the C runtime's command-line parser reads it back: in quotes,
// with a backslash before each quote, and backslashes doubled where they
// precede a quote.
std::wstring quoted(const std::wstring& arg)
{
    // Backslashes alone need no quoting, as they are literal unless a quote follows. An empty
    // argument does need it, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos)
        return arg;
    std::wstring q = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // For a\"b the one pending backslash becomes 2 * 1 + 1 = 3 before the quote, which reads
        // back as a backslash and a literal quote.
        q.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        q += c;
        backslashes = 0;
    }
    // The closing quote follows these, so a trailing run is doubled: "my dir\" ends in two
    // backslashes, then the quote.
    q.append(2 * backslashes, L'\\');
    return q + L"\"";
}

// Owns one handle and closes it on every return path. A copy would close it twice, so objects are
// initialised in place.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    ~Handle()
    {
        if (h != INVALID_HANDLE_VALUE && h != nullptr)
            CloseHandle(h);
    }
};

// A handle the child inherits: `file` opened to read, or replaced to write.
HANDLE inheritable(const wchar_t* file, bool write)
{
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(file, write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
               const std::filesystem::path& stdinFile)
{
    const std::wstring application = widened(program);
    std::wstring commandLine = L"\"" + application + L"\"";
    for (const std::string& a : args)
        commandLine += L" " + quoted(widened(a));

    Handle in{inheritable(stdinFile.empty() ? L"NUL" : stdinFile.c_str(), false)}, out{inheritable(stdoutFile.c_str(), true)},
        err{inheritable(stderrFile.c_str(), true)};
    if (in.h == INVALID_HANDLE_VALUE || out.h == INVALID_HANDLE_VALUE ||
        err.h == INVALID_HANDLE_VALUE)
        return -1;

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.h;
    startup.hStdOutput = out.h;
    startup.hStdError = err.h;
    PROCESS_INFORMATION child{};
    // CreateProcessW may write to the command line, hence the mutable buffer. The TRUE lets the
    // child inherit the three handles.
    if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &startup, &child))
        return -1;
    const Handle process{child.hProcess}, thread{child.hThread};
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(child.hProcess, &code))
        return -1;
    return static_cast<int>(code);
}

#else

namespace {

// The pointers borrow from `program` and `args`, which must outlive the result. The null entry
// ends the list.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

int startProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
                 const std::filesystem::path& stdinFile)
{
    std::vector<char*> argv = argvOf(program, args);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, stdinFile.empty() ? "/dev/null" : stdinFile.c_str(),
                                     O_RDONLY, 0);
    if (stdoutFile.empty())
        posix_spawn_file_actions_addclose(&files, 1);
    else
        posix_spawn_file_actions_addopen(&files, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    posix_spawn_file_actions_addopen(&files, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = 0;
    // Returns an error number rather than setting errno, and takes `program` as a path without
    // searching PATH.
    const int failed = posix_spawn(&child, program.c_str(), &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    return failed ? -1 : child;
}

int waitForProgram(int pid)
{
    int status = 0;
    // A signal handled here can interrupt the wait, which is then retried. A second wait for the
    // same reaped child yields -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int runProgram(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
               const std::filesystem::path& stdinFile)
{
    const int child = startProgram(program, args, stdoutFile, stderrFile, stdinFile);
    // A failed start must not reach waitpid, where -1 means any child.
    return child < 0 ? -1 : waitForProgram(child);
}

int runProgramUnprivileged(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& stdoutFile,
                           const std::filesystem::path& stderrFile)
{
    if (geteuid() != 0)
        return runProgram(program, args, stdoutFile, stderrFile);
    // Built before the fork, so the child allocates no memory.
    std::vector<char*> argv = argvOf(program, args);
    const pid_t child = fork();
    if (child == 0) {
        const int in = open("/dev/null", O_RDONLY);
        // Opened while still root, so the output may lie where the unprivileged user cannot write.
        const int out = open(stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        // Groups go before the user, because after setuid the process may no longer change them.
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
            dup2(err, 2) < 0 || setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
            setuid(65534) != 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the parent.
        _exit(127);
    }
    return child < 0 ? -1 : waitForProgram(child);
}

#endif

}  // namespace sorvel::test

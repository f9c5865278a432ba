#include "temporary_file.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <random>

#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "code_page_path.h"
#include "tool_error.h"

namespace fs = std::filesystem;

namespace sorvel::tool {

namespace {

// What follows the stem in a temporary name, before the extension: the
// marker and six random letters or digits.
constexpr const char* kMarker = ".tmp-";
constexpr std::size_t kRandomLength = 6;

struct NameParts {
    std::string folder;  // "" for the current folder, else ending in a separator
    std::string stem;
    std::string extension;  // with its dot, or ""
};

#ifdef _WIN32
constexpr const char* kSeparators = "/\\:";
#else
constexpr const char* kSeparators = "/";
#endif

NameParts partsOf(const std::string& target)
{
    const std::size_t cut = target.find_last_of(kSeparators);
    NameParts parts;
    parts.folder = cut == std::string::npos ? std::string() : target.substr(0, cut + 1);
    const std::string name = target.substr(parts.folder.size());
    const std::size_t dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    parts.stem = hasExtension ? name.substr(0, dot) : name;
    parts.extension = hasExtension ? name.substr(dot) : std::string();
    return parts;
}

std::string displayFolder(const NameParts& parts)
{
    return parts.folder.empty() ? "." : parts.folder;
}

bool isRandomPart(const std::string& text)
{
    if (text.size() != kRandomLength)
        return false;
    for (const char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    return true;
}

// ---------------------------------------------------------------------------
// The platform's files: create one held, write it, move it, release it, and
// remove one that no process holds.

#ifdef _WIN32

using Handle = HANDLE;

// The system's text for a Win32 error code, without the closing period.
std::string windowsReason(DWORD code)
{
    char* text = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 ? std::string(text, length) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == '.' || message.back() == ' '))
        message.pop_back();
    return message;
}

// The byte range a holder locks: far past any data, so that the lock, which
// Windows enforces on reads and writes, never meets the file's own bytes.
OVERLAPPED lockRange()
{
    OVERLAPPED range{};
    range.OffsetHigh = 0x7fffffff;
    return range;
}

bool lockHeld(Handle h)
{
    OVERLAPPED range = lockRange();
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range);
}

// A name's length as Windows limits it: in UTF-16 units of the ANSI name.
std::size_t nameLength(const std::string& name)
{
    return pathFromName(name).native().size();
}

constexpr std::size_t kNameMax = 255;

std::size_t nameMaxOf(const NameParts&)
{
    return kNameMax;
}

// `stem` cut to at most `room` UTF-16 units, on a character.
std::string fittedStem(const std::string& stem, std::size_t room)
{
    std::wstring wide = pathFromName(stem).native();
    if (wide.size() <= room)
        return stem;
    wide.resize(room);
    if (!wide.empty() && wide.back() >= 0xd800 && wide.back() <= 0xdbff)
        wide.pop_back();
    return nameFromPath(fs::path(wide));
}

std::string randomPart()
{
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kAlphabet) - 2);
    std::string tag(kRandomLength, '0');
    for (char& c : tag)
        c = kAlphabet[pick(engine)];
    return tag;
}

// Paths stay in the narrow (ANSI) form the command line gave them, the form
// cv::imread opens: std::filesystem would convert them by another rule.
std::pair<std::string, Handle> createHeld(const NameParts& parts, const std::string& prefix)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = parts.folder + prefix + randomPart() + parts.extension;
        const Handle h = CreateFileA(candidate.c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
                continue;
            throw ToolError(kExitFailure, "cannot create a file in " + displayFolder(parts) + ": " +
                                              windowsReason(error));
        }
        if (lockHeld(h))
            return {candidate, h};
        CloseHandle(h);
    }
    throw ToolError(kExitFailure, "cannot create a file in " + displayFolder(parts) +
                                      ": no free temporary name");
}

void writeAll(Handle h, const std::vector<unsigned char>& bytes, const std::string& target)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
        DWORD done = 0;
        if (!WriteFile(h, bytes.data() + written, piece, &done, nullptr) || done == 0)
            throw ToolError(kExitFailure, "cannot write " + target + ": " + windowsReason(GetLastError()));
        written += done;
    }
}

void release(Handle h)
{
    CloseHandle(h);
}

// MoveFileEx replaces an existing `to` in one step, as rename(2) does. The
// handle is closed first: a file open without sharing its deletion cannot
// be moved, and Wine does not move one that is open at all. No
// MOVEFILE_COPY_ALLOWED: a copy would not be atomic.
void moveIntoPlace(Handle& h, const std::string& from, const std::string& to)
{
    release(h);
    h = INVALID_HANDLE_VALUE;
    if (!MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        throw ToolError(kExitFailure, "cannot move the result into place as " + to + ": " +
                                          windowsReason(GetLastError()));
}

void removeNow(Handle h, const std::string& path)
{
    if (h != INVALID_HANDLE_VALUE)
        release(h);
    DeleteFileA(path.c_str());
}

bool removeIfNotHeld(const std::string& path)
{
    const Handle h = CreateFileA(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    const bool free = lockHeld(h);
    CloseHandle(h);
    return free && DeleteFileA(path.c_str());
}

std::intptr_t toStored(Handle h)
{
    return reinterpret_cast<std::intptr_t>(h);
}

Handle fromStored(std::intptr_t h)
{
    return reinterpret_cast<Handle>(h);
}

#else

using Handle = int;

std::string systemReason(int error)
{
    return std::generic_category().message(error);
}

std::size_t nameLength(const std::string& name)
{
    return name.size();
}

std::size_t nameMaxOf(const NameParts& parts)
{
    const long max = pathconf(displayFolder(parts).c_str(), _PC_NAME_MAX);
    return max > 0 ? static_cast<std::size_t>(max) : 255;
}

// `stem` cut to at most `room` bytes, never inside a UTF-8 character.
std::string fittedStem(const std::string& stem, std::size_t room)
{
    if (stem.size() <= room)
        return stem;
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xc0) == 0x80)
        --cut;
    return stem.substr(0, cut);
}

// The process's file-creation mask. Reading it means setting it, and files
// are made from several threads, where swapping it on every call could
// leave it at 0 for good; so it is read once.
mode_t creationMask()
{
    static const mode_t mask = [] {
        const mode_t m = umask(0);
        umask(m);
        return m;
    }();
    return mask;
}

bool sameFile(int fd, const std::string& path)
{
    struct stat opened {}, named {};
    return fstat(fd, &opened) == 0 && lstat(path.c_str(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// mkstemps makes the file; it is then locked and checked to be still the
// one under the name, as a run clearing stale files may have taken it in
// between (it then holds the lock or has removed the name).
std::pair<std::string, Handle> createHeld(const NameParts& parts, const std::string& prefix)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string pattern = (parts.folder.empty() ? std::string("./") : parts.folder) + prefix +
                              std::string(kRandomLength, 'X') + parts.extension;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemps(name.data(), static_cast<int>(parts.extension.size()));
        if (fd < 0)
            throw ToolError(kExitFailure, "cannot create a file in " + displayFolder(parts) + ": " +
                                              systemReason(errno));
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, name.data())) {
            // mkstemps makes the file private; give it the permissions of a new file.
            fchmod(fd, 0666 & ~creationMask());
            return {name.data(), fd};
        }
        close(fd);
    }
    throw ToolError(kExitFailure, "cannot create a file in " + displayFolder(parts) +
                                      ": no free temporary name");
}

void writeAll(Handle fd, const std::vector<unsigned char>& bytes, const std::string& target)
{
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ToolError(kExitFailure, "cannot write " + target + ": " +
                                              systemReason(n < 0 ? errno : EIO));
        written += static_cast<std::size_t>(n);
    }
}

void release(Handle fd)
{
    close(fd);
}

// rename(2) replaces an existing `to` in one step; the lock is let go
// after, when the name is no longer a temporary one.
void moveIntoPlace(Handle& fd, const std::string& from, const std::string& to)
{
    if (rename(from.c_str(), to.c_str()) != 0) {
        const int error = errno;
        throw ToolError(kExitFailure,
                        "cannot move the result into place as " + to + ": " + systemReason(error));
    }
    release(fd);
}

void removeNow(Handle fd, const std::string& path)
{
    unlink(path.c_str());
    release(fd);
}

bool removeIfNotHeld(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const bool stale = flock(fd, LOCK_EX | LOCK_NB) == 0 && sameFile(fd, path) &&
                       unlink(path.c_str()) == 0;
    close(fd);
    return stale;
}

std::intptr_t toStored(Handle h)
{
    return h;
}

Handle fromStored(std::intptr_t h)
{
    return static_cast<Handle>(h);
}

#endif

// ---------------------------------------------------------------------------

// ".STEM.tmp-" for a target, STEM cut so that the whole temporary name fits
// the longest name the folder takes.
std::string temporaryPrefix(const NameParts& parts)
{
    const std::size_t fixed = 1 + std::char_traits<char>::length(kMarker) + kRandomLength +
                              nameLength(parts.extension);
    const std::size_t nameMax = nameMaxOf(parts);
    const std::size_t room = nameMax > fixed ? nameMax - fixed : 0;
    return "." + fittedStem(parts.stem, room) + kMarker;
}

// Every temporary file of the process not yet in place, and whether an
// interruption has taken them: no file is made or moved after that.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::intptr_t> live;
    bool interrupted = false;
};

// Never destroyed: an interruption may come while the process exits.
Registry& registry()
{
    static Registry* const instance = new Registry;
    return *instance;
}

}  // namespace

TemporaryFile::TemporaryFile(const std::string& target) : target_(target), handle_(0)
{
    const NameParts parts = partsOf(target);
    const std::string prefix = temporaryPrefix(parts);
    Registry& r = registry();
    std::unique_lock<std::mutex> lock(r.mutex);
    if (r.interrupted)
        throw ToolError(kExitFailure, "interrupted");
    const auto [path, handle] = createHeld(parts, prefix);
    path_ = path;
    handle_ = toStored(handle);
    r.live.emplace(path_, handle_);
}

TemporaryFile::~TemporaryFile()
{
    if (committed_)
        return;
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.live.erase(path_) > 0)
        removeNow(fromStored(handle_), path_);
}

void TemporaryFile::write(const std::vector<unsigned char>& bytes)
{
    writeAll(fromStored(handle_), bytes, target_);
}

void TemporaryFile::commit()
{
    Registry& r = registry();
    const std::lock_guard<std::mutex> lock(r.mutex);
    if (r.interrupted)
        throw ToolError(kExitFailure, "interrupted");
    Handle handle = fromStored(handle_);
    try {
        moveIntoPlace(handle, path_, target_);
    } catch (...) {
        r.live[path_] = handle_ = toStored(handle);
        throw;
    }
    r.live.erase(path_);
    committed_ = true;
}

void removeLiveTemporaryFiles()
{
    Registry& r = registry();
    // Taken for good: the process ends after this, and no file of it may be
    // made or moved into place meanwhile.
    r.mutex.lock();
    r.interrupted = true;
    for (const auto& [path, handle] : r.live)
        removeNow(fromStored(handle), path);
    r.live.clear();
}

int removeStaleTemporaryFiles(const std::vector<std::string>& targets)
{
    // Per folder, the temporary names' prefixes and extensions of its targets.
    std::map<std::string, std::set<std::pair<std::string, std::string>>> wanted;
    for (const std::string& target : targets) {
        const NameParts parts = partsOf(target);
        wanted[parts.folder].emplace(temporaryPrefix(parts), parts.extension);
    }
    int removed = 0;
    for (const auto& [folder, names] : wanted) {
        std::error_code ec;
        fs::directory_iterator entries(pathFromName(folder.empty() ? "." : folder), ec);
        for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
            const std::string name = nameFromPath(entries->path().filename());
            for (const auto& [prefix, extension] : names) {
                const std::size_t fixed = prefix.size() + kRandomLength + extension.size();
                if (name.size() == fixed && name.compare(0, prefix.size(), prefix) == 0 &&
                    name.compare(name.size() - extension.size(), extension.size(), extension) == 0 &&
                    isRandomPart(name.substr(prefix.size(), kRandomLength)) &&
                    removeIfNotHeld(folder + name)) {
                    ++removed;
                    break;
                }
            }
        }
    }
    return removed;
}

}  // namespace sorvel::tool

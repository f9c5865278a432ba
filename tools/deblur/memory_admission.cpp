/*
 * Estimates how much memory the process can still take and makes files wait until their share of a
 * budget is free. The estimate is the smallest of several readings, where one that cannot be had
 * counts as kUnlimited and so drops out of the minimum. MemoryAdmission keeps a running total
 * under a mutex: admit adds to it and hands out a Ticket, and the ticket's end subtracts the same
 * amount and wakes the waiters. Tickets point back to their MemoryAdmission, which must outlive
 * them.
 */
#include "memory_admission.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace sorvel::tool {

namespace {

constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

#ifdef __linux__

// The value after `key` in a /proc file of "Key:   value kB" lines, in
// bytes; kUnlimited when absent.
std::uint64_t kilobytesField(const char* file, const std::string& key)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) {
            // Extraction skips the padding and stops before the unit: "VmSize:   2048 kB" gives
            // 2048, returned as 2097152 bytes.
            std::istringstream value(line.substr(key.size()));
            std::uint64_t kb = 0;
            if (value >> kb)
                return kb * 1024;
        }
    return kUnlimited;
}

std::uint64_t numberIn(const std::string& file)
{
    std::ifstream in(file);
    std::uint64_t v = 0;
    return in >> v ? v : kUnlimited;  // "max" reads as no number: no limit
}

// What the control group lets the process still use: cgroup v2 (the
// unified hierarchy, "0::/path" in /proc/self/cgroup) or v1's memory
// controller.
std::uint64_t controlGroupRoom()
{
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        // A line has the form id:controllers:path, so "4:memory:/a" yields the controllers
        // "memory" and the path "/a".
        const std::size_t colon = line.find(':'), second = line.find(':', colon + 1);
        if (colon == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(colon + 1, second - colon - 1);
        const std::string path = line.substr(second + 1);
        std::uint64_t limit = kUnlimited, usage = kUnlimited;
        if (line.compare(0, 3, "0::") == 0) {
            limit = numberIn("/sys/fs/cgroup" + path + "/memory.max");
            usage = numberIn("/sys/fs/cgroup" + path + "/memory.current");
        } else if (controllers.find("memory") != std::string::npos) {
            limit = numberIn("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes");
            usage = numberIn("/sys/fs/cgroup/memory" + path + "/memory.usage_in_bytes");
        }
        // A line without both figures is passed over and the next one tried; usage at or above the
        // limit leaves 0 instead of wrapping round.
        if (limit != kUnlimited && usage != kUnlimited)
            return limit > usage ? limit - usage : 0;
    }
    return kUnlimited;
}

std::uint64_t systemAvailable()
{
    return std::min(kilobytesField("/proc/meminfo", "MemAvailable:"), controlGroupRoom());
}

std::uint64_t mappedBytes()
{
    return kilobytesField("/proc/self/status", "VmSize:");
}

#elif !defined(_WIN32)

std::uint64_t systemAvailable()
{
    const long pages = sysconf(_SC_AVPHYS_PAGES), size = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, hence the sign tests; widening before the product avoids
    // overflow where long is 32 bits.
    return pages > 0 && size > 0 ? std::uint64_t(pages) * std::uint64_t(size) : kUnlimited;
}

std::uint64_t mappedBytes()
{
    return kUnlimited;
}

#endif

#ifndef _WIN32

// What RLIMIT_AS leaves of the address space.
std::uint64_t addressSpaceRoom()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return kUnlimited;
    const std::uint64_t mapped = mappedBytes();
    // Without the mapped size the remainder cannot be worked out, so the limit is left out of the
    // estimate.
    if (mapped == kUnlimited)
        return kUnlimited;
    return limit.rlim_cur > mapped ? limit.rlim_cur - mapped : 0;
}

#endif

}  // namespace

std::uint64_t peakBytesOf(const ImageHeader& header)
{
    // A 4000x3000 image counts as 192000000 bytes.
    return static_cast<std::uint64_t>(header.pixels()) * kPeakBytesPerPixel;
}

std::uint64_t availableMemory()
{
#ifdef _WIN32
    MEMORYSTATUSEX status{};
    // The call requires the structure's size to be filled in beforehand.
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status))
        return kUnlimited;
    return std::min<std::uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
#else
    return std::min(systemAvailable(), addressSpaceRoom());
#endif
}

// The source is left without an owner, so its destructor releases nothing and the bytes are given
// back once.
MemoryAdmission::Ticket::Ticket(Ticket&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), bytes_(std::exchange(other.bytes_, 0))
{
}

MemoryAdmission::Ticket& MemoryAdmission::Ticket::operator=(Ticket&& other) noexcept
{
    if (this != &other) {
        // What this ticket already held is given back before it takes over the other's share.
        if (owner_)
            owner_->release(bytes_);
        owner_ = std::exchange(other.owner_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

MemoryAdmission::Ticket::~Ticket()
{
    if (owner_)
        owner_->release(bytes_);
}

MemoryAdmission::Ticket MemoryAdmission::admit(std::uint64_t bytes)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // With a budget of 100 and 60 held, 40 goes ahead and 41 waits. A lone file of 150 is let in
    // and takes held_ past the budget; testing held_ <= budget_ first keeps the unsigned
    // subtraction from wrapping then.
    freed_.wait(lock, [&] { return held_ == 0 || (held_ <= budget_ && bytes <= budget_ - held_); });
    held_ += bytes;
    return Ticket(this, bytes);
}

std::uint64_t MemoryAdmission::held()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return held_;
}

void MemoryAdmission::release(std::uint64_t bytes)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        held_ -= bytes;
    }
    // Waiters ask for different amounts and one release may make room for several, so all of them
    // recheck.
    freed_.notify_all();
}

}  // namespace sorvel::tool

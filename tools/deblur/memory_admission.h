// How a batch keeps the memory of its files in flight within what the
// machine has: each file asks, from its header, for what it will need at
// its peak before it is decoded, and waits while the files already in
// flight hold too much for it to fit.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "image_header.h"

namespace sorvel::tool {

// What one file needs at its peak, per pixel: the decoded input (16 bits,
// or 8 and 16 while an 8-bit one is widened), the result, the call's float
// work matrix and buffers, the encoded output and the codecs' own, as the
// batch benchmark measures it (16 bytes per pixel in the serial run).
inline constexpr std::uint64_t kPeakBytesPerPixel = 16;

std::uint64_t peakBytesOf(const ImageHeader& header);

// The memory this process could still take: the least of what the system
// reports as available, what its control group (Linux) lets it use, and
// what its address-space limit leaves. The largest uint64 when nothing can
// be read.
std::uint64_t availableMemory();

class MemoryAdmission {
public:
    explicit MemoryAdmission(std::uint64_t budget) : budget_(budget) {}

    // Memory held for one file while it lives.
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&& other) noexcept;
        ~Ticket();

    private:
        friend class MemoryAdmission;
        Ticket(MemoryAdmission* owner, std::uint64_t bytes) : owner_(owner), bytes_(bytes) {}
        MemoryAdmission* owner_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    // Waits until `bytes` fit beside what is held, then holds them. A file
    // alone always goes ahead, even one larger than the budget: it may
    // still fit, and if it does not, it fails on its own.
    Ticket admit(std::uint64_t bytes);

    // What the tickets hold now.
    std::uint64_t held();

private:
    void release(std::uint64_t bytes);

    std::uint64_t budget_;
    std::uint64_t held_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

}  // namespace sorvel::tool

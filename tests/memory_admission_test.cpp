// The batch's memory admission alone, with made-up budgets.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "memory_admission.h"

namespace {

using sorvel::tool::MemoryAdmission;

TEST(MemoryAdmission, FilesThatFitTogetherGoAheadTogether)
{
    MemoryAdmission admission(100);
    // 40 + 60 meets the budget of 100 exactly, so the limit is inclusive; otherwise the second
    // admit would wait for a ticket this same thread holds.
    const MemoryAdmission::Ticket a = admission.admit(40), b = admission.admit(60);
    EXPECT_EQ(admission.held(), 100u);
}

TEST(MemoryAdmission, AFileAloneGoesAheadEvenAboveTheBudget)
{
    MemoryAdmission admission(100);
    {
        // Held counts the full 1000, not a figure capped at the budget, until the ticket's scope
        // ends.
        const MemoryAdmission::Ticket big = admission.admit(1000);
        EXPECT_EQ(admission.held(), 1000u);
    }
    EXPECT_EQ(admission.held(), 0u);
}

TEST(MemoryAdmission, AFileWaitsUntilThoseInFlightLeaveRoomForIt)
{
    MemoryAdmission admission(100);
    std::atomic<bool> admitted{false};
    // Declared outside the block so that the join comes after `first` is released; joining inside
    // would deadlock, as 60 + 60 exceeds 100.
    std::thread second;
    {
        const MemoryAdmission::Ticket first = admission.admit(60);
        second = std::thread([&] {
            const MemoryAdmission::Ticket t = admission.admit(60);
            admitted = true;
            EXPECT_EQ(admission.held(), 60u);
        });
        // However long it is given, it cannot get in while `first` holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(admitted);
    }
    second.join();
    EXPECT_TRUE(admitted);
    // The thread's own ticket ended with its lambda, before the join returned.
    EXPECT_EQ(admission.held(), 0u);
}

TEST(MemoryAdmission, TheMachineHasSomeMemoryAvailable)
{
    const std::uint64_t available = sorvel::tool::availableMemory();
    EXPECT_GT(available, 0u);
}

}  // namespace

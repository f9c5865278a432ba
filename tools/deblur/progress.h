// The progress of a batch on stderr, and the other lines that share stderr
// with it while files are deblurred on several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

namespace sorvel::tool {

using Clock = std::chrono::steady_clock;

// How one file of a batch ended.
enum class FileOutcome { deblurred, upToDate, failed };

// How progress is shown: not at all (--quiet), as one line that a terminal
// redraws in place, or as plain lines for a log file or a pipe.
enum class ProgressStyle { none, liveLine, plainLines };

// The progress display as text. It reads no clock, so that what it writes
// when can be checked with made-up times; not thread-safe.
class ProgressText {
public:
    // Plain lines come at most this often (and one at the end).
    static constexpr std::chrono::seconds kPlainInterval{20};
    // A live line is redrawn at most this often.
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    ProgressText(std::size_t total, ProgressStyle style, Clock::time_point start);

    // What to write before the first file: a live line of 0 files.
    std::string opening();
    // Counts a finished file; returns what to write now (often nothing).
    std::string fileFinished(FileOutcome outcome, Clock::time_point now);
    // What puts `line` (one whole line with its newline) on stderr without
    // breaking a live line: the live line is erased and drawn again below.
    std::string around(const std::string& line) const;
    // The closing line, replacing a live one: how many files were
    // deblurred, and how many failed or were already up to date.
    std::string finished(Clock::time_point now) const;
    // The closing line of a run stopped by `signalName`, replacing a live
    // one, shown even with --quiet.
    std::string interrupted(const std::string& signalName, Clock::time_point now) const;

private:
    std::string status(Clock::time_point now) const;
    std::string summary(Clock::time_point now) const;
    static std::string filesText(std::size_t count);
    std::string counts() const;
    std::string outcomes() const;
    double filesPerSecond(Clock::time_point now) const;

    std::size_t total_;
    ProgressStyle style_;
    Clock::time_point start_;
    Clock::time_point shown_;  // when the display last changed
    std::size_t done_ = 0, failed_ = 0, upToDate_ = 0;
    std::string live_;         // the live line as drawn, empty if none
};

// Whole lines on stderr from any thread: problems, progress and the
// closing line, never interleaved mid-line. Writes to its own copy of the
// stderr descriptor, taken when it is made, so that lines still arrive
// while the image codecs have descriptor 2 pointed at the null device.
class BatchConsole {
public:
    BatchConsole(std::size_t total, ProgressStyle style);
    ~BatchConsole();
    BatchConsole(const BatchConsole&) = delete;
    BatchConsole& operator=(const BatchConsole&) = delete;

    void problem(const std::string& file, const std::string& message);
    void fileFinished(FileOutcome outcome);
    void finish();
    // `text` on stdout in one piece (one file's --verbose explanation).
    void toStdout(const std::string& text);
    // The closing line of an interrupted run, for its caller to write;
    // nothing is written after it.
    std::string interrupted(const std::string& signalName);

private:
    void write(const std::string& text);

    std::mutex mutex_;
    int fd_;
    ProgressText text_;
    bool closed_ = false;
};

}  // namespace sorvel::tool

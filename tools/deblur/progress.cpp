#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "tool_error.h"

namespace sorvel::tool {

namespace {

// Erases the terminal's current line and returns to its start.
constexpr const char* kEraseLine = "\r\033[K";

// The C runtime's descriptor calls: POSIX names, or the Windows CRT's own.
#ifdef _WIN32
int duplicate(int fd) { return _dup(fd); }
void closeDescriptor(int fd) { _close(fd); }
int stderrDescriptor() { return _fileno(stderr); }
long long writeSome(int fd, const char* data, std::size_t size)
{
    return _write(fd, data, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}
#else
int duplicate(int fd) { return dup(fd); }
void closeDescriptor(int fd) { close(fd); }
int stderrDescriptor() { return STDERR_FILENO; }
long long writeSome(int fd, const char* data, std::size_t size)
{
    return ::write(fd, data, size);
}
#endif

std::string formatted(const char* format, double a, double b = 0)
{
    char text[64];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// "0.4 s", "13 s", "4 min 5 s", "2 h 3 min".
std::string durationText(double seconds)
{
    if (seconds < 10)
        return formatted("%.1f s", seconds);
    if (seconds < 60)
        return formatted("%.0f s", seconds);
    const double whole = std::round(seconds);
    if (whole < 3600)
        return formatted("%.0f min %.0f s", std::floor(whole / 60), std::fmod(whole, 60));
    return formatted("%.0f h %.0f min", std::floor(whole / 3600),
                     std::floor(std::fmod(whole, 3600) / 60));
}

// Three significant digits, without an exponent.
std::string rateText(double filesPerSecond)
{
    const char* format = filesPerSecond >= 100 ? "%.0f files/s"
                         : filesPerSecond >= 10 ? "%.1f files/s"
                                                : "%.2f files/s";
    return formatted(format, filesPerSecond);
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

}  // namespace

ProgressText::ProgressText(std::size_t total, ProgressStyle style, Clock::time_point start)
    : total_(total), style_(style), start_(start), shown_(start)
{
}

std::string ProgressText::opening()
{
    if (style_ != ProgressStyle::liveLine)
        return {};
    live_ = kMessagePrefix + counts();
    return kEraseLine + live_;
}

std::string ProgressText::fileFinished(FileOutcome outcome, Clock::time_point now)
{
    ++done_;
    failed_ += outcome == FileOutcome::failed;
    upToDate_ += outcome == FileOutcome::upToDate;
    // The closing line follows the last file.
    if (style_ == ProgressStyle::none || done_ >= total_)
        return {};
    const bool live = style_ == ProgressStyle::liveLine;
    if (now - shown_ < (live ? Clock::duration(kRedrawInterval) : Clock::duration(kPlainInterval)))
        return {};
    shown_ = now;
    if (!live)
        return status(now) + "\n";
    live_ = status(now);
    return kEraseLine + live_;
}

std::string ProgressText::around(const std::string& line) const
{
    if (live_.empty())
        return line;
    return kEraseLine + line + live_;
}

std::string ProgressText::finished(Clock::time_point now) const
{
    if (style_ == ProgressStyle::none)
        return {};
    const std::string text = kMessagePrefix + summary(now) + "\n";
    return live_.empty() ? text : kEraseLine + text;
}

std::string ProgressText::interrupted(const std::string& signalName, Clock::time_point now) const
{
    const std::string text =
        kMessagePrefix + ("interrupted by " + signalName) + ": " + summary(now) + "\n";
    return live_.empty() ? text : kEraseLine + text;
}

// "12 files deblurred in 1.4 s, 8.57 files/s", or where not all were,
// "10 of 12 files deblurred in ...; 1 already up to date; 1 failed (named
// above)": what became of the files, not a count that reads as success.
std::string ProgressText::summary(Clock::time_point now) const
{
    const std::size_t deblurred = done_ - failed_ - upToDate_;
    std::string text = deblurred == total_ ? filesText(total_)
                                           : std::to_string(deblurred) + " of " + filesText(total_);
    text += " deblurred in " + durationText(secondsBetween(start_, now));
    if (const double rate = filesPerSecond(now); rate > 0)
        text += ", " + rateText(rate);
    if (upToDate_ > 0)
        text += "; " + std::to_string(upToDate_) + " already up to date";
    if (failed_ > 0)
        text += "; " + std::to_string(failed_) + " failed (named above)";
    return text;
}

std::string ProgressText::status(Clock::time_point now) const
{
    std::string text = kMessagePrefix + counts();
    if (const double rate = filesPerSecond(now); rate > 0) {
        const double left = double(total_ - done_) / rate;
        text += ", " + rateText(rate) + ", " + durationText(left) + " left";
    }
    return text + outcomes();
}

std::string ProgressText::filesText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " file" : " files");
}

std::string ProgressText::counts() const
{
    return std::to_string(done_) + "/" + std::to_string(total_) + " files";
}

std::string ProgressText::outcomes() const
{
    std::string text;
    if (failed_ > 0)
        text += ", " + std::to_string(failed_) + " failed";
    if (upToDate_ > 0)
        text += ", " + std::to_string(upToDate_) + " already up to date";
    return text;
}

// Files read and deblurred (or failed) per second so far; those left alone
// as up to date take no time and would make the estimate too hopeful.
double ProgressText::filesPerSecond(Clock::time_point now) const
{
    const double seconds = secondsBetween(start_, now);
    const std::size_t worked = done_ - upToDate_;
    return worked > 0 && seconds > 0 ? double(worked) / seconds : 0.0;
}

BatchConsole::BatchConsole(std::size_t total, ProgressStyle style)
    : fd_(duplicate(stderrDescriptor())), text_(total, style, Clock::now())
{
    write(text_.opening());
}

BatchConsole::~BatchConsole()
{
    if (fd_ >= 0)
        closeDescriptor(fd_);
}

void BatchConsole::problem(const std::string& file, const std::string& message)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    write(text_.around(problemLine(file, message)));
}

void BatchConsole::fileFinished(FileOutcome outcome)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    write(text_.fileFinished(outcome, Clock::now()));
}

void BatchConsole::finish()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    write(text_.finished(Clock::now()));
}

void BatchConsole::toStdout(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    std::cout << text << std::flush;
}

std::string BatchConsole::interrupted(const std::string& signalName)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    return text_.interrupted(signalName, Clock::now());
}

// One write call per piece of text where the descriptor takes it whole, so
// that nothing else on the terminal lands inside a line.
void BatchConsole::write(const std::string& text)
{
    if (closed_)
        return;
    // Without a copy of the descriptor, stderr itself is the best there is.
    const int fd = fd_ >= 0 ? fd_ : stderrDescriptor();
    std::size_t written = 0;
    while (written < text.size()) {
        const long long n = writeSome(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

}  // namespace sorvel::tool

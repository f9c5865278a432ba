// The batch progress display of sorvel-deblur: what it writes when, at
// made-up times.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "progress.h"
#include "test_support.h"

namespace {

using namespace std::chrono_literals;
using sorvel::tool::Clock;
using sorvel::tool::FileOutcome;
using sorvel::tool::ProgressStyle;
using sorvel::tool::ProgressText;

// Feeds ProgressText invented time points counted from t0, so rates, remaining times and redraw
// intervals come out exact and no test has to sleep. Each test builds a text for a number of files
// and a style, reports one outcome per file through fileFinished and ends with finished. The calls
// return the string to write, and an empty string means that nothing is due. The outcomes add up
// inside the object, so the order of the calls and their times decide each expected line.
const Clock::time_point t0{};

TEST(ProgressText, PlainLinesComeAtMostEveryTwentySecondsAndOnceAtTheEnd)
{
    ProgressText text(100, ProgressStyle::plainLines, t0);
    EXPECT_EQ(text.opening(), "");
    std::vector<std::string> lines;
    // One file a second. The failure at file 50 falls between the lines for 40 and 60, so it first
    // shows in lines[2]. The call at 100 s has to return nothing, or there would be six lines.
    for (int i = 1; i <= 100; ++i) {
        const std::string shown =
            text.fileFinished(i == 50 ? FileOutcome::failed : FileOutcome::deblurred, t0 + i * 1s);
        if (!shown.empty())
            lines.push_back(shown);
    }
    // Plain lines leave nothing on screen to wipe, so the message passes through unchanged.
    EXPECT_EQ(text.around("sorvel-deblur: a.png: no such file\n"),
              "sorvel-deblur: a.png: no such file\n");
    lines.push_back(text.finished(t0 + 100s));
    // At 20, 40, 60 and 80 s, then the closing line.
    ASSERT_EQ(lines.size(), 5u);
    // 20 files in 20 s is 1.00 files/s, and the 80 still to come take 80 s.
    EXPECT_EQ(lines[0], "sorvel-deblur: 20/100 files, 1.00 files/s, 1 min 20 s left\n");
    EXPECT_EQ(lines[2], "sorvel-deblur: 60/100 files, 1.00 files/s, 40 s left, 1 failed\n");
    EXPECT_EQ(lines[4], "sorvel-deblur: 99 of 100 files deblurred in 1 min 40 s, 1.00 files/s; "
                        "1 failed (named above)\n");
}

TEST(ProgressText, LiveLineIsRedrawnInPlaceWithMessagesAboveIt)
{
    ProgressText text(4, ProgressStyle::liveLine, t0);
    // Carriage return, then erase to the end of the line; without a newline the next drawing lands
    // on the same row.
    EXPECT_EQ(text.opening(), "\r\033[Ksorvel-deblur: 0/4 files");
    // Too soon after the last drawing to draw again.
    EXPECT_EQ(text.fileFinished(FileOutcome::upToDate, t0 + 10ms), "");
    // The file already up to date counts as done but not towards the rate: 1 file in 2 s is 0.50
    // files/s, so the 2 remaining need 4.0 s.
    const std::string live =
        "sorvel-deblur: 2/4 files, 0.50 files/s, 4.0 s left, 1 already up to date";
    EXPECT_EQ(text.fileFinished(FileOutcome::deblurred, t0 + 2s), "\r\033[K" + live);
    EXPECT_EQ(text.around("sorvel-deblur: b.png: no such file\n"),
              "\r\033[Ksorvel-deblur: b.png: no such file\n" + live);
    EXPECT_NE(text.fileFinished(FileOutcome::failed, t0 + 3s), "");
    // The last file: the closing line replaces the live one.
    EXPECT_EQ(text.fileFinished(FileOutcome::deblurred, t0 + 4s), "");
    // The failed file does count towards the rate: (2 + 1) / 4 s = 0.75.
    EXPECT_EQ(text.finished(t0 + 4s), "\r\033[Ksorvel-deblur: 2 of 4 files deblurred in 4.0 s, "
                                      "0.75 files/s; 1 already up to date; 1 failed (named above)\n");
}

// "1/1 files in 0.0 s, 1 failed" read as if the file were done.
struct Closing {
    const char* name;
    std::vector<FileOutcome> outcomes;
    const char* line;  // after "sorvel-deblur: "
};

class ClosingLine : public ::testing::TestWithParam<Closing> {};

TEST_P(ClosingLine, SaysHowManyFilesWereDeblurred)
{
    const Closing& c = GetParam();
    ProgressText text(c.outcomes.size(), ProgressStyle::plainLines, t0);
    for (const FileOutcome outcome : c.outcomes)
        text.fileFinished(outcome, t0 + 1s);
    EXPECT_EQ(text.finished(t0 + 2s), "sorvel-deblur: " + std::string(c.line) + "\n");
    // Asked of the same object after finished: the summary must come out the same, with only the
    // signal put before it.
    EXPECT_EQ(text.interrupted("SIGINT", t0 + 2s),
              "sorvel-deblur: interrupted by SIGINT: " + std::string(c.line) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClosingLine,
    ::testing::Values(
        Closing{"AllDeblurred", {FileOutcome::deblurred, FileOutcome::deblurred},
                "2 files deblurred in 2.0 s, 1.00 files/s"},
        Closing{"TheOnlyFileFailed", {FileOutcome::failed},
                "0 of 1 file deblurred in 2.0 s, 0.50 files/s; 1 failed (named above)"},
        Closing{"AllUpToDate", {FileOutcome::upToDate}, "0 of 1 file deblurred in 2.0 s; "
                                                        "1 already up to date"}),
    sorvel::test::RowName());

TEST(ProgressText, QuietShowsNothing)
{
    // Half a minute between files would be enough for a plain line, so it is the style that keeps
    // these calls silent; error messages still get through.
    ProgressText text(2, ProgressStyle::none, t0);
    EXPECT_EQ(text.opening() + text.fileFinished(FileOutcome::failed, t0 + 30s) +
                  text.fileFinished(FileOutcome::deblurred, t0 + 60s) + text.finished(t0 + 60s),
              "");
    EXPECT_EQ(text.around("sorvel-deblur: b.png: no such file\n"),
              "sorvel-deblur: b.png: no such file\n");
}

}  // namespace

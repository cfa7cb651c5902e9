// SPDX-License-Identifier: MIT
#include "Progress.h"

#include "NumberText.h"

#include <unistd.h>

#include <cmath>
#include <string>
#include <utility>

namespace clothhost {

namespace {

using hostkit::Grouped;

constexpr std::int64_t BarWidth = 30;
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

Progress::Progress(std::string what, std::string unit, std::int64_t total, std::ostream &stream, bool terminal,
                   bool rate)
    : what_(std::move(what)), unit_(std::move(unit)), total_(total > 0 ? total : 1), stream_(stream),
      terminal_(terminal), rate_(rate), start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
}

bool Progress::IsTerminal(int fd)
{
    return isatty(fd) != 0;
}

std::string Progress::TimeLeft(double elapsed, std::int64_t done, std::int64_t total)
{
    // !(elapsed >= 0.0) also rejects NaN.
    if (done <= 0 || done >= total || !(elapsed >= 0.0)) {
        return {};
    }
    // Same pace as so far: 10 of 40 done in 5 s leaves 15 s, giving "about 15 s left".
    const double left = elapsed * static_cast<double>(total - done) / static_cast<double>(done);
    if (left < 1.0) {
        return "under a second left";
    }
    const auto seconds = static_cast<std::int64_t>(std::llround(left));
    if (seconds < 90) {
        return "about " + std::to_string(seconds) + " s left";
    }
    // Rounds to the nearest minute: 100 s gives 2 min, and 5400 s gives 90 min, shown as "about 1
    // h 30 min left".
    const std::int64_t minutes = (seconds + 30) / 60;
    if (minutes < 90) {
        return "about " + std::to_string(minutes) + " min left";
    }
    return "about " + std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min left";
}

double Progress::Elapsed() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::Update(std::int64_t done)
{
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        // Redraws at most every 100 ms, but always the first time and at the end, so the bar
        // finishes at 100%.
        if (done == total_ || !drawn_ || now - lastDraw_ >= RedrawInterval) {
            lastDraw_ = now;
            Draw(done);
        }
        return;
    }
    // One line per tenth crossed: with total 40, done 4 gives tenth 1. A jump across several
    // tenths prints a single line, and done 0 prints nothing.
    const std::int64_t tenth = (done * 10) / total_;
    if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        const std::string left = TimeLeft(Elapsed(), done, total_);
        stream_ << "cloth-host: " << done << " of " << total_ << " " << unit_ << " (" << ((done * 100) / total_) << "%)"
                << (left.empty() ? "" : ", " + left) << "\n"
                << std::flush;
    }
}

void Progress::Draw(std::int64_t done)
{
    const double seconds = Elapsed();
    // For example, 12 of 40 done gives 9 of the 30 cells filled.
    const std::int64_t filled = (done * BarWidth) / total_;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '.');
    std::string percent = std::to_string((done * 100) / total_);
    // The percentage is padded to three characters so the text after it does not shift.
    percent.insert(0, 3 - std::min<std::size_t>(3, percent.size()), ' ');
    std::string text =
        "  " + what_ + " [" + bar + "] " + percent + "%  " + std::to_string(done) + "/" + std::to_string(total_);
    if (rate_) {
        const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
        text += "  " + Grouped(static_cast<std::int64_t>(rate)) + " " + unit_ + "/s";
    }
    if (const std::string left = TimeLeft(seconds, done, total_); !left.empty()) {
        text += "  " + left;
    }
    const std::size_t width = text.size();
    // Because '\r' only moves the cursor back, spaces blank whatever a longer earlier text left
    // behind.
    text.append(drawnWidth_ > width ? drawnWidth_ - width : 0, ' ');
    stream_ << '\r' << text << ' ' << std::flush;
    drawnWidth_ = width;
    drawn_ = true;
}

void Progress::Finish()
{
    if (terminal_ && drawn_) {
        stream_ << '\n' << std::flush;
    }
    // Resetting drawn_ stops a second Finish from printing another newline and makes the next
    // Update draw at once.
    drawn_ = false;
}

} // namespace clothhost

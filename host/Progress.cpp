// SPDX-License-Identifier: MIT
#include "Progress.h"

#include "NumberText.h"

#include <unistd.h>

#include <string>

namespace clothhost {

namespace {
constexpr std::int64_t BarWidth = 30;
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

Progress::Progress(std::int64_t total, std::ostream &stream, bool terminal)
    : total_(total > 0 ? total : 1), stream_(stream), terminal_(terminal), start_(std::chrono::steady_clock::now()),
      lastDraw_(start_)
{
}

bool Progress::IsTerminal(int fd)
{
    return isatty(fd) != 0;
}

void Progress::Update(std::int64_t done)
{
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        if (done == total_ || !drawn_ || now - lastDraw_ >= RedrawInterval) {
            lastDraw_ = now;
            Draw(done);
        }
        return;
    }
    const std::int64_t tenth = (done * 10) / total_;
    if (tenth > lastTenth_) {
        lastTenth_ = tenth;
        stream_ << "cloth-host: " << done << " of " << total_ << " steps (" << (tenth * 10) << "%)\n" << std::flush;
    }
}

void Progress::Draw(std::int64_t done)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const std::int64_t filled = (done * BarWidth) / total_;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '.');
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    std::string percent = std::to_string((done * 100) / total_);
    percent.insert(0, 3 - std::min<std::size_t>(3, percent.size()), ' ');
    stream_ << "\r  stepping [" << bar << "] " << percent << "%  " << done << "/" << total_ << "  "
            << hostkit::Grouped(static_cast<std::int64_t>(rate)) << " steps/s " << std::flush;
    drawn_ = true;
}

void Progress::Finish()
{
    if (terminal_ && drawn_) {
        stream_ << '\n' << std::flush;
    }
}

} // namespace clothhost

#include "Progress.h"

#include <string>
#include <unistd.h>

namespace clothhost {

namespace {
constexpr int BarWidth = 30;
constexpr auto RedrawInterval = std::chrono::milliseconds(100);
} // namespace

Progress::Progress(std::int64_t total, std::FILE *stream)
    : total_(total > 0 ? total : 1), stream_(stream), terminal_(isatty(fileno(stream)) != 0),
      start_(std::chrono::steady_clock::now()), lastDraw_(start_)
{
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
        std::fprintf(stream_, "cloth-host: %lld of %lld steps (%lld%%)\n", static_cast<long long>(done),
                     static_cast<long long>(total_), static_cast<long long>(tenth * 10));
        std::fflush(stream_);
    }
}

void Progress::Draw(std::int64_t done)
{
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const auto filled = static_cast<int>((done * BarWidth) / total_);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(BarWidth - filled), '.');
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0;
    std::fprintf(stream_, "\r  stepping [%s] %3lld%%  %lld/%lld  %.0f steps/s ", bar.c_str(),
                 static_cast<long long>((done * 100) / total_), static_cast<long long>(done),
                 static_cast<long long>(total_), rate);
    std::fflush(stream_);
    drawn_ = true;
}

void Progress::Finish()
{
    if (terminal_ && drawn_) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

} // namespace clothhost

// SPDX-License-Identifier: MIT
// Progress of a long piece of a run on standard error, the stepping and
// then the pictures: a bar redrawn in place when standard error is a
// terminal, otherwise a plain line every tenth of the piece, which reads
// well in logs. Both say how long the rest will take at the pace so far.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

namespace clothhost {

class Progress {
public:
    // what: the piece, as the bar names it ("stepping"); unit: what total
    // counts ("steps"), as the lines name it; terminal: whether stream shows
    // on a terminal (see IsTerminal). rate: the bar shows units per second.
    Progress(std::string what, std::string unit, std::int64_t total, std::ostream &stream, bool terminal,
             bool rate = false);
    // Whether the file descriptor is a terminal.
    static bool IsTerminal(int fd);
    // done of total are finished.
    void Update(std::int64_t done);
    // Ends the bar's line.
    void Finish();

    // "about 12 s left" for the rest of total when done took elapsed
    // seconds, at the same pace; empty when nothing or everything is done.
    static std::string TimeLeft(double elapsed, std::int64_t done, std::int64_t total);

private:
    void Draw(std::int64_t done);
    [[nodiscard]] double Elapsed() const;

    std::string what_;
    std::string unit_;
    std::int64_t total_;
    std::ostream &stream_;
    bool terminal_;
    bool rate_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::int64_t lastTenth_ = 0;
    std::size_t drawnWidth_ = 0; // of the bar's last text, to blank what a shorter one leaves
    bool drawn_ = false;
};

} // namespace clothhost

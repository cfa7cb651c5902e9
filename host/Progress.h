// SPDX-License-Identifier: MIT
// Progress of the stepping on standard error: a bar redrawn in place when
// standard error is a terminal, otherwise a plain line every tenth of the
// run, which reads well in logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <ostream>

namespace clothhost {

class Progress {
public:
    // terminal: whether stream shows on a terminal (see IsTerminal).
    Progress(std::int64_t total, std::ostream &stream, bool terminal);
    // Whether the file descriptor is a terminal.
    static bool IsTerminal(int fd);
    // done steps of total are finished.
    void Update(std::int64_t done);
    // Ends the bar's line.
    void Finish();

private:
    void Draw(std::int64_t done);

    std::int64_t total_;
    std::ostream &stream_;
    bool terminal_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastDraw_;
    std::int64_t lastTenth_ = 0;
    bool drawn_ = false;
};

} // namespace clothhost

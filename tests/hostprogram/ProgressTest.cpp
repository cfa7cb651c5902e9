// SPDX-License-Identifier: MIT
// How long the rest of a piece of a run will take, as progress says it: at
// the pace so far, in seconds, minutes or hours, never before anything is
// done nor once all is.
#include "Progress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(Progress, TellsTheTimeLeftAtThePaceSoFar)
{
    const struct {
        double Elapsed;
        std::int64_t Done;
        std::int64_t Total;
        const char *Left;
    } cases[] = {
        {5.0, 0, 100, ""},                // no pace yet
        {5.0, 100, 100, ""},              // done
        {1.0, 10, 100, "about 9 s left"}, // 9 s at 1 s a tenth
        {0.1, 50, 100, "under a second left"},
        {2.0, 1, 2, "about 2 s left"},
        {44.5, 50, 100, "about 45 s left"},  // rounded to the nearest second
        {89.4, 50, 100, "about 89 s left"},  // seconds up to a minute and a half
        {90.0, 50, 100, "about 2 min left"}, // then minutes, to the nearest
        {590.0, 1, 10, "about 89 min left"}, // 5310 s
        {5340.0, 50, 100, "about 89 min left"},
        {5400.0, 50, 100, "about 1 h 30 min left"},
        {36000.0, 1, 1000, "about 9990 h 0 min left"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(clothhost::Progress::TimeLeft(c.Elapsed, c.Done, c.Total), c.Left)
            << c.Elapsed << " s for " << c.Done << " of " << c.Total;
    }
}

} // namespace

// SPDX-License-Identifier: MIT
// Which frames the contact sheet shows: the frames written at steps 0,
// every, 2 every, ... and at the last step, all of them while they fit,
// otherwise the ones nearest to times evenly spaced from the first step to
// the last, the first and the last among them.
#include "Render.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace {

struct SelectionCase {
    const char *Name;
    std::int64_t Every;
    std::int64_t Last;
    std::vector<std::size_t> Frames; // frame numbers, 0 the first
};

std::ostream &operator<<(std::ostream &out, const SelectionCase &c)
{
    return out << c.Name;
}

class ContactSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ContactSelection, PicksFramesEvenlySpacedInTime)
{
    const SelectionCase &c = GetParam();
    EXPECT_EQ(clothhost::ContactSelection(c.Every, c.Last), c.Frames);
}

// The expected frames by hand: frame n is at step min(n * every, last); the
// times wanted are last * k / 11 for k = 0 to 11.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContactSelection,
    ::testing::Values(
        // One step: the first frame and the last.
        SelectionCase{"OneStep", 1, 1, {0, 1}},
        // The interval past the last step: only the first frame and the last.
        SelectionCase{"EveryPastTheLastStep", 5, 3, {0, 1}},
        // Exactly as many frames as cells: all of them.
        SelectionCase{"TwelveFrames", 100, 1100, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        SelectionCase{"TwelveFramesLastOffTheInterval", 100, 1050, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        // One frame more than cells: the one farthest from the wanted times
        // (600; 545 and 655 are wanted) is left out.
        SelectionCase{"ThirteenFrames", 100, 1200, {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12}},
        // The default run: 17 frames, steps 0 to 1600.
        SelectionCase{"DefaultRun", 100, 1600, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 16}},
        // A last step off the interval is still the last cell; a time
        // halfway between two frames takes the earlier.
        SelectionCase{"LastOffTheInterval", 100, 1650, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13, 15, 17}},
        // 144 frames, steps 0, 7, ..., 994 and 1000.
        SelectionCase{"ManyFrames", 7, 1000, {0, 13, 26, 39, 52, 65, 78, 91, 104, 117, 130, 143}},
        // A hundred million steps, a frame every ten thousand: counted, not listed.
        SelectionCase{
            "LongRun", 10'000, 100'000'000, {0, 909, 1818, 2727, 3636, 4545, 5455, 6364, 7273, 8182, 9091, 10'000}}),
    [](const ::testing::TestParamInfo<SelectionCase> &info) { return std::string(info.param.Name); });

} // namespace

// SPDX-License-Identifier: MIT
// cloth-host's divergence check, its likely cause and its numbers against
// the table of cases that the page's port of them must meet too
// (DivergenceCases.txt; ViewLogicTest.js checks the page's side).
#include "Divergence.h"
#include "NumberText.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using hostkit::DivergenceWatch;

// Cuts text at every occurrence of separator, so n separators always give n + 1 parts. Adjacent
// separators give an empty part, and empty text gives one empty part; for example "a | b" split on
// " | " gives {"a", "b"}.
std::vector<std::string> Split(const std::string &text, const std::string &separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    // Each later search starts just past the previous separator, so separators never overlap.
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + separator.size();
    }
    parts.push_back(text.substr(from));
    return parts;
}

// The numbers of a field, blank-separated, as from_chars reads them.
std::vector<double> Numbers(const std::string &field)
{
    std::vector<double> values;
    std::istringstream words(field);
    std::string word;
    while (words >> word) {
        // A trailing comma is dropped so that "1, 2" reads as the two numbers 1 and 2.
        if (!word.empty() && word.back() == ',') {
            word.pop_back();
        }
        double value = 0.0;
        const char *last = word.data() + word.size();
        const auto result = std::from_chars(word.data(), last, value);
        // The word also fails when from_chars stops before its end, as with "1x". The value is
        // pushed anyway, so the count of numbers still follows the count of words.
        if (result.ec != std::errc() || result.ptr != last) {
            ADD_FAILURE() << "not a number: \"" << word << "\"";
        }
        values.push_back(value);
    }
    return values;
}

struct Table {
    std::vector<std::vector<std::string>> Rows; // the fields of each case
};

Table ReadTable()
{
    // EXPECT rather than ASSERT: a missing file leaves the table empty, and the per-kind counts at
    // the end of the test then report it.
    std::ifstream in(CLOTH_DIVERGENCE_CASES);
    EXPECT_TRUE(in.good()) << CLOTH_DIVERGENCE_CASES;
    Table table;
    std::string line;
    while (std::getline(in, line)) {
        // Only empty lines and lines starting with '#' are skipped; a line of blanks becomes a
        // row.
        if (!line.empty() && line[0] != '#') {
            table.Rows.push_back(Split(line, " | "));
        }
    }
    return table;
}

TEST(DivergenceTable, TheHostMeetsEveryCase)
{
    const Table table = ReadTable();
    // Rows met of each kind, in order: shortest, divergence, cause.
    int counted[3] = {0, 0, 0};
    for (const std::vector<std::string> &row : table.Rows) {
        SCOPED_TRACE(row[0] + " | " + row[1]);
        if (row[0] == "shortest" && row.size() == 3) {
            const std::vector<double> value = Numbers(row[1]);
            ASSERT_EQ(value.size(), 1U);
            EXPECT_EQ(hostkit::Shortest(value[0]), row[2]);
            ++counted[0];
        } else if (row[0] == "divergence" && row.size() == 5) {
            const std::vector<double> start = Numbers(row[1]);
            const std::vector<double> after = Numbers(row[3]);
            // Start positions come as x y z triples, and each particle after the step as six
            // numbers, position then velocity; for example, 12 numbers make 2 particles.
            ASSERT_EQ(start.size() % 3, 0U);
            ASSERT_EQ(after.size() % 6, 0U);
            std::vector<Dbl3D> points;
            for (std::size_t k = 0; k < start.size(); k += 3) {
                points.push_back({start[k], start[k + 1], start[k + 2]});
            }
            std::vector<ClothParticle> particles(after.size() / 6);
            for (std::size_t p = 0; p < particles.size(); ++p) {
                particles[p].Pos = {after[6 * p], after[(6 * p) + 1], after[(6 * p) + 2]};
                particles[p].Vel = {after[(6 * p) + 3], after[(6 * p) + 4], after[(6 * p) + 5]};
            }
            DivergenceWatch watch(points);
            const std::int64_t step = std::stoll(row[2]);
            const auto said = watch.Check(step, particles.data(), particles.size());
            // "none" in the table stands for no warning from Check.
            EXPECT_EQ(said.value_or("none"), row[4]);
            EXPECT_EQ(watch.Diverged(), said.has_value());
            if (said) {
                // Once only: the run goes on without another warning.
                EXPECT_EQ(watch.Step(), step);
                EXPECT_FALSE(watch.Check(step + 1, particles.data(), particles.size()).has_value());
            }
            ++counted[1];
        } else if (row[0] == "cause" && row.size() == 3) {
            const std::vector<double> values = Numbers(row[1]);
            ASSERT_EQ(values.size(), 3U);
            ClothSettings settings{};
            settings.K0 = values[0];
            settings.K1 = values[1];
            settings.C = values[2];
            EXPECT_EQ(hostkit::LikelyCause(settings), row[2]);
            ++counted[2];
        } else {
            ADD_FAILURE() << "a row of an unknown kind or with the wrong number of fields";
        }
    }
    // Every kind must have at least five rows, so an unread or cut-short table fails instead of
    // passing with nothing checked.
    for (const int count : counted) {
        EXPECT_GE(count, 5) << "too few cases of a kind: the table was not read";
    }
}

} // namespace

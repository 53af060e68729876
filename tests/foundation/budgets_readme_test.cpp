// The README's tables of what the controller's input may make the viewer hold are the budgets'
// own: each row, in order, as the code states it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/Budgets.h"

namespace {

// Puts a comma before digit i when the count of digits still to come, that one included, is a
// multiple of 3: for 1234567 that is at i = 1 (6 left) and i = 4 (3 left), giving 1,234,567.
// Expects n >= 0, as a minus sign would count as a digit.
std::string Thousands(int64_t n)
{
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string Amount(const budgets::Bound& b)
{
    const std::string unit = b.unit;
    if (unit == "bytes" || unit == "bytes on disk") {
        const std::string disk = unit == "bytes" ? "" : " on disk";
        const int64_t gib = budgets::kMiB * 1024;
        // The largest unit that divides the amount exactly wins, so nothing is ever rounded: 1536
        // MiB is no whole number of GiB and stays "1536 MiB". The tests must run from large to
        // small, since every multiple of a GiB is also one of a MiB and a KiB.
        if (b.amount % gib == 0)
            return std::to_string(b.amount / gib) + " GiB" + disk;
        if (b.amount % budgets::kMiB == 0)
            return std::to_string(b.amount / budgets::kMiB) + " MiB" + disk;
        if (b.amount % budgets::kKiB == 0)
            return std::to_string(b.amount / budgets::kKiB) + " KiB" + disk;
        return Thousands(b.amount) + " " + unit;
    }
    return Thousands(b.amount) + " " + unit;
}

template <size_t N>
std::vector<std::string> Rows(const char* header, const budgets::Bound (&table)[N])
{
    // The header comes first because the test uses element 0 to find the same table in the README.
    std::vector<std::string> rows = {std::string("| ") + header + " | bound | past it |", "| --- | --- | --- |"};
    for (const budgets::Bound& b : table)
        rows.push_back(std::string("| ") + b.what + " | " + Amount(b) + " | " + b.past + " |");
    return rows;
}

// The table that starts with the header line, up to its first line that is not a row.
std::vector<std::string> TableIn(const std::vector<std::string>& lines, const std::string& header)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < lines.size(); ++i) {
        // The header has to match the whole line, and only its first occurrence counts. Without a
        // match the result is empty, which then fails the comparison with the expected rows.
        if (lines[i] != header)
            continue;
        for (size_t j = i; j < lines.size() && !lines[j].empty() && lines[j][0] == '|'; ++j)
            out.push_back(lines[j]);
        break;
    }
    return out;
}

std::string Joined(const std::vector<std::string>& rows)
{
    std::string out;
    for (const std::string& r : rows)
        out += r + "\n";
    return out;
}

TEST(BudgetsReadme, TheTablesAreTheBudgetsOwn)
{
    std::ifstream f(std::string(OVIX_SOURCE_DIR) + "/README.md");
    // Stops here when the README can't be opened, rather than reporting both tables as missing.
    ASSERT_TRUE(f.good());
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);)
        lines.push_back(line);

    std::vector<std::string> parts = Rows("part of the total", budgets::kParts);
    parts.push_back("| total | " + std::to_string(budgets::kTotalBytes / budgets::kMiB / 1024) + "." +
                    std::to_string(budgets::kTotalBytes / budgets::kMiB % 1024 * 100 / 1024) + " GiB | |");
    // Both sides are joined into one text, so a missing, extra or reordered row fails as well as a
    // changed one. The message prints the full expected table, ready to be copied into the README.
    EXPECT_EQ(Joined(parts), Joined(TableIn(lines, parts[0]))) << "the README's table of the parts should read:\n"
                                                               << Joined(parts);
    const std::vector<std::string> side = Rows("beside the total", budgets::kSideBounds);
    EXPECT_EQ(Joined(side), Joined(TableIn(lines, side[0]))) << "the README's table beside the total should read:\n"
                                                             << Joined(side);
}

}  // namespace

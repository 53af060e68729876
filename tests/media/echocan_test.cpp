// The echo buffer's push rule: above 4096 held samples a push first drops as many of the
// oldest as it brings (at most all); the buffer never holds more than 8000.
#include "media/EchoCan.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

std::vector<int16_t> Counting(int16_t from, int n)
{
    std::vector<int16_t> v(size_t(std::max(n, 0)));
    std::iota(v.begin(), v.end(), from);
    return v;
}

std::vector<int16_t> Held(CEchoCan& e)
{
    std::vector<int16_t> out(CEchoCan::kCapacity);
    out.resize(size_t(e.Copy(out.data(), int(out.size()))));
    return out;
}

}  // namespace

TEST(EchoCan, PushKeepsTheNewestWithinTheBuffer)
{
    struct Row {
        int before, push;
        int held;       // after the push
        int16_t first;  // oldest sample held (the samples count up from 0 over both pushes)
        bool cut;       // the push was cut to the room left: its oldest samples are missing
    } rows[] = {
        {0, 320, 320, 0, false},       {4096, 1000, 5096, 0, false},     {4097, 1000, 4097, 1000, false},
        {5000, 320, 5000, 320, false}, {0, 9000, 8000, 1000, false},     {7000, 2000, 7000, 2000, false},
        {4000, 4500, 8000, 0, true},   {4097, 6000, 6000, 4097, false},  {4097, 3000, 4097, 3000, false},
    };
    for (const Row& r : rows) {
        CEchoCan e(1, 2);
        const std::vector<int16_t> a = Counting(0, r.before), b = Counting(int16_t(r.before), r.push);
        if (!a.empty())
            e.Push(a.data(), int(a.size()));
        e.Push(b.data(), int(b.size()));
        const std::vector<int16_t> held = Held(e);
        ASSERT_EQ(size_t(r.held), held.size()) << r.before << " + " << r.push;
        EXPECT_EQ(r.first, held.front()) << r.before << " + " << r.push;
        EXPECT_EQ(int16_t(r.before + r.push - 1), held.back()) << "the newest sample is always kept";
        for (size_t i = 1; i < held.size() && !r.cut; ++i)
            ASSERT_EQ(held[i - 1] + 1, held[i]) << "in order";
    }
    CEchoCan e(0, 0);
    e.Push(nullptr, 10);
    int16_t one = 5;
    e.Push(&one, 0);
    EXPECT_EQ(0, e.Held());
    e.Reset();
    e.Process(&one, &one, 20);
    EXPECT_EQ(5, one) << "processing does nothing";
}

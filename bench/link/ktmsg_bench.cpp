// Build and parse of a typical surface-update message against memcpy of the same bytes.
#include "link/KTMSG.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

constexpr int kRecords = 40;  // 40 records x 8 fields = 320 fields, 80 of them strings

// Source data for one entry of the message. Build writes the members in this order and Parse reads
// them back in the same order, so a new or moved field means changing both.
struct Record {
    int id;
    CKTRect rect;
    int colour;
    int alpha;
    int flags;
    bool visible;
    CKTString label;
    CKTString value;
};

std::vector<Record> MakeRecords()
{
    std::vector<Record> recs;
    for (int i = 0; i < kRecords; ++i) {
        Record r;
        r.id = 1000 + i;
        // The values vary with i but stay in range for their fields: for i = 39 the rectangle is
        // (390, 195, 159, 40), alpha is 216 and flags is 117.
        r.rect = CKTRect(i * 10, i * 5, 120 + i, 40);
        r.colour = 0x203040 + i;
        r.alpha = 255 - i;
        r.flags = i * 3;
        r.visible = (i & 1) != 0;
        char label[32];
        snprintf(label, sizeof label, "Living room %d", i);
        r.label = label;
        // Every fourth record, 10 of the 40, gets a wide string with a degree sign, so the string
        // code also meets a character outside ASCII; the other 30 get plain "On".
        if (i % 4 == 0)
            r.value = L"21.5\u00b0C";
        else
            r.value = "On";
        recs.push_back(r);
    }
    return recs;
}

// Writes the record count first, which is what bounds the loop in Parse, then eight fields per
// record.
void Build(CKTMSG& m, const std::vector<Record>& recs)
{
    m.AddInt32(static_cast<int>(recs.size()));
    for (const Record& r : recs) {
        m.AddInt32(r.id);
        m.AddRect(r.rect);
        m.AddColor24(r.colour);
        m.AddByte(r.alpha);
        m.AddInt16(r.flags);
        m.AddBool(r.visible);
        m.AddString(r.label);
        m.AddString(r.value);
    }
}

// The reads mirror Build call for call; one read left out would shift all the later ones. The sum
// depends on values from every field, which gives the benchmark a result to keep alive. A count of
// zero returns 0.
int64_t Parse(CKTMSG& m)
{
    int64_t sum = 0;
    int n = m.GetInt32();
    // One string object takes all 80 string reads, so the loop does not construct a new one for
    // each.
    CKTString s;
    for (int i = 0; i < n; ++i) {
        sum += m.GetInt32();
        CKTRect r = m.GetRect();
        sum += r.x + r.dy;
        sum += m.GetColor24();
        sum += m.GetByte();
        sum += m.GetInt16();
        sum += m.GetBool();
        m.ReadString(s);
        sum += s.GetLength();
        m.ReadString(s);
        sum += s.GetLength();
    }
    return sum;
}

void BM_BuildMessage(benchmark::State& state)
{
    std::vector<Record> recs = MakeRecords();
    for (auto _ : state) {
        // Each iteration starts from a new message, so it builds the same 40 records and its
        // construction is part of the time.
        CKTMSG m(0, 20117, 0);
        Build(m, recs);
        benchmark::DoNotOptimize(m.GetRawBuffer());
    }
}
BENCHMARK(BM_BuildMessage);

void BM_ParseMessage(benchmark::State& state)
{
    std::vector<Record> recs = MakeRecords();
    CKTMSG built(0, 20117, 0);
    Build(built, recs);
    // The bytes are copied out once before timing starts, which leaves only parsing in the loop.
    std::vector<uint8_t> wire(built.GetRawBuffer(), built.GetRawBuffer() + built.GetRawSize());
    for (auto _ : state) {
        // Parse moves through the message it is given, so each iteration needs a new one over the
        // same bytes.
        CKTMSG m(wire.data(), wire.size());
        benchmark::DoNotOptimize(Parse(m));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_ParseMessage);

void BM_BuildAndParse(benchmark::State& state)
{
    std::vector<Record> recs = MakeRecords();
    for (auto _ : state) {
        CKTMSG m(0, 20117, 0);
        Build(m, recs);
        // Reads straight from m's buffer, so m must stay alive and unchanged until Parse is done.
        CKTMSG r(m.GetRawBuffer(), static_cast<size_t>(m.GetRawSize()));
        benchmark::DoNotOptimize(Parse(r));
    }
}
BENCHMARK(BM_BuildAndParse);

void BM_MemcpySameBytes(benchmark::State& state)
{
    std::vector<Record> recs = MakeRecords();
    CKTMSG built(0, 20117, 0);
    Build(built, recs);
    std::vector<uint8_t> wire(built.GetRawBuffer(), built.GetRawBuffer() + built.GetRawSize());
    std::vector<uint8_t> dst(wire.size());
    state.counters["message_bytes"] = static_cast<double>(wire.size());
    for (auto _ : state) {
        memcpy(dst.data(), wire.data(), wire.size());
        benchmark::DoNotOptimize(dst.data());
        // Makes the compiler assume that memory is observed here; without it, copies into a buffer
        // nobody reads could be dropped.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(wire.size()));
}
BENCHMARK(BM_MemcpySameBytes);

} // namespace

// Throughput of the cipher, digest, Base64 and the dirty-rectangle list.
#include "foundation/Base64.h"
#include "foundation/KTCode.h"
#include "foundation/MD5.h"
#include "foundation/RectList.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// Times the cipher, the digest, Base64 and rectangle merging, each case repeating its work and
// handing a result to DoNotOptimize so the compiler cannot drop it. The bulk cases keep their
// buffers outside the loop and report bytes per second, while the login and rectangle cases report
// only time per iteration. No output is compared with an expected value.
void BM_EncryptBlocks(benchmark::State& state)
{
    const int block = static_cast<int>(state.range(0));
    uint8_t key[32] = {1, 2, 3};
    CKTCode code;
    code.MakeKey(key, nullptr, 16, block);
    std::vector<uint8_t> data(64 * 1024), out(data.size());
    for (auto _ : state) {
        // Only whole blocks are passed: with block 24, 65536 / 24 gives 2730 blocks, so 65520
        // bytes; 16 and 32 divide the buffer exactly.
        code.Encrypt(data.data(), out.data(), static_cast<unsigned>(data.size() / block * block), CKTCode::kModeECB);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_EncryptBlocks)->Arg(16)->Arg(24)->Arg(32);

void BM_DecryptBlocks16(benchmark::State& state)
{
    uint8_t key[16] = {1, 2, 3};
    CKTCode code;
    code.MakeKey(key, nullptr, 16, 16);
    std::vector<uint8_t> data(64 * 1024), out(data.size());
    for (auto _ : state) {
        code.Decrypt(data.data(), out.data(), static_cast<unsigned>(data.size()), CKTCode::kModeCBC);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DecryptBlocks16);

void BM_LoginKeyAndBlock(benchmark::State& state)
{
    // what a login does: key from a padded password, one 16-byte block
    uint8_t key[16] = {'p', 'w'}, challenge[16] = {}, out[16];
    for (auto _ : state) {
        // Built and keyed inside the loop, so key setup is part of the measured time.
        CKTCode code;
        code.MakeKey(key, nullptr, 16, 16);
        code.EncryptBlock(challenge, out);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_LoginKeyAndBlock);

void BM_MD5(benchmark::State& state)
{
    std::vector<uint8_t> data(64 * 1024, 0x5a);
    for (auto _ : state) {
        MD5Hash h;
        h.Update(data.data(), static_cast<unsigned>(data.size()));
        h.Final();
        benchmark::DoNotOptimize(h.GetDigest());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MD5);

void BM_Base64RoundTrip(benchmark::State& state)
{
    std::vector<uint8_t> data(16 * 1024, 0xa5);
    Base64Coder enc, dec;
    for (auto _ : state) {
        enc.Encode(data.data(), static_cast<unsigned>(data.size()));
        dec.Decode(enc.GetEncoded(), enc.GetEncodedLength());
        benchmark::DoNotOptimize(dec.GetDecoded());
    }
    // Counts the 16 KiB of raw input once, although each iteration both encodes and decodes it.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_Base64RoundTrip);

void BM_DirtyRectsOfAFrame(benchmark::State& state)
{
    // a frame's worth of overlapping widget invalidations on a 1024x576 screen
    for (auto _ : state) {
        CRectList l;
        for (int i = 0; i < 64; ++i) {
            // For i = 11 this is x 67, y 23, 51 wide and 31 high. Some reach past the screen edge:
            // i = 41 starts at x 977 and is 51 wide.
            CKTRect r((i * 97) % 1000, (i * 53) % 560, 40 + i % 30, 20 + i % 17);
            l.AddRect(&r);
        }
        l.MergeAll();
        benchmark::DoNotOptimize(l.count);
    }
}
BENCHMARK(BM_DirtyRectsOfAFrame);

}  // namespace

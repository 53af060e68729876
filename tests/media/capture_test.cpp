/*
 * Runs the player's two kinds of microphone capture against a disk-backed audio device whose input
 * is a file the test wrote. The client capture sends a start message, data messages and, on
 * StopCapture, an end message, which SentMessages collects; the recorder capture hands its blocks
 * to a delegate instead. Time limits and device retries run on a manual clock that the tests
 * advance, while the audio itself arrives in real time, hence the waits. The clock is installed
 * before the player exists and taken away only after the player's scope has ended.
 */
#include "media/AudioRecorder.h"
#include "media/ClientAudioPlayer.h"

#include "foundation/Clock.h"
#include "media/audio_device_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace audiotest;

namespace {

constexpr int kStart = 9001, kData = 9002, kEnd = 9003, kId = 77;

// Joins the payloads of the data messages in order, checking each one's id and length on the way.
// Reading moves a message's position, so each is rewound first and the function can run repeatedly
// over the same messages, as a WaitFor condition does.
std::vector<uint8_t> CapturedBytes(std::vector<CKTMSG>& msgs)
{
    std::vector<uint8_t> bytes;
    for (auto& m : msgs) {
        if (m.GetMsgId() != kData)
            continue;
        m.Rewind();
        EXPECT_EQ(m.GetInt32(), kId);
        int n = m.GetInt32();
        EXPECT_EQ(n, CClientAudioPlayer::kCaptureBytes);
        // The payload is padded to a multiple of four: 5 bytes would take up 8. Only the first n
        // are audio.
        EXPECT_EQ(m.GetRemaining(), (n + 3) / 4 * 4);
        const uint8_t* p = m.GetReadPointer();
        bytes.insert(bytes.end(), p, p + n);
    }
    return bytes;
}

size_t CountId(std::vector<CKTMSG>& msgs, int id)
{
    return size_t(std::count_if(msgs.begin(), msgs.end(), [&](CKTMSG& m) { return m.GetMsgId() == id; }));
}

}  // namespace

// A capture delivers the microphone's bytes exactly (then silence) and stops at its time
// limit without an end message; the end message comes with the stop.
TEST(Capture, SendsTheInputThenStopsAtItsTimeLimit)
{
    OVIX_NEED_TOOL("sox");
    ScratchDir dir;
    DiskAudio disk(dir, 20);
    ASSERT_TRUE(RunTool("sox -n -r 11025 -c 1 -e unsigned -b 8 -t raw " + disk.in + " synth 0.4 sine 440"));
    std::vector<uint8_t> input = ReadFile(disk.in);
    // 0.4 s at 11025 samples a second, one byte each, is 4410 bytes.
    ASSERT_EQ(input.size(), 4410u);
    CManualClock clock(20000);
    SetCurrentClock(&clock);
    SentMessages sent;
    {
        CClientAudioPlayer player(sent.Sender());
        ASSERT_EQ(player.StartCapture(kId, kStart, kData, kEnd, 5), 1);
        EXPECT_TRUE(player.IsBusy());
        EXPECT_TRUE(player.IsCapturing());
        // 8000 bytes is well past the 4410 of the input, so the silence that follows it is
        // captured as well.
        ASSERT_TRUE(sent.WaitFor([&](std::vector<CKTMSG>& m) { return CapturedBytes(m).size() >= 8000; }));
        EXPECT_EQ(player.GetProgress(), 0);
        clock.AdvanceMs(3000);
        // Progress is a percentage of the five seconds asked for: 3000 ms gives 60.
        EXPECT_EQ(player.GetProgress(), 3000 / 10 / 5);
        // Brings the total to 6001 ms, beyond the five-second limit.
        clock.AdvanceMs(3001);
        // The next buffer is the last.
        ASSERT_TRUE(WaitUntil([&] { return !player.IsBusy(); }));
        // The last buffer's message leaves the player's thread just after the stop.
        size_t after = sent.Take().size();
        // Waits until the message count holds still for 100 ms, for at most 50 rounds or about
        // five seconds. The check after the loop then needs another 300 ms without a new message.
        for (int i = 0; i < 50; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            size_t now = sent.Take().size();
            if (now == after)
                break;
            after = now;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(sent.Take().size(), after);
        EXPECT_TRUE(player.IsCapturing());  // until the stop
        auto msgs = sent.Take();
        EXPECT_EQ(CountId(msgs, kEnd), 0u);

        ASSERT_GE(msgs.size(), 1u);
        CKTMSG& start = msgs[0];
        ASSERT_EQ(start.GetMsgId(), kStart);
        EXPECT_EQ(start.GetInt32(), kId);
        const uint8_t record[20] = {1, 0, 1, 0, 0x11, 0x2B, 0, 0, 0x11, 0x2B, 0, 0, 1, 0, 8, 0, 0, 0, 0, 0};
        ASSERT_EQ(start.GetRemaining(), 20);
        EXPECT_TRUE(std::equal(record, record + 20, start.GetReadPointer()));

        std::vector<uint8_t> got = CapturedBytes(msgs);
        // Must hold before the comparison below, which reads input.size() bytes from got.
        ASSERT_GT(got.size(), input.size());
        EXPECT_TRUE(std::equal(input.begin(), input.end(), got.begin()));
        // 0x80 is the middle level of unsigned 8-bit audio, that is, silence.
        EXPECT_TRUE(std::all_of(got.begin() + long(input.size()), got.end(), [](uint8_t b) { return b == 0x80; }));

        player.StopCapture();
        EXPECT_FALSE(player.IsCapturing());
        // Taken without a wait: the end message has to be out by the time StopCapture returns.
        msgs = sent.Take();
        ASSERT_EQ(CountId(msgs, kEnd), 1u);
        msgs.back().Rewind();
        EXPECT_EQ(msgs.back().GetMsgId(), kEnd);
        EXPECT_EQ(msgs.back().GetInt32(), kId);
    }
    SetCurrentClock(nullptr);
}

// A stop sends the end of the last request, also when no capture runs; before any request
// there is no end message to send (never a message with id 0), nor for a failed recorder
// capture.
TEST(Capture, StopSendsTheEndEvenWhenNoneRan)
{
    ScratchDir dir;
    DiskAudio disk(dir);
    SentMessages sent;
    CManualClock clock(5000);
    SetCurrentClock(&clock);
    {
        CClientAudioPlayer player(sent.Sender());
        player.StopCapture();
        // Points the disk device at an input file that does not exist, so opening it fails and
        // StartRecorderCapture returns 0.
        setenv("SDL_DISKAUDIOFILEIN", dir.File("missing.raw").c_str(), 1);
        struct : CAudioRecorderDelegate {
            void OnRecordedBlock(const int16_t*, int) override {}
        } delegate;
        EXPECT_EQ(player.StartRecorderCapture(16000, &delegate), 0);
        EXPECT_TRUE(sent.Take().empty());
        setenv("SDL_DISKAUDIOFILEIN", disk.in.c_str(), 1);
        clock.AdvanceMs(CClientAudioPlayer::kDeviceRetryMs);  // the device that failed is tried again
        ASSERT_EQ(player.StartCapture(7, 9101, 9102, 9103, 5), 1);
        player.StopCapture();
        player.StopCapture();
        // Each of the two stops repeats the end id of the last request.
        EXPECT_EQ(sent.Count(9103), 2u);
        EXPECT_EQ(sent.Count(0), 0u);
    }
    SetCurrentClock(nullptr);
}

// The recorder's capture leaves the output playing, hands 320-byte 16-bit blocks to its
// delegate and sends nothing.
TEST(Capture, RecorderCaptureFeedsTheDelegate)
{
    ScratchDir dir;
    DiskAudio disk(dir, 5);
    std::vector<int16_t> ramp(1600);
    // The ramp runs from 1 to 20788, so it fits 16 bits and has no zero sample that could pass for
    // silence.
    for (size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = int16_t(i * 13 + 1);
    WriteFile(disk.in, Bytes(ramp));
    // Blocks arrive while the test thread polls Size, so both sides take the lock. The delegate is
    // declared before the player and therefore outlives it.
    struct Delegate : CAudioRecorderDelegate {
        std::mutex lock;
        std::vector<int16_t> samples;
        std::vector<int> sizes;
        void OnRecordedBlock(const int16_t* s, int bytes) override
        {
            std::lock_guard<std::mutex> l(lock);
            // The length is in bytes: a 320-byte block holds 160 samples.
            samples.insert(samples.end(), s, s + bytes / 2);
            sizes.push_back(bytes);
        }
        size_t Size()
        {
            std::lock_guard<std::mutex> l(lock);
            return samples.size();
        }
    } delegate;
    SentMessages sent;
    CClientAudioPlayer player(sent.Sender());
    // The output is opened first so that the IsOpen check after the start shows the capture left
    // it alone.
    ASSERT_EQ(player.Open(AudioFormatRecord::Pcm(1, 16000, 16), 100, 0, 0, 0), 1);
    ASSERT_EQ(player.StartRecorderCapture(16000, &delegate), 1);
    EXPECT_TRUE(player.IsOpen());
    // 2000 samples cover the whole ramp of 1600.
    ASSERT_TRUE(WaitUntil([&] { return delegate.Size() >= 2000; }));
    player.StopRecorderCapture();
    std::lock_guard<std::mutex> l(delegate.lock);
    EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), delegate.samples.begin()));
    for (int s : delegate.sizes)
        EXPECT_EQ(s, CClientAudioPlayer::kRecorderCaptureBytes);
    EXPECT_TRUE(sent.Take().empty());
}

#include "media/EchoCanceller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace {

double Power(const std::vector<double>& v, size_t from)
{
    double p = 0;
    for (size_t i = from; i < v.size(); ++i)
        p += v[i] * v[i];
    return p / double(v.size() - from);
}

double Db(double a, double b) { return 10 * std::log10(a / b); }

}  // namespace

// Far end white noise X; the microphone hears X 40 ms later, as loud as it was sent, plus a
// quieter 440 Hz talker all the time (double talk slows the canceller's adaptation). After
// two seconds X is cancelled by 20 dB or more and the talker passes within 3 dB.
TEST(EchoCanceller, CancelsTheFarEndAndKeepsTheTalker)
{
    const double kTalker = 300;
    const int frame = CEchoCanceller::kFrame, rate = CEchoCanceller::kRate;
    const int delay = rate * 40 / 1000;
    const int seconds = 4;
    const size_t total = size_t(rate * seconds);
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 3000);
    std::vector<int16_t> far(total + size_t(delay)), mic(total), out(total);
    std::vector<double> tone(total);
    for (auto& s : far)
        s = int16_t(std::clamp(noise(rng), -32000.0, 32000.0));
    for (size_t i = 0; i < total; ++i) {
        tone[i] = kTalker * std::sin(2 * M_PI * 440 * double(i) / rate);
        double echo = i >= size_t(delay) ? far[i - size_t(delay)] : 0;
        mic[i] = int16_t(std::lround(echo + tone[i]));
    }
    CEchoCanceller aec(false);
    ASSERT_TRUE(aec.Valid());
    for (size_t at = 0; at + size_t(frame) <= total; at += size_t(frame))
        aec.Process(&mic[at], &far[at], &out[at]);

    size_t from = size_t(rate * 2);
    std::vector<double> echoIn(total), echoLeft(total), toneIn(total), outD(total);
    for (size_t i = 0; i < total; ++i) {
        echoIn[i] = mic[i] - tone[i];
        outD[i] = out[i];
    }
    // What is left of the talker: the output projected on the tone's phase pair.
    double c = 0, s = 0;
    for (size_t i = from; i < total; ++i) {
        double w = 2 * M_PI * 440 * double(i) / rate;
        c += out[i] * std::sin(w);
        s += out[i] * std::cos(w);
    }
    double n = double(total - from);
    double amp = 2 * std::sqrt(c * c + s * s) / n;
    for (size_t i = from; i < total; ++i) {
        double w = 2 * M_PI * 440 * double(i) / rate;
        echoLeft[i] = out[i] - (2 * c / n) * std::sin(w) - (2 * s / n) * std::cos(w);
    }
    double cancelled = Db(Power(echoIn, from), Power(echoLeft, from));
    double talker = 20 * std::log10(amp / kTalker);
    EXPECT_GE(cancelled, 20.0) << "echo reduced by " << cancelled << " dB";
    EXPECT_LE(std::fabs(talker), 3.0) << "talker changed by " << talker << " dB";
}

/*
 * Removes echo with speexdsp state created once in the constructor: the canceller writes the
 * microphone frame less the estimated echo into m_residue, and the preprocessor then works on that
 * buffer in place before it is copied out.
 */
#include "media/EchoCanceller.h"

#include <speex/speex_echo.h>
#include <speex/speex_preprocess.h>

#include <cstddef>


CEchoCanceller::CEchoCanceller(bool denoise, int frame, int rate, int tail)
    : m_frame(frame), m_residue(static_cast<std::size_t>(frame))
{
    m_echo = speex_echo_state_init(frame, tail);
    m_pre = speex_preprocess_state_init(frame, rate);
    if (!m_echo || !m_pre)
        return;
    speex_echo_ctl(m_echo, SPEEX_ECHO_SET_SAMPLING_RATE, &rate);
    int on = denoise ? 1 : 0;
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_DENOISE, &on);
    // The link lets the preprocessor also suppress echo the canceller leaves behind.
    speex_preprocess_ctl(m_pre, SPEEX_PREPROCESS_SET_ECHO_STATE, m_echo);
}

CEchoCanceller::~CEchoCanceller()
{
    // The preprocessor goes first because it refers to the echo state.
    if (m_pre)
        speex_preprocess_state_destroy(m_pre);
    if (m_echo)
        speex_echo_state_destroy(m_echo);
}

void CEchoCanceller::Process(const int16_t* mic, const int16_t* far, int16_t* out)
{
    if (!Valid())
        return;
    speex_echo_cancellation(m_echo, mic, far, m_residue.data());
    speex_preprocess_run(m_pre, m_residue.data());
    for (int i = 0; i < m_frame; ++i)
        out[i] = m_residue[std::size_t(i)];
}

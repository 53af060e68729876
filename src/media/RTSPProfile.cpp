/*
 * Moves a camera stream profile into and out of controller messages. Read and Write follow the
 * same field order, which is the message layout, so a change to one must be made in the other.
 * Credentials pass through temporary strings that are wiped after use, and the extra bytes come
 * last behind their own length.
 */
#include "media/RTSPProfile.h"

#include "link/KTMSG.h"
#include "media/MediaText.h"

#include <string>

namespace {

// Camera credentials travel as message strings; they are held only as secrets, and the
// string the message reader filled is wiped at once. Wide text becomes UTF-8.
void WipeString(CKTString& s)
{
    // The shared empty buffer is skipped because other strings use it too.
    if (!s.UsesSharedEmpty())
        WipeBytes(const_cast<void*>(s.GetData()), static_cast<size_t>(s.GetSize()));
}

void ReadSecret(CKTMSGReader& msg, CSecret& out)
{
    CKTString s(KT_NARROW);
    msg.ReadString(s);
    std::string text;
    AppendMediaText(s, text);
    out.Assign(text.data(), text.size());
    WipeBytes(text.data(), text.size());
    WipeString(s);
}

void WriteSecret(CKTMSG& msg, const CSecret& secret)
{
    CKTString s(secret.c_str());
    msg.AddString(s);
    WipeString(s);
}

}  // namespace

void CRTSPProfile::Read(CKTMSGReader& msg)
{
    // Cleared first, so each early return below leaves no extra data from an earlier profile.
    m_extra.clear();
    m_extra.shrink_to_fit();
    url = msg.GetString();
    controlUrl = msg.GetString();
    ReadSecret(msg, credentials.user);
    ReadSecret(msg, credentials.password);
    alternateUrl = msg.GetString();
    codec = msg.GetInt32();
    transportMode = msg.GetInt32();
    payloadType = msg.GetInt32();
    width = msg.GetInt32();
    height = msg.GetInt32();
    extra1 = msg.GetInt32();
    extra2 = msg.GetInt32();
    law = msg.GetInt32();
    const int32_t length = msg.GetInt32();
    if (length < 1 || msg.HasReadError())
        return;
    // Checked before the resize, so a false length cannot cause a huge allocation: 1000 with 20
    // bytes left only sets the error flag, which is how the caller learns of it.
    if (length > msg.GetRemaining()) {
        uint8_t none = 0;
        msg.GetBytes(&none, length);  // fails without reading: sets the read-error flag
        return;
    }
    m_extra.resize(static_cast<size_t>(length));
    msg.GetBytes(m_extra.data(), length);  // skips the padding to 4 as well
}

void CRTSPProfile::Write(CKTMSG& msg) const
{
    msg.AddString(url);
    msg.AddString(controlUrl);
    WriteSecret(msg, credentials.user);
    WriteSecret(msg, credentials.password);
    msg.AddString(alternateUrl);
    msg.AddInt32(codec);
    msg.AddInt32(transportMode);
    msg.AddInt32(payloadType);
    msg.AddInt32(width);
    msg.AddInt32(height);
    msg.AddInt32(extra1);
    msg.AddInt32(extra2);
    msg.AddInt32(law);
    // Written even when 0, which makes Read stop here.
    msg.AddInt32(ExtraLength());
    if (!m_extra.empty())
        msg.AddBytesPadded(m_extra.data(), ExtraLength());
}

void CRTSPProfile::SetExtraData(const void* bytes, int32_t length)
{
    // The old data goes before the copy, so `bytes` must not point into this profile's own extra
    // data.
    m_extra.clear();
    m_extra.shrink_to_fit();
    if (!bytes || length < 1)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    m_extra.assign(p, p + length);
}

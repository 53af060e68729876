/*
 * Carries status texts from the link to callbacks installed by the application shell. A
 * CStatusSink converts each text to UTF-8 in a stack buffer and passes it to a Shell function,
 * which takes a copy of the process-wide bridges and calls the matching one if it is set. Without
 * a delegate or a bridge, status is dropped and a question is answered with 1.
 */
#include "link/StatusSink.h"

#include "foundation/KTString.h"

#include <mutex>

namespace {

std::mutex g_bridgeLock;
ShellBridges g_bridges = {nullptr, nullptr, nullptr};

// Returns a copy so that callbacks run without the lock: a bridge may call SetShellBridges without
// deadlock, but one just replaced may still be called by a thread that copied it earlier.
ShellBridges Bridges()
{
    std::lock_guard<std::mutex> lock(g_bridgeLock);
    return g_bridges;
}

// Appends the UTF-8 form of one code; false when it does not fit (the text is cut there).
bool PutCode(uint32_t c, char* out, int size, int* pos)
{
    char buf[4];
    int n;
    // Surrogates and codes above 0x10FFFF have no valid UTF-8 form, so they become the replacement
    // character U+FFFD.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        buf[0] = static_cast<char>(c);
        n = 1;
    } else if (c < 0x800) {
        buf[0] = static_cast<char>(0xC0 | (c >> 6));
        buf[1] = static_cast<char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        // For example, 0x20AC becomes E2 82 AC.
        buf[0] = static_cast<char>(0xE0 | (c >> 12));
        buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[2] = static_cast<char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        buf[0] = static_cast<char>(0xF0 | (c >> 18));
        buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        buf[3] = static_cast<char>(0x80 | (c & 0x3F));
        n = 4;
    }
    // Equality is refused too, which keeps one byte for the terminator: with size 4, a three-byte
    // code fits and a four-byte one does not. Nothing is written on failure, so the text never
    // ends in half a code.
    if (*pos + n >= size)
        return false;
    for (int i = 0; i < n; i++)
        out[(*pos)++] = buf[i];
    return true;
}

} // namespace

void SetShellBridges(const ShellBridges& bridges)
{
    std::lock_guard<std::mutex> lock(g_bridgeLock);
    g_bridges = bridges;
}

void ShellSetStatusString(void* delegate, const char* text)
{
    ShellBridges b = Bridges();
    if (b.setStatusString)
        b.setStatusString(delegate, text ? text : "");
}

void ShellSetStatusDetail(void* delegate, const char* text, int value, uint16_t code)
{
    ShellBridges b = Bridges();
    if (b.setStatusDetail)
        b.setStatusDetail(delegate, text ? text : "", value, code);
}

int ShellAskUser(void* delegate, const char* text)
{
    ShellBridges b = Bridges();
    return b.askUser ? b.askUser(delegate, text ? text : "") : 1;
}

void ToUtf8(const CKTString& text, char* out, int size)
{
    if (!out || size <= 0)
        return;
    int pos = 0;
    const void* data = text.GetData();
    int n = text.GetLength();
    for (int i = 0; data && i < n; i++) {
        // The unsigned char cast keeps byte 0xE9 from turning negative; it goes out as C3 A9.
        uint32_t c = text.IsNarrow() ? static_cast<unsigned char>(static_cast<const char*>(data)[i])
                                     : static_cast<uint32_t>(static_cast<const wchar_t*>(data)[i]);
        if (!PutCode(c, out, size, &pos))
            break;
    }
    out[pos] = 0;
}

void CStatusSink::OnStatus(const CKTString& text)
{
    if (!m_delegate)
        return;
    // Room for 1023 bytes of UTF-8; a longer text is cut by ToUtf8. The bridge gets a pointer to
    // this local buffer, so it must copy the text if it needs it after returning.
    char utf8[1024];
    ToUtf8(text, utf8, sizeof(utf8));
    ShellSetStatusString(m_delegate, utf8);
}

int CStatusSink::Confirm() { return 1; }

void CStatusSink::OnProgress(const CKTString& text, int value, uint16_t code)
{
    if (!m_delegate)
        return;
    char utf8[1024];
    ToUtf8(text, utf8, sizeof(utf8));
    ShellSetStatusDetail(m_delegate, utf8, value, code);
}

int CStatusSink::Ask(const CKTString& text)
{
    // The same answer ShellAskUser gives when no askUser bridge is set.
    if (!m_delegate)
        return 1;
    char utf8[1024];
    ToUtf8(text, utf8, sizeof(utf8));
    return ShellAskUser(m_delegate, utf8);
}

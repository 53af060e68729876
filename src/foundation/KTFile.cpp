/*
 * Reads and writes files through a buffer kept in front of a C stream, with typed little-endian
 * values, counted strings and times on top. In read mode the buffer holds bytes fetched ahead,
 * from m_pos up to m_fill; in the write modes it holds m_fill bytes not yet handed to the stream,
 * so seeking and closing must deal with it first. Open comes before the transfers and Close pushes
 * out what is pending. CMemoryFile works on a growing memory block instead, and CDelayWriteFile
 * collects such a block and puts it on disk in one go through WriteFileReplacing.
 */
#include "foundation/KTFile.h"

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/DirList.h"
#include "foundation/KTTime.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <unistd.h>

namespace {

constexpr int kMaxStringBytes = 25000;

// fopen with the mode's C library string, creating files private to the user.
FILE* OpenStream(const char* path, int mode)
{
    if (mode == CKTFile::kRead)
        return std::fopen(path, "r");
    // Going through a descriptor lets a newly created file get mode 0600, as fopen takes no
    // permission bits. An existing file keeps the permissions it has.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (mode == CKTFile::kWrite ? O_TRUNC : O_APPEND);
    int fd = open(path, flags, 0600);
    if (fd < 0)
        return nullptr;
    FILE* f = fdopen(fd, mode == CKTFile::kWrite ? "wb" : "a");
    if (!f)
        close(fd);
    return f;
}

}  // namespace

// ---- CKTFile ------------------------------------------------------------------------

CKTFile::CKTFile() : m_path(KT_NARROW) {}

CKTFile::CKTFile(CKTString& path) : m_path(KT_NARROW)
{
    NormalizePath(path);
    m_path = path;
}

CKTFile::CKTFile(CKTString& path, int bufferSize) : CKTFile(path)
{
    m_bufferSize = bufferSize > 0 ? bufferSize : kDefaultBuffer;
}

CKTFile::CKTFile(const char* path) : m_path(KT_NARROW)
{
    CKTString p(path ? path : "");
    NormalizePath(p);
    m_path = p;
}

CKTFile::~CKTFile()
{
    if (m_stream) {
        FlushBuffer();
        std::fclose(m_stream);
        m_stream = nullptr;
    }
    delete[] m_buffer;
    m_buffer = nullptr;
}

int CKTFile::GetSize()
{
    struct stat st;
    if (stat(m_path.GetNarrow(), &st) != 0) {
        std::printf("Bad stat on file %s\n", m_path.GetNarrow());
        return 0;
    }
    return static_cast<int>(static_cast<uint32_t>(st.st_size));
}

int CKTFile::Open(int mode)
{
    if (m_stream) {
        KT_ASSERT_FAILED();
        Close();
    }
    if (mode < kRead || mode > kAppend) {
        KT_ASSERT_FAILED();
        return 0;
    }
    m_stream = OpenStream(m_path.GetNarrow(), mode);
    // A buffer set up earlier by ReserveBuffer is kept. If the stream could not be opened, the
    // buffer stays for the next Open or the destructor.
    if (!m_buffer)
        m_buffer = new uint8_t[m_bufferSize];
    m_fill = m_pos = 0;
    if (!m_stream) {
        m_mode = kClosed;
        return 0;
    }
    m_mode = mode;
    return 1;
}

void CKTFile::Close()
{
    if (!m_stream)
        return;
    FlushBuffer();
    std::fclose(m_stream);
    m_stream = nullptr;
    delete[] m_buffer;
    m_buffer = nullptr;
    m_fill = m_pos = 0;
    m_mode = kClosed;
}

int CKTFile::StreamRead(void* dst, int len)
{
    if (len <= 0)
        return 0;
    return static_cast<int>(std::fread(dst, 1, static_cast<size_t>(len), m_stream));
}

int CKTFile::StreamWrite(const void* data, int len)
{
    if (len <= 0)
        return 0;
    return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(len), m_stream));
}

// In the write modes this hands the pending bytes to the stream and empties the buffer even when
// that falls short, so they are not tried again; the result tells. In read mode it drops the bytes
// fetched ahead.
int CKTFile::FlushBuffer()
{
    if (!m_buffer)
        return 0;
    if (m_mode == kWrite || m_mode == kAppend) {
        if (m_fill == 0)
            return 1;
        int n = m_stream ? StreamWrite(m_buffer, m_fill) : 0;
        bool all = n == m_fill;
        m_fill = m_pos = 0;
        return all ? 1 : 0;
    }
    m_fill = m_pos = 0;
    return 1;
}

int CKTFile::Flush()
{
    FlushBuffer();
    if (m_stream)
        std::fflush(m_stream);
    return 1;
}

void CKTFile::ReserveBuffer(int size)
{
    if (size <= 0 || (m_buffer && m_bufferSize >= size))
        return;
    uint8_t* b = new uint8_t[size];
    if (m_buffer) {
        std::memcpy(b, m_buffer, static_cast<size_t>(m_fill));
        delete[] m_buffer;
    }
    m_buffer = b;
    m_bufferSize = size;
}

int CKTFile::Read(void* dst, int len)
{
    if (!m_stream || len < 0 || (len > 0 && !dst))
        return 0;
    if (len == 0)
        return 1;
    uint8_t* out = static_cast<uint8_t*>(dst);
    int got = 0;
    // Uses up what ReadBuffered or SkipPast left in the buffer, then takes the rest straight from
    // the stream: with 3 bytes left and len 8, it copies 3 and reads 5. A short read returns 0
    // with part of dst possibly filled.
    if (m_mode == kRead && m_buffer && m_pos < m_fill) {
        int n = m_fill - m_pos < len ? m_fill - m_pos : len;
        std::memcpy(out, m_buffer + m_pos, static_cast<size_t>(n));
        m_pos += n;
        got = n;
    }
    if (got < len)
        got += StreamRead(out + got, len - got);
    return got == len ? 1 : 0;
}

int CKTFile::ReadBuffered(void* dst, int len)
{
    if (len == 0)
        return 1;
    if (!m_stream || !m_buffer || len < 0 || !dst || m_mode != kRead)
        return 0;
    uint8_t* out = static_cast<uint8_t*>(dst);
    int done = 0;
    while (done < len) {
        if (m_pos >= m_fill) {
            // A remainder larger than the buffer goes straight to dst. With a 100-byte buffer
            // holding 10 and len 250, 10 are copied and 240 read directly; with len 90, 10 are
            // copied, the buffer is refilled and 80 come from it.
            if (len - done > m_bufferSize) {
                int n = StreamRead(out + done, len - done);
                m_fill = m_pos = 0;
                return n == len - done ? 1 : 0;
            }
            m_fill = StreamRead(m_buffer, m_bufferSize);
            m_pos = 0;
            if (m_fill <= 0) {
                m_fill = 0;
                return 0;
            }
        }
        int n = m_fill - m_pos < len - done ? m_fill - m_pos : len - done;
        std::memcpy(out + done, m_buffer + m_pos, static_cast<size_t>(n));
        m_pos += n;
        done += n;
    }
    return 1;
}

int CKTFile::Write(const void* data, int len)
{
    if (!m_buffer || !m_stream || len < 0 || (len > 0 && !data))
        return 0;
    if (m_mode != kWrite && m_mode != kAppend)
        return 0;
    // Strictly less, so a write that would just fill the buffer flushes first: size 100, 60
    // pending and len 40 sends the 60 out and keeps the 40.
    if (m_fill + len < m_bufferSize) {
        std::memcpy(m_buffer + m_fill, data, static_cast<size_t>(len));
        m_fill += len;
        return 1;
    }
    // Older bytes must go out before data that bypasses the buffer, or the file would come out of
    // order.
    if (!FlushBuffer())
        return 0;
    if (len > m_bufferSize)
        return StreamWrite(data, len) == len ? 1 : 0;
    std::memcpy(m_buffer, data, static_cast<size_t>(len));
    m_fill = len;
    return 1;
}

int CKTFile::GetPosition()
{
    if (!m_stream)
        return 0;
    long p = std::ftell(m_stream);
    if (p < 0)
        return 0;
    // The stream is ahead of the caller by the unread bytes, or behind by the pending ones. After
    // a 4096-byte refill with 100 consumed, ftell says 4096 and 4096 - 3996 = 100 is returned.
    if (m_mode == kRead)
        p -= (m_fill - m_pos);
    else if (m_mode == kWrite || m_mode == kAppend)
        p += m_fill;
    return static_cast<int>(p);
}

long CKTFile::SeekPosition(long offset, int whence)
{
    if (!m_stream)
        return 0;
    if (m_mode == kWrite || m_mode == kAppend)
        FlushBuffer();
    if (m_mode == kRead) {
        const int unconsumed = m_fill - m_pos;
        if (whence == SEEK_SET) {
            long cur = GetPosition();
            // A short step forward stays in the buffer: at 100 with 50 bytes unread, going to 120
            // just adds 20 to m_pos. Other targets drop the buffer and use fseek.
            if (cur < offset && offset - cur < unconsumed) {
                m_pos += static_cast<int>(offset - cur);
                return GetPosition();
            }
        } else if (whence == SEEK_CUR) {
            if (offset == 0 || (offset > 0 && offset < unconsumed)) {
                m_pos += static_cast<int>(offset);
                return GetPosition();
            }
            // fseek would count from the stream's position, which is past the buffered bytes, so a
            // relative move is turned into an absolute one from the caller's position.
            offset += GetPosition();
            whence = SEEK_SET;
        }
    }
    m_fill = m_pos = 0;
    if (std::fseek(m_stream, offset, whence) != 0)
        return -1;
    return std::ftell(m_stream);
}

int CKTFile::Seek(long offset, int whence)
{
    if (!m_stream)
        return -1;
    return SeekPosition(offset, whence) < 0 ? -1 : 0;
}

int CKTFile::Exists()
{
    FILE* f = std::fopen(m_path.GetNarrow(), "r");
    if (!f)
        return 0;
    std::fclose(f);
    return 1;
}

// Adds up the bytes modulo 2^32, so their order makes no difference: 1, 2, 255 gives 258. Opens
// the file if need be and, on success, leaves it open at the start. 0 stands for failure as well
// as for an empty file.
uint32_t CKTFile::Checksum()
{
    if (!IsOpen() && !Open(kRead))
        return 0;
    if (Seek(0, SEEK_SET) != 0)
        return 0;
    int remaining = GetSize();
    uint32_t sum = 0;
    uint8_t piece[10000];
    while (remaining > 0) {
        int n = remaining < static_cast<int>(sizeof piece) ? remaining : static_cast<int>(sizeof piece);
        if (!Read(piece, n))
            return 0;
        for (int i = 0; i < n; ++i)
            sum += piece[i];
        remaining -= n;
    }
    Seek(0, SEEK_SET);
    return sum;
}

int CKTFile::GetFileKind() const
{
    CKTString p(m_path);
    const char* text = p.GetNarrow();
    const char* dot = std::strrchr(text, '.');
    if (!dot)
        return 0;
    char ext[4] = {};
    // Compares at most three characters, with ext[3] left as the terminator: ".html" becomes "htm"
    // and returns 2, ".jpeg" becomes "jpe" and returns 0.
    std::strncpy(ext, dot + 1, 3);
    // The place in this list is the return value, from 1 for JPG to 7 for BIN, so reordering it
    // changes results.
    static const char* const kKinds[] = {"JPG", "HTM", "AU", "EXE", "GIF", "APK", "BIN"};
    for (int i = 0; i < 7; ++i)
        if (strcasecmp(ext, kKinds[i]) == 0)
            return i + 1;
    return 0;
}

void CKTFile::LoadStat()
{
    if (m_statLoaded)
        return;
    // Set before the attempt, so a failure is remembered too: the fields stay zero and both time
    // getters pass on 0.
    m_statLoaded = 1;
    std::memset(&m_stat, 0, sizeof m_stat);
    if (m_stream) {
        if (fstat(fileno(m_stream), &m_stat) != 0)
            std::memset(&m_stat, 0, sizeof m_stat);
        return;
    }
    FILE* f = std::fopen(m_path.GetNarrow(), "r");
    if (!f)
        return;
    if (fstat(fileno(f), &m_stat) != 0)
        std::memset(&m_stat, 0, sizeof m_stat);
    std::fclose(f);
}

CKTTime CKTFile::GetModifiedTime()
{
    LoadStat();
    CKTTime t;
    time_t v = m_stat.st_mtime;
    t.SetTime(&v);
    return t;
}

CKTTime CKTFile::GetAccessTime()
{
    LoadStat();
    CKTTime t;
    time_t v = m_stat.st_atime;
    t.SetTime(&v);
    return t;
}

// On success the position is just after the byte and *count includes it; at the end of the file
// the result is 0 and *count is the number of bytes passed. The comparison uses the low 8 bits of
// byte.
int CKTFile::SkipPast(int byte, int* count)
{
    if (count)
        *count = 0;
    if (!m_stream || !m_buffer || m_mode != kRead)
        return 0;
    const uint8_t b = static_cast<uint8_t>(byte);
    int passed = 0;
    for (int i = m_pos; i < m_fill; ++i) {
        if (m_buffer[i] == b) {
            if (count)
                *count = i - m_pos + 1;
            m_pos = i + 1;
            return 1;
        }
    }
    // The unread rest counts as passed: with 20 bytes here and the byte at index 4 of the next
    // piece, *count is 20 + 4 + 1 = 25.
    passed = m_fill - m_pos;
    m_fill = m_pos = 0;
    for (;;) {
        int n = StreamRead(m_buffer, m_bufferSize);
        if (n <= 0) {
            if (count)
                *count = passed;
            return 0;
        }
        m_fill = n;
        for (int i = 0; i < n; ++i) {
            if (m_buffer[i] == b) {
                m_pos = i + 1;
                if (count)
                    *count = passed + i + 1;
                return 1;
            }
        }
        passed += n;
        m_fill = m_pos = 0;
    }
}

// ---- typed readers and writers ------------------------------------------------------

int CKTFile::ReadByte(uint8_t* v)
{
    // Read goes into a local, so *v keeps its value on failure, and a null v skips the field. The
    // other readers for single numbers do the same.
    uint8_t b;
    if (!Read(&b, 1))
        return 0;
    if (v)
        *v = b;
    return 1;
}

int CKTFile::WriteByte(uint8_t v) { return IsOpen() ? Write(&v, 1) : 0; }

int CKTFile::ReadChar(int8_t* v)
{
    uint8_t b;
    if (!Read(&b, 1))
        return 0;
    if (v)
        *v = static_cast<int8_t>(b);
    return 1;
}

int CKTFile::WriteChar(int8_t v) { return IsOpen() ? Write(&v, 1) : 0; }

int CKTFile::ReadShort(int16_t* v)
{
    uint8_t b[2];
    if (!Read(b, 2))
        return 0;
    if (v)
        *v = static_cast<int16_t>(GetLE16(b));
    return 1;
}

int CKTFile::ReadShort(uint16_t* v)
{
    uint8_t b[2];
    if (!Read(b, 2))
        return 0;
    if (v)
        *v = GetLE16(b);
    return 1;
}

int CKTFile::WriteShort(int16_t v) { return WriteShort(static_cast<uint16_t>(v)); }

int CKTFile::WriteShort(uint16_t v)
{
    if (!IsOpen())
        return 0;
    uint8_t b[2];
    PutLE16(b, v);
    return Write(b, 2);
}

int CKTFile::ReadInt(int32_t* v)
{
    uint8_t b[4];
    if (!Read(b, 4))
        return 0;
    if (v)
        *v = static_cast<int32_t>(GetLE32(b));
    return 1;
}

int CKTFile::ReadInt(uint32_t* v)
{
    uint8_t b[4];
    if (!Read(b, 4))
        return 0;
    if (v)
        *v = GetLE32(b);
    return 1;
}

int CKTFile::WriteInt(int32_t v) { return WriteInt(static_cast<uint32_t>(v)); }

int CKTFile::WriteInt(uint32_t v)
{
    if (!IsOpen())
        return 0;
    uint8_t b[4];
    PutLE32(b, v);
    return Write(b, 4);
}

int CKTFile::ReadRect16(int16_t* a, int16_t* b, int16_t* c, int16_t* d)
{
    return ReadShort(a) && ReadShort(b) && ReadShort(c) && ReadShort(d) ? 1 : 0;
}

int CKTFile::WriteRect16(int16_t a, int16_t b, int16_t c, int16_t d)
{
    if (!IsOpen())
        return 0;
    uint8_t buf[8];
    PutLE16(buf, static_cast<uint16_t>(a));
    PutLE16(buf + 2, static_cast<uint16_t>(b));
    PutLE16(buf + 4, static_cast<uint16_t>(c));
    PutLE16(buf + 6, static_cast<uint16_t>(d));
    return Write(buf, 8);
}

int CKTFile::WriteBytes(const void* data, int len) { return IsOpen() ? Write(data, len) : 0; }

int CKTFile::ReadString(CKTString* s)
{
    // The header has the byte count in its low 31 bits and the top bit set for 16-bit text:
    // 0x80000004 is two wide characters in four bytes, 0x00000004 four narrow ones.
    uint32_t header;
    if (!ReadInt(&header))
        return 0;
    const bool wide = (header & 0x80000000u) != 0;
    const uint32_t count = header & 0x7fffffffu;
    // Empty and over-long counts give an empty string in the target's present width and return 1,
    // before memory is taken for the text.
    if (count == 0 || count > static_cast<uint32_t>(kMaxStringBytes)) {
        if (s)
            *s = CKTString(s->IsNarrow() ? KT_NARROW : KT_WIDE);
        return 1;
    }
    std::string bytes(count, '\0');
    // Read even when s is null or the text is refused below, so the next field starts in the right
    // place.
    int ok = Read(&bytes[0], static_cast<int>(count));
    if (!s)
        return ok;
    if (!ok) {
        *s = CKTString(wide ? KT_WIDE : KT_NARROW);  // never partial text
        return 0;
    }
    if (!wide) {
        if (count > static_cast<uint32_t>(CKTString::kMaxNarrow)) {
            LogMessage("ReadString: %u bytes of text refused", count);
            *s = CKTString(KT_NARROW);
            return ok;
        }
        s->SetRaw(KT_NARROW, static_cast<int>(count) + 1, bytes.c_str());
        return ok;
    }
    const uint32_t chars = count / 2;
    if (chars > static_cast<uint32_t>(CKTString::kMaxWide)) {
        LogMessage("ReadString: %u wide characters refused", chars);
        *s = CKTString(KT_WIDE);
        return ok;
    }
    std::wstring w(chars, L'\0');
    // File units are two bytes but wchar_t may be wider, so they are converted one by one. An odd
    // last byte is ignored: count 5 gives 2 characters.
    for (uint32_t i = 0; i < chars; ++i)
        w[i] = static_cast<wchar_t>(GetLE16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2 * i));
    s->SetRaw(KT_WIDE, static_cast<int>((chars + 1) * sizeof(wchar_t)), w.c_str());
    return ok;
}

int CKTFile::WriteString(const CKTString& s)
{
    const int len = s.GetLength();
    if (s.IsNarrow()) {
        if (!WriteInt(static_cast<uint32_t>(len)))
            return 0;
        return len == 0 ? 1 : Write(s.GetData(), len);
    }
    // Counts bytes, not characters, and the terminator is not stored. Wide "AB" is 0x80000004
    // followed by the bytes 41 00 42 00.
    if (!WriteInt(0x80000000u | static_cast<uint32_t>(2 * len)))
        return 0;
    if (len == 0)
        return 1;
    const wchar_t* w = static_cast<const wchar_t*>(s.GetData());
    std::string units(static_cast<size_t>(2 * len), '\0');
    for (int i = 0; i < len; ++i)
        PutLE16(reinterpret_cast<uint8_t*>(&units[0]) + 2 * i, static_cast<uint16_t>(w[i]));
    return Write(units.data(), 2 * len);
}

int CKTFile::WriteStringCompact(const CKTString& s)
{
    CKTString copy(s);
    if (copy.ToNarrow())
        return WriteString(copy);
    return WriteString(s);
}

int CKTFile::ReadTime(CKTTime* t)
{
    uint8_t b[16];
    if (!Read(b, 16))
        return 0;
    if (!t)
        return 1;
    int v[8];
    for (int i = 0; i < 8; ++i)
        v[i] = static_cast<int16_t>(GetLE16(b + 2 * i));
    // The top bit of the last field is the daylight flag that WriteTime puts there. v[7] itself is
    // not passed on; Set gets 0 in its place and then the flag inverted.
    const bool dst = (GetLE16(b + 14) & 0x8000) != 0;
    t->Set(v[0], v[1], v[2], v[3], v[4], v[5], v[6], 0, dst ? 0 : 1);
    return 1;
}

int CKTFile::WriteTime(const CKTTime& t)
{
    if (!IsOpen())
        return 0;
    uint8_t b[16];
    PutLE16(b, static_cast<uint16_t>(t.GetYear()));
    PutLE16(b + 2, static_cast<uint16_t>(t.GetMonth()));
    PutLE16(b + 4, static_cast<uint16_t>(t.GetDayOfWeek()));
    PutLE16(b + 6, static_cast<uint16_t>(t.GetDay()));
    PutLE16(b + 8, static_cast<uint16_t>(t.GetHour()));
    PutLE16(b + 10, static_cast<uint16_t>(t.GetMinute()));
    PutLE16(b + 12, static_cast<uint16_t>(t.GetSecond()));
    PutLE16(b + 14, t.IsDaylightTime() ? 0x8000 : 0);
    return Write(b, 16);
}

namespace {
int CompareFields(const KTFileTime& a, int year, int month, int day, int hour, int minute)
{
    // Fields run from the coarsest to the finest and the first difference decides: 1 May 10:00
    // against 30 April 23:59 of the same year gives 1 on the month. Seconds take no part, so times
    // within one minute are equal.
    const int x[5] = {a.year, a.month, a.day, a.hour, a.minute};
    const int y[5] = {year, month, day, hour, minute};
    for (int i = 0; i < 5; ++i)
        if (x[i] != y[i])
            return x[i] < y[i] ? -1 : 1;
    return 0;
}
}  // namespace

int FileTimeEarlier(const KTFileTime& a, const KTFileTime& b)
{
    return CompareFields(a, b.year, b.month, b.day, b.hour, b.minute) < 0;
}

int FileTimeNotLater(const KTFileTime& a, const KTFileTime& b)
{
    return CompareFields(a, b.year, b.month, b.day, b.hour, b.minute) <= 0;
}

int FileTimeNotEarlier(const KTFileTime& a, int year, int month, int day, int hour, int minute)
{
    return CompareFields(a, year, month, day, hour, minute) >= 0;
}

int NotLessThan3(int a1, int a2, int a3, int b1, int b2, int b3)
{
    if (a1 != b1)
        return a1 > b1;
    if (a2 != b2)
        return a2 > b2;
    return a3 >= b3;
}

// ---- CMemoryFile --------------------------------------------------------------------

CMemoryFile::CMemoryFile(unsigned initialSize, int growStep, int declaredSize)
    : m_growStep(growStep > 0 ? growStep : 1024), m_declaredSize(declaredSize > 0 ? unsigned(declaredSize) : 0)
{
    // At least 1024 bytes. The step is forced above zero because Grow adds it until the block is
    // large enough and would otherwise not end.
    m_capacity = initialSize < 1024 ? 1024 : initialSize;
    m_block = new uint8_t[m_capacity];
}

CMemoryFile::~CMemoryFile() { delete[] m_block; }

int CMemoryFile::IsComplete() { return m_declaredSize && m_readPos >= m_declaredSize ? 1 : 0; }

int CMemoryFile::GetSize() { return static_cast<int>(m_declaredSize ? m_declaredSize : m_dataSize); }

int CMemoryFile::Open(int /*mode*/)
{
    m_readPos = 0;
    return 1;
}

long CMemoryFile::SeekPosition(long offset, int whence)
{
    long p;
    if (whence == SEEK_SET)
        p = offset;
    else if (whence == SEEK_CUR)
        p = static_cast<long>(m_readPos) + offset;
    else
        p = static_cast<long>(m_dataSize) - offset;
    // Clamped to the unsigned range, not to the data: a position past the end is accepted and
    // shows up when ReadBuffered fails.
    if (p < 0)
        p = 0;
    if (p > 0xffffffffL)
        p = 0xffffffffL;
    m_readPos = static_cast<unsigned>(p);
    return p;
}

int CMemoryFile::Seek(long offset, int whence) { return static_cast<int>(SeekPosition(offset, whence)); }

int CMemoryFile::ReadBuffered(void* dst, int len)
{
    if (len < 0 || (len > 0 && !dst))
        return 0;
    // 64-bit so that position plus length cannot wrap. With 10 bytes of data, position 8 and len
    // 4, end is 12: m_readEnd becomes at least 12, m_overrun is set, nothing is copied and the
    // position stays at 8.
    const uint64_t end = uint64_t(m_readPos) + uint64_t(len);
    if (end > m_readEnd)
        m_readEnd = end > 0xffffffffu ? 0xffffffffu : static_cast<unsigned>(end);
    if (end > m_dataSize) {
        m_overrun = 1;
        return 0;
    }
    if (len)
        std::memcpy(dst, m_block + m_readPos, static_cast<size_t>(len));
    m_readPos = static_cast<unsigned>(end);
    return 1;
}

int CMemoryFile::Grow(unsigned needed)
{
    if (needed <= m_capacity && m_block)
        return 1;
    uint64_t cap = m_capacity;
    // Grows in whole steps: from 32000 by 32000, a need of 70000 bytes gives 96000.
    while (cap < needed)
        cap += static_cast<unsigned>(m_growStep);
    if (cap > 0x7fffffffu) {
        LogMessage("CMemoryFile: %u bytes refused", needed);
        return 0;
    }
    uint8_t* b = new uint8_t[cap];
    if (m_block && m_dataSize)
        std::memcpy(b, m_block, m_dataSize);
    delete[] m_block;
    m_block = b;
    m_capacity = static_cast<unsigned>(cap);
    return 1;
}

int CMemoryFile::Write(const void* data, int len)
{
    if (len < 0 || (len > 0 && !data))
        return 0;
    // New data goes on at the end of the old, whatever the read position is.
    const uint64_t end = uint64_t(m_dataSize) + uint64_t(len);
    if (end > 0x7fffffffu || !Grow(static_cast<unsigned>(end)))
        return 0;
    if (len)
        std::memcpy(m_block + m_dataSize, data, static_cast<size_t>(len));
    m_dataSize = static_cast<unsigned>(end);
    return 1;
}

int CMemoryFile::SetDataSize(unsigned size)
{
    if (size > m_capacity)
        return 0;
    m_dataSize = size;
    return 1;
}

// ---- CDelayWriteFile ----------------------------------------------------------------

CDelayWriteFile::CDelayWriteFile(CKTString& path) : CMemoryFile(32000, 32000, 0)
{
    NormalizePath(path);
    m_path = path;
}

CDelayWriteFile::CDelayWriteFile(const char* path) : CMemoryFile(32000, 32000, 0)
{
    CKTString p(path ? path : "");
    NormalizePath(p);
    m_path = p;
}

CDelayWriteFile::~CDelayWriteFile()
{
    // The base destructor just frees the block, so unsaved data has to be written here.
    if (m_dataSize)
        WriteOut();
}

int CDelayWriteFile::Open(int mode)
{
    if (mode != kWrite)
        return 0;
    m_readPos = 0;
    return 1;
}

void CDelayWriteFile::Close()
{
    if (m_dataSize)
        WriteOut();
}

int CDelayWriteFile::WriteOut()
{
    if (!m_dataSize || !m_block || m_dataSize > m_capacity)
        return 0;
    if (!WriteFileReplacing(m_path.GetNarrow(), m_block, m_dataSize))
        return 0;  // the data stays for the next try
    // Emptied after success so that Close followed by the destructor writes once. A later Write
    // starts a new block through Grow.
    delete[] m_block;
    m_block = nullptr;
    m_capacity = m_dataSize = m_readPos = 0;
    return 1;
}

int WriteFileReplacing(const char* path, const void* data, size_t len)
{
    if (!path || !*path || (len && !data))
        return 0;
    // The temporary file sits beside the target, so rename stays within one file system and
    // replaces the target in one step; others see the old contents or the new, not a mixture.
    std::string tmp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);  // 0600, a fresh name
    if (fd < 0) {
        LogMessage("cannot write %s: %s", path, std::strerror(errno));
        return 0;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t done = 0;
    bool ok = true;
    while (done < len) {
        // write may take fewer bytes than asked, so the loop goes on from done. A result of 0
        // counts as failure so that it cannot spin.
        ssize_t n = write(fd, p + done, len - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on an
    // incomplete file.
    if (ok && fsync(fd) != 0)
        ok = false;
    if (close(fd) != 0)
        ok = false;
    if (ok && std::rename(tmp.c_str(), path) != 0)
        ok = false;
    if (!ok) {
        LogMessage("cannot write %s: %s", path, std::strerror(errno));
        unlink(tmp.c_str());
        return 0;
    }
    return 1;
}

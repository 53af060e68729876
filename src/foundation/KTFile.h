// Buffered files, memory files and files written in one piece on close. Multi-byte
// values are little-endian, unpadded.
#pragma once

#include "foundation/KTString.h"

#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

class CKTTime;

class CKTFile {
public:
    enum { kClosed = 0, kRead = 1, kWrite = 2, kAppend = 3 };
    static constexpr int kDefaultBuffer = 5000;

    explicit CKTFile(CKTString& path);  // normalises the caller's path
    CKTFile(CKTString& path, int bufferSize);
    explicit CKTFile(const char* path);
    virtual ~CKTFile();  // flushes and closes

    virtual int ReadOverrun() { return 0; }
    virtual int IsComplete() { return 1; }
    virtual int GetSize();  // by path; prints "Bad stat on file %s\n" and gives 0 on failure
    // mode 1 read, 2 write (truncating), 3 append. Files are created private (0600).
    virtual int Open(int mode);
    virtual void Close();
    virtual int Seek(long offset, int whence);  // 0 when moved, -1 closed or refused
    virtual long SeekPosition(long offset, int whence);
    virtual int GetPosition();
    virtual int Read(void* dst, int len);  // 1 only when all len bytes arrived
    virtual int ReadBuffered(void* dst, int len);
    virtual int IsOpen() { return m_stream != nullptr; }
    virtual int Write(const void* data, int len);

    int Flush();
    int FlushBuffer();
    void ReserveBuffer(int size);
    int Exists();
    uint32_t Checksum();
    int GetFileKind() const;  // by extension: JPG 1, HTM 2, AU 3, EXE 4, GIF 5, APK 6, BIN 7
    CKTTime GetModifiedTime();
    CKTTime GetAccessTime();
    int SkipPast(int byte, int* count);
    const CKTString& GetPath() const { return m_path; }
    int GetMode() const { return m_mode; }

    int ReadByte(uint8_t* v);
    int WriteByte(uint8_t v);
    int ReadChar(int8_t* v);
    int WriteChar(int8_t v);
    int ReadShort(int16_t* v);
    int ReadShort(uint16_t* v);
    int WriteShort(int16_t v);
    int WriteShort(uint16_t v);
    int ReadInt(int32_t* v);
    int ReadInt(uint32_t* v);
    int WriteInt(int32_t v);
    int WriteInt(uint32_t v);
    int ReadRect16(int16_t* a, int16_t* b, int16_t* c, int16_t* d);
    int WriteRect16(int16_t a, int16_t b, int16_t c, int16_t d);
    int WriteBytes(const void* data, int len);

    // int32 header (byte count; bit 31 set for 16-bit text) then the text.
    int ReadString(CKTString* s);  // null reads and discards
    int WriteString(const CKTString& s);
    int WriteStringCompact(const CKTString& s);
    // 16-byte time record: eight int16 (year, month, weekday, day, hour, minute, second,
    // bit 15 daylight time | milliseconds written as 0).
    int ReadTime(CKTTime* t);  // null reads and discards
    int WriteTime(const CKTTime& t);

protected:
    CKTFile();  // for memory files: no path

    CKTString m_path;
    FILE* m_stream = nullptr;
    struct stat m_stat = {};
    int m_statLoaded = 0;
    uint8_t* m_buffer = nullptr;
    int m_bufferSize = kDefaultBuffer;
    int m_fill = 0;
    int m_pos = 0;
    int m_mode = kClosed;

private:
    CKTFile(const CKTFile&) = delete;
    CKTFile& operator=(const CKTFile&) = delete;
    void LoadStat();
    int StreamRead(void* dst, int len);
    int StreamWrite(const void* data, int len);
};

// The 16-byte time record as values, and comparisons on year, month, day, hour, minute.
struct KTFileTime {
    int16_t year, month, weekday, day, hour, minute, second, flags;
};
int FileTimeEarlier(const KTFileTime& a, const KTFileTime& b);
int FileTimeNotLater(const KTFileTime& a, const KTFileTime& b);
int FileTimeNotEarlier(const KTFileTime& a, int year, int month, int day, int hour, int minute);
int NotLessThan3(int a1, int a2, int a3, int b1, int b2, int b3);

// A file over a growable block; always open.
class CMemoryFile : public CKTFile {
public:
    CMemoryFile(unsigned initialSize, int growStep, int declaredSize);
    ~CMemoryFile() override;

    int ReadOverrun() override { return m_overrun; }
    int IsComplete() override;
    int GetSize() override;
    int Open(int mode) override;  // rewinds; the data stays
    int Seek(long offset, int whence) override;
    long SeekPosition(long offset, int whence) override;
    int GetPosition() override { return static_cast<int>(m_readPos); }
    int Read(void* dst, int len) override { return ReadBuffered(dst, len); }
    int ReadBuffered(void* dst, int len) override;
    int IsOpen() override { return 1; }
    int Write(const void* data, int len) override;  // appends

    // Room for needed bytes (by whole grow steps); 0 when it cannot be had.
    int Grow(unsigned needed);
    uint8_t* GetBlock() { return m_block; }
    unsigned GetCapacity() const { return m_capacity; }
    unsigned GetDataSize() const { return m_dataSize; }
    // For readers that copy into the block: refused (0) beyond the capacity.
    int SetDataSize(unsigned size);

protected:
    uint8_t* m_block = nullptr;
    unsigned m_capacity = 0;
    unsigned m_dataSize = 0;
    unsigned m_readPos = 0;
    int m_growStep;
    unsigned m_declaredSize;
    unsigned m_readEnd = 0;
    int m_overrun = 0;
};

// Collects writes in memory; the file is written in one piece on close (a temporary
// file beside it, then renamed over it, so a failed write never loses the old file).
class CDelayWriteFile : public CMemoryFile {
public:
    explicit CDelayWriteFile(CKTString& path);
    explicit CDelayWriteFile(const char* path);
    ~CDelayWriteFile() override;

    int Open(int mode) override;  // 1 for mode 2 only
    void Close() override;
    int WriteOut();
};

// Writes data to path through a temporary file beside it and a rename; the file is 0600.
int WriteFileReplacing(const char* path, const void* data, size_t len);

// A file received in chunks: written to a private temporary file beside its destination and
// renamed into place only when complete, so a refused or broken transfer never destroys an
// existing file and never leaves a partial one. Chunks must arrive in order.
#pragma once

#include <cstdint>
#include <string>

class CKTMSG;
class CKTMSGReader;

class CChunkedFile {
public:
    CChunkedFile() = default;
    ~CChunkedFile() { Abort(); }
    CChunkedFile(const CChunkedFile&) = delete;
    CChunkedFile& operator=(const CChunkedFile&) = delete;

    // Starts the temporary file for path; 0 when it cannot be made.
    int Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    uint64_t Written() const { return m_written; }
    // Appends the bytes; 0 when the disk refuses them (the file stays open: Abort it).
    int Write(const uint8_t* data, int length);
    // Renames the finished file into place; 1 on success (else nothing is left behind).
    int Finish();
    // Drops the temporary file; nothing changes at the destination.
    void Abort();
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path, m_temp;
    uint64_t m_written = 0;
};

// One chunk of a chunked message: uint32 total, uint32 offset, int32 length, then the bytes.
struct FileChunk {
    uint32_t total = 0;
    uint32_t offset = 0;
    int length = 0;
    const uint8_t* data = nullptr;
};

// Reads a chunk at the message cursor for file f: false (and a trace line naming what) when
// it does not fit the message, the total exceeds maxTotal or it does not follow what was
// written so far.
bool ReadFileChunk(CKTMSGReader* msg, const CChunkedFile& f, uint32_t maxTotal, const char* what, FileChunk* chunk);

/*
 * Receives a file in pieces through a temporary file. Open creates it, ReadFileChunk checks each
 * piece against what Written reports, Write appends it, and Finish or Abort ends the transfer. An
 * open descriptor marks a running transfer, and m_temp names the file still to be removed.
 */
#include "ui/ChunkedFile.h"

#include "foundation/Debug.h"
#include "link/KTMSG.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <vector>

int CChunkedFile::Open(const std::string& path)
{
    Abort();
    m_path = path;
    // The temporary name extends the destination path, so both share a directory and rename can
    // replace the target in one step. mkstemp overwrites the X's, hence the writable,
    // zero-terminated buffer.
    std::string t = path + ".partXXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    m_fd = mkstemp(buf.data());
    if (m_fd < 0)
        return 0;
    m_temp = buf.data();
    m_written = 0;
    return 1;
}

int CChunkedFile::Write(const uint8_t* data, int length)
{
    while (length > 0) {
        ssize_t n = write(m_fd, data, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return 0;
        // write may take only part of the bytes; the loop goes on with the rest.
        data += n;
        length -= int(n);
        m_written += uint64_t(n);
    }
    return 1;
}

int CChunkedFile::Finish()
{
    if (m_fd < 0)
        return 0;
    // close can still report a failed write, so its result decides whether the rename is tried.
    int ok = close(m_fd) == 0;
    m_fd = -1;
    if (ok && rename(m_temp.c_str(), m_path.c_str()) == 0) {
        m_temp.clear();
        return 1;
    }
    unlink(m_temp.c_str());
    m_temp.clear();
    return 0;
}

void CChunkedFile::Abort()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    if (!m_temp.empty())
        unlink(m_temp.c_str());
    m_temp.clear();
}

bool ReadFileChunk(CKTMSGReader* msg, const CChunkedFile& f, uint32_t maxTotal, const char* what, FileChunk* c)
{
    c->total = msg->GetUInt32();
    c->offset = msg->GetUInt32();
    c->length = msg->GetInt32();
    if (msg->HasReadError() || c->length < 0 || c->length > msg->GetRemaining() || c->total > maxTotal) {
        LogMessage("%s: chunk of %d bytes (total %u) refused\n", what, c->length, c->total);
        return false;
    }
    if (f.IsOpen() && c->offset != f.Written()) {
        LogMessage("%s: chunk at %u after %llu bytes refused\n", what, c->offset,
                   static_cast<unsigned long long>(f.Written()));
        return false;
    }
    c->data = msg->GetReadPointer();
    return true;
}

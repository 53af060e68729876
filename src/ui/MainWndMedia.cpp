// The main window's font, text-width, file-transfer, graphic-store and animation-batch
// messages.
#include "ui/MainWnd.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/TempDir.h"
#include "graphics/DIBDC32.h"
#include "graphics/FontServer.h"
#include "graphics/text/FontSelect.h"
#include "graphics/text/PlatformFontServer.h"
#include "link/KTMSG.h"
#include "ui/AnimBatch.h"
#include "ui/FileSavePrompt.h"
#include "ui/GraphicStore.h"
#include "ui/SessionMessageIds.h"
#include "ui/SurfImageStore.h"
#include "ui/SurfText.h"
#include "ui/UiClock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <vector>

namespace {

// Handles the session's font, text-width and file messages, which the two Add...Routes methods
// register in m_routes. Incoming files pass through ChunkBytes, which checks each piece, and then
// CChunkedFile, which stores it; MediaState holds one such file for the bitmap font and one for an
// offered file. A file offer must be accepted through the save prompt before its chunks are
// written. Font handlers replace the global g_pFontServer under the draw lock, because drawing
// uses it on another thread, and then mark the whole tree.
FileSavePromptFn g_savePrompt = nullptr;

// A file received in chunks: written to a private temporary file beside its destination
// and renamed into place only when complete, so a refused or broken transfer never destroys
// an existing file. Chunks must arrive in order.
class CChunkedFile {
public:
    ~CChunkedFile() { Abort(); }
    // Drops any unfinished file first. Returns 0 with nothing open when the temporary file cannot
    // be created.
    int Open(const std::string& path)
    {
        Abort();
        m_path = path;
        std::string t = path + ".partXXXXXX";
        std::vector<char> buf(t.begin(), t.end());
        buf.push_back(0);
        // mkstemp writes the chosen name into its argument, hence the writable, zero-terminated
        // copy. m_temp is set only on success, so Abort never unlinks a name that was not created.
        m_fd = mkstemp(buf.data());
        if (m_fd < 0)
            return 0;
        m_temp = buf.data();
        m_written = 0;
        return 1;
    }
    bool IsOpen() const { return m_fd >= 0; }
    uint32_t Written() const { return m_written; }
    // Loops because write may take only part of the data. On failure it returns 0 and leaves the
    // file open with a partial chunk, so the caller must Abort. A length of 0 succeeds.
    int Write(const uint8_t* data, int length)
    {
        while (length > 0) {
            ssize_t n = write(m_fd, data, size_t(length));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return 0;
            data += n;
            length -= int(n);
            m_written += uint32_t(n);
        }
        return 1;
    }
    // Renames the finished file into place; 1 on success.
    int Finish()
    {
        if (m_fd < 0)
            return 0;
        // A delayed write error may show up only at close, so its result decides whether the
        // rename happens. The descriptor is given up either way and must not be closed twice.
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
    // Does nothing when no file is open or after Finish, since both members are reset there.
    void Abort()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        if (!m_temp.empty())
            unlink(m_temp.c_str());
        m_temp.clear();
    }
    const std::string& Path() const { return m_path; }

private:
    int m_fd = -1;
    std::string m_path, m_temp;
    // Bytes stored so far, which is also the offset the next chunk must carry.
    uint32_t m_written = 0;
};

// Checks a chunk (total, offset, length at the cursor): the bytes, or null when it does not
// fit the message, the limit or what was written so far.
const uint8_t* ChunkBytes(CKTMSG* msg, CChunkedFile* f, uint32_t* total, uint32_t* offset, int* length,
                          const char* what)
{
    *total = msg->GetUInt32();
    *offset = msg->GetUInt32();
    *length = msg->GetInt32();
    // The length is compared with what remains after the three header words. The size limit for
    // font files holds for offered files too.
    if (msg->HasReadError() || *length < 0 || *length > msg->GetRemaining() || *total > uint32_t(kMaxFontFileSize)) {
        LogMessage("%s: chunk of %d bytes refused\n", what, *length);
        return nullptr;
    }
    // The order is checked only once a file is open; the caller must itself require offset 0
    // before opening one.
    if (f->IsOpen() && *offset != f->Written()) {
        LogMessage("%s: chunk at %u after %u bytes refused\n", what, *offset, f->Written());
        return nullptr;
    }
    return msg->GetReadPointer();
}

}  // namespace

// Two separate files, so that chunks of a font and of an offered file may arrive interleaved.
struct MediaState {
    CChunkedFile bitmapFont;
    CChunkedFile transfer;
};

void SetFileSavePrompt(FileSavePromptFn prompt) { g_savePrompt = prompt; }
FileSavePromptFn GetFileSavePrompt() { return g_savePrompt; }

const char* PathFromFileURL(const char* url)
{
    if (!std::strncmp(url, "file://localhost", 16))
        return url + 16;
    if (!std::strncmp(url, "file://", 7))
        return url + 7;
    return url;
}

// Returns null for a type other than these four, so the caller must check.
CSurf* CreateStoreSurf(CSurf* parent, int type, int id, const CKTRect& r0, const CKTRect& r1)
{
    switch (type) {
    case 2:
    case 42:
        return new CSurfImageStore(parent, id, r0, r1, type);
    case 6:
    case 24:
        return new CSurfText(parent, id, r0, r1, type);
    default:
        return nullptr;
    }
}

// Destroying the state also closes unfinished transfers and removes their temporary files.
void CMainWnd::DestroyMedia()
{
    delete m_media;
    m_media = nullptr;
}

// Created on first use; a call after DestroyMedia would make a new one.
MediaState& CMainWnd::Media()
{
    if (!m_media)
        m_media = new MediaState;
    return *m_media;
}

void CMainWnd::AddFontRoutes()
{
    const char* owner = "fonts";
    m_routes.Add(SessionMsg::kFontChoice, owner, [this](CKTMSG* m) { OnFontChoice(m); });
    m_routes.Add(SessionMsg::kFontFileChunk, owner, [this](CKTMSG* m) { OnFontChunk(m); });
    m_routes.Add(SessionMsg::kBitmapFontChunk, owner, [this](CKTMSG* m) { OnBitmapFontChunk(m); });
    m_routes.Add(SessionMsg::kTextWidths, owner, [this](CKTMSG* m) { OnTextWidths(m); });
}

void CMainWnd::AddFileTransferRoutes()
{
    const char* owner = "file transfer";
    m_routes.Add(SessionMsg::kFileOffer, owner, [this](CKTMSG* m) { OnFileOffer(m); });
    m_routes.Add(SessionMsg::kFileChunk, owner, [this](CKTMSG* m) { OnFileChunk(m); });
}

void CMainWnd::OnFontChoice(CKTMSG* msg)
{
    // The unused fields are read as well, to move the cursor to the next one. Nothing is stored
    // until the whole message has been read without error.
    const int mainVolume = msg->GetInt32();
    const int secondVolume = msg->GetInt32();
    msg->GetString();
    msg->GetInt32();
    CKTString name = msg->GetString();
    const uint32_t sum = msg->GetUInt32();
    if (msg->HasReadError()) {
        LogMessage("font choice: message cut short\n");
        return;
    }
    m_mainVolume = mainVolume;
    m_secondVolume = secondVolume;
    // The path serves only to check the name; a sum of 0 skips the check and passes an empty name
    // on. The volumes above are kept even when the name is refused.
    CKTString path(KT_NARROW);
    // The name must be a plain file of the temporary directory.
    if (sum != 0 && !GetTempFilePath(name.GetNarrow(), &path)) {
        LogMessage("font choice: file name refused\n");
        return;
    }
    CScopedLock hold(m_drawLock);
    int rerender = 0;
    g_pFontServer = OnFontAnnouncement(g_pFontServer, sum ? name.GetNarrow() : "", sum, &rerender);
    m_fontServerKind = g_pFontServer ? g_pFontServer->m_kind : 0;
    if (rerender)
        SetStateBitsRecursive(0x10200);
}

void CMainWnd::OnFontChunk(CKTMSG* msg)
{
    if (!g_pFontServer || !g_pFontServer->OnFontData(msg))
        return;
    {
        CScopedLock hold(m_drawLock);
        g_pFontServer = ReplaceWithDownloadedFont(g_pFontServer);
        m_fontServerKind = g_pFontServer ? g_pFontServer->m_kind : 0;
        SetStateBitsRecursive(0x10200);
    }
    // Sends two replies, 0 and then 1, after the draw lock is released so that sending does not
    // hold up drawing.
    for (int v : {0, 1})
        SendReply(SessionMsg::kFontReady, &v, 1);
}

void CMainWnd::OnBitmapFontChunk(CKTMSG* msg)
{
    CChunkedFile& f = Media().bitmapFont;
    uint32_t total, offset;
    int length;
    const uint8_t* data = ChunkBytes(msg, &f, &total, &offset, &length, "bitmap font");
    // A refused chunk ends the whole transfer. Its later chunks then find no open file and are
    // refused for their offset, until one with offset 0 starts again.
    if (!data) {
        f.Abort();
        return;
    }
    if (!f.IsOpen()) {
        CKTString path = GetBitmapFontPath();
        if (path.IsEmpty() || offset != 0 || !f.Open(path.GetNarrow())) {
            LogMessage("bitmap font: cannot start the file\n");
            return;
        }
    }
    if (!f.Write(data, length)) {
        f.Abort();
        return;
    }
    // The sum is taken in 64 bits so that it cannot wrap. For a total of 10000, chunks of 4096,
    // 4096 and 1808 bytes end at 4096, 8192 and 10000, and only the last goes on.
    if (uint64_t(offset) + uint32_t(length) < total)
        return;
    // The file must be in place before the new font server is created; if the rename fails, the
    // current server stays.
    if (!f.Finish())
        return;
    CScopedLock hold(m_drawLock);
    if (g_pFontServer)
        g_pFontServer->ClearFonts();
    delete g_pFontServer;
    g_pFontServer = CreateBitmapFontServer();
    m_fontServerKind = dynamic_cast<CmacFontServer*>(g_pFontServer) ? 1 : 2;
    SetStateBitsRecursive(0x10200);
    RequestRedraw();
}

void CMainWnd::OnTextWidths(CKTMSG* msg)
{
    // The declarators are evaluated from left to right, so the reads follow the order of the
    // message.
    const int a = msg->GetInt32(), b = msg->GetInt32(), size = msg->GetInt32(), count = msg->GetInt32();
    // Every string takes at least its 4-byte length word.
    if (msg->HasReadError() || count < 0 || count > msg->GetRemaining() / 4) {
        LogMessage("text widths: count %d refused\n", count);
        return;
    }
    // Three words and one width per string: a count of 3 takes 24 bytes. The check above keeps a
    // false count from causing a huge allocation.
    CKTMSG reply(0, SessionMsg::kTextWidths, 12 + 4 * count);
    reply.AddInt32(a);
    reply.AddInt32(b);
    reply.AddInt32(count);
    std::unique_ptr<CmacFontServer> platform;
    // Held for the whole loop, so that all widths are measured with the same font server.
    CScopedLock hold(m_drawLock);
    for (int i = 0; i < count; ++i) {
        CKTString s = msg->GetString();
        if (msg->HasReadError()) {
            LogMessage("text widths: string %d cut short\n", i);
            return;
        }
        // A width of 0 for text that is not empty counts as not measured, and the platform's fonts
        // are asked instead. That server is made at most once per message.
        int w = g_pFontServer ? g_pFontServer->GetTextExtent(size, s, 1).width : 0;
        if (w == 0 && !s.IsEmpty()) {
            if (!platform)
                platform.reset(new CmacFontServer());
            w = platform->GetTextExtent(size, s, 1).width;
        }
        reply.AddInt32(w);
    }
    UiSend(&reply);
}

void CMainWnd::OnFileOffer(CKTMSG* msg)
{
    const int id = msg->GetInt32();
    msg->GetString();
    msg->GetString();
    msg->GetString();
    CKTString ext = msg->GetString();
    if (msg->HasReadError()) {
        LogMessage("file offer: message cut short\n");
        return;
    }
    SaveFileOffer(id, ext);
}

// Returns 1 once a file is open and the acceptance is sent. Otherwise it returns 0 and the session
// gets no reply.
int CMainWnd::SaveFileOffer(int transferId, const CKTString& ext)
{
    if (!g_savePrompt)
        return 0;
    std::vector<wchar_t> buf(1024, 0);
    CKTString wideExt(ext);
    if (!g_savePrompt(m_shellBridge, buf.data(), int(buf.size()), wideExt.GetWide()))
        return 0;
    // Guarantees a terminated string even if the prompt filled the whole buffer.
    buf.back() = 0;
    CKTString url(buf.data());
    std::string path = PathFromFileURL(url.GetNarrow());
    std::printf("File: %s\n", path.c_str());
    // An earlier unfinished transfer is dropped here even if the new path is then refused.
    Media().transfer.Abort();
    if (path.empty() || path[0] != '/' || !Media().transfer.Open(path)) {
        LogMessage("file offer: cannot write %s\n", path.c_str());
        return 0;
    }
    // Sent only after the file is open, because OnFileChunk ignores chunks that arrive without
    // one.
    SendReply(SessionMsg::kFileAccepted, &transferId, 1);
    return 1;
}

void CMainWnd::OnFileChunk(CKTMSG* msg)
{
    CChunkedFile& f = Media().transfer;
    if (!f.IsOpen())
        return;
    uint32_t total, offset;
    int length;
    const uint8_t* data = ChunkBytes(msg, &f, &total, &offset, &length, "file transfer");
    // Abort closes the file, so the remaining chunks of a failed transfer are ignored by the check
    // above.
    if (!data || !f.Write(data, length)) {
        f.Abort();
        return;
    }
    if (uint64_t(offset) + uint32_t(length) < total)
        return;
    // An empty transfer leaves no file.
    if (total == 0)
        f.Abort();
    else
        f.Finish();
}

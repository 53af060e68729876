/*
 * Turns a file offer into an open file on disk and fills it from the chunk messages that follow.
 * An offer asks the save prompt for a place, opens m_file there and answers with the accepted
 * message; later chunks go to that one file until offset plus length reaches the total. Chunks
 * carry weight only while m_file is open, so an offer must be accepted before any chunk counts.
 */
#include "ui/FileTransfer.h"

#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "link/KTMSG.h"
#include "ui/FileSavePrompt.h"
#include "ui/MainWnd.h"
#include "ui/RouteTable.h"
#include "ui/SessionMessageIds.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

FileSavePromptFn g_savePrompt = nullptr;

// A transfer is bounded only by its 32-bit total: it goes to disk chunk by chunk.
constexpr uint32_t kMaxTransferTotal = 0xffffffffu;

}  // namespace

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

void CFileTransfer::AddRoutes(CRouteTable& t)
{
    const char* owner = "file transfer";
    t.Add(SessionMsg::kFileOffer, owner, [this](CKTMSGReader* m) { OnFileOffer(m); });
    t.Add(SessionMsg::kFileChunk, owner, [this](CKTMSGReader* m) { OnFileChunk(m); });
}

void CFileTransfer::OnFileOffer(CKTMSGReader* msg)
{
    const int id = msg->GetInt32();
    if (msg->HasReadError()) {
        LogMessage("file offer: message without its whole transfer id\n");
        return;
    }
    // Cut short, the strings read as empty: the offer is made without an extension.
    msg->GetString();
    msg->GetString();
    msg->GetString();
    CKTString ext = msg->GetString();
    SaveFileOffer(id, ext);
}

int CFileTransfer::SaveFileOffer(int transferId, const CKTString& ext)
{
    if (!g_savePrompt)
        return 0;
    std::vector<wchar_t> buf(1024, 0);
    CKTString wideExt(ext);
    if (!g_savePrompt(m_wnd.m_shellBridge, buf.data(), int(buf.size()), wideExt.GetWide()))
        return 0;
    // Ends the text inside the buffer even if the prompt filled all 1024 characters.
    buf.back() = 0;
    CKTString url(buf.data());
    std::string path = PathFromFileURL(url.GetNarrow());
    std::printf("File: %s\n", path.c_str());
    // Reached only once the user has chosen a place: a declined offer leaves a transfer already
    // under way untouched.
    m_file.Abort();
    if (path.empty() || path[0] != '/' || !m_file.Open(path)) {
        LogMessage("file offer: cannot write %s\n", path.c_str());
        return 0;
    }
    CKTMSG accepted(0, SessionMsg::kFileAccepted, 4);
    accepted.AddInt32(transferId);
    m_wnd.Send(&accepted);
    return 1;
}

void CFileTransfer::OnFileChunk(CKTMSGReader* msg)
{
    CChunkedFile& f = m_file;
    if (!f.IsOpen())
        return;
    FileChunk c;
    if (!ReadFileChunk(msg, f, kMaxTransferTotal, "file transfer", &c)) {
        f.Abort();
        return;
    }
    if (!f.Write(c.data, c.length)) {
        LogMessage("file transfer: write to %s failed, transfer dropped\n", f.Path().c_str());
        f.Abort();
        return;
    }
    // Added in 64 bits, as offset and length near the 32-bit limit would wrap and look unfinished.
    // With a total of 10, a chunk of 6 at offset 0 waits for more, and one of 4 at offset 6
    // completes the file.
    if (uint64_t(c.offset) + uint32_t(c.length) < c.total)
        return;
    // An empty transfer leaves no file.
    if (c.total == 0)
        f.Abort();
    else if (!f.Finish())
        LogMessage("file transfer: cannot put %s in place\n", f.Path().c_str());
}

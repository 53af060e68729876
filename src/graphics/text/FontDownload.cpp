// The font download every font server can run: the request to the controller, the chunks
// into a temporary file beside the font, and the rename into place when complete.
#include "graphics/FontServer.h"

#include <memory>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/DirList.h"
#include "foundation/KTFile.h"
#include "foundation/TempDir.h"
#include "graphics/text/FontSelect.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"

CKTString DownloadPartPath(const CKTString& path)
{
    CKTString part(path);
    part.Append(".part");
    return part;
}

void AbandonFontDownload(CFontServer* s)
{
    if (!s->m_downloadFile)
        return;
    delete s->m_downloadFile;
    s->m_downloadFile = nullptr;
    s->m_received = 0;
    if (!s->m_downloadPath.IsEmpty())
        RemoveFile(DownloadPartPath(s->m_downloadPath));
}

const CKTString& CFontServer::GetDownloadPath() const { return m_downloadPath; }

int CFontServer::RequestFontDownload(const char* name)
{
    AbandonFontDownload(this);
    CKTString path(KT_NARROW);
    // The viewer's own files are never fonts: a store list written by the controller would name
    // the files the store removes, a server list where remote logins go.
    if (!name || !GetTempFilePath(name, &path) || IsViewerFileName(name)) {
        LogMessage("font download: refused file name \"%s\"", name ? name : "");
        m_downloadPath = CKTString(KT_NARROW);
        return 0;
    }
    m_downloadPath = path;
    // Received into a temporary file beside it: a refused or broken download never destroys
    // the font file already there.
    CKTString part = DownloadPartPath(path);
    std::unique_ptr<CKTFile> file(new CKTFile(part));
    if (!file->Open(CKTFile::kWrite)) {
        LogMessage("font download: cannot create %s", part.GetNarrow());
        return 0;
    }
    CKTServer* server = GetKTServer();
    CKTMSG msg(kFontDownloadSink, kFontDownloadRequest, 0);
    msg.AddString(name);
    if (!server || server->Send(&msg) <= 0)
        return 0;
    m_downloadFile = file.release();
    return 1;
}

int CFontServer::OnFontData(const CKTMSG* msg)
{
    if (!msg)
        return 0;
    CKTMSGReader view = msg->Reader();
    view.Skip(msg->GetCursor());
    return OnFontData(&view);
}

int CFontServer::OnFontData(const CKTMSGReader* msg)
{
    if (!m_downloadFile || !msg)
        return 0;
    if (msg->GetMsgId() != kFontDownloadData)
        KT_ASSERT_FAILED();
    if (msg->GetSinkId() != kFontDownloadSink)
        KT_ASSERT_FAILED();
    const uint8_t* p = msg->GetReadPointer();
    const int avail = msg->GetRemaining();
    const int32_t total = (p && avail >= 8) ? int32_t(GetLE32(p)) : -1;
    const int32_t length = (p && avail >= 8) ? int32_t(GetLE32(p + 4)) : -1;
    // A chunk that claims more than the message holds, or more than the announced total,
    // ends the download: the file would not be the controller's.
    if (total < 0 || total > kMaxFontFileSize || length < 0 || length > avail - 8 ||
        int64_t(m_received) + length > int64_t(total)) {
        LogMessage("font download: bad chunk (total %d, length %d, %d bytes, %d received)", int(total),
                   int(length), avail, m_received);
        AbandonFontDownload(this);
        return 0;
    }
    if (length > 0 && !m_downloadFile->Write(p + 8, length)) {
        LogMessage("font download: write failed");
        AbandonFontDownload(this);
        return 0;
    }
    m_received += length;
    if (m_received < total)
        return 0;
    m_downloadFile->Close();
    delete m_downloadFile;
    m_downloadFile = nullptr;
    if (!RenameFile(DownloadPartPath(m_downloadPath), m_downloadPath)) {
        LogMessage("font download: cannot put %s in place", m_downloadPath.GetNarrow());
        RemoveFile(DownloadPartPath(m_downloadPath));
        return 0;
    }
    return 1;
}

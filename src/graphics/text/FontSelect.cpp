#include "graphics/text/FontSelect.h"

#include <cstring>
#include <memory>

#include "foundation/ByteOrder.h"
#include "foundation/Debug.h"
#include "foundation/DirList.h"
#include "foundation/KTFile.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"

namespace {

char g_fontName[512];

const char kFontConfig[] = "font.config";
const char kBitmapFontSet[] = "RODIVEVIVU.FONT";

}  // namespace

void SetGlobalFontName(const char* name)
{
    std::memset(g_fontName, 0, sizeof g_fontName);
    if (name)
        std::strncpy(g_fontName, name, sizeof g_fontName - 1);
}

const char* GetGlobalFontName() { return g_fontName; }

CKTString GetBitmapFontPath()
{
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kBitmapFontSet, &path))
        return CKTString(KT_NARROW);
    return path;
}

uint32_t SumFileBytes(const char* name)
{
    CKTString path(KT_NARROW);
    if (!name || !GetTempFilePath(name, &path))
        return 0;
    CKTFile file(path);
    if (!file.Open(CKTFile::kRead))
        return 0;
    uint32_t sum = 0;
    uint8_t block[8192];
    long left = file.GetSize();
    while (left > 0) {
        const int n = left > long(sizeof block) ? int(sizeof block) : int(left);
        if (!file.Read(block, n))
            return 0;
        for (int i = 0; i < n; ++i)
            sum += block[i];
        left -= n;
    }
    return sum;
}

int WriteFontConfig(int mode, const char* name)
{
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kFontConfig, &path))
        return 0;
    CKTString fontName(name ? name : "");
    if (!fontName.IsEmpty()) {
        CKTString check(KT_NARROW);
        if (!GetTempFilePath(name, &check)) {
            LogMessage("font.config: refused font name \"%s\"", name);
            return 0;
        }
    }
    CKTFile file(path);
    if (!file.Open(CKTFile::kWrite))
        return 0;
    if (!file.WriteInt(int32_t(mode)) || !file.WriteString(fontName))
        return 0;
    file.Close();
    return 1;
}

CFontServer* CreateDefaultFontServer() { return new CmacFontServer(); }

CFontServer* CreateFontServer()
{
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kFontConfig, &path))
        return CreateDefaultFontServer();
    int32_t mode = 0;
    CKTString name;
    {
        CKTFile file(path);
        if (!file.Open(CKTFile::kRead))
            return CreateDefaultFontServer();
        if (!file.ReadInt(&mode) || !file.ReadString(&name))
            return CreateDefaultFontServer();
    }
    if (mode != 1)
        return CreateDefaultFontServer();
    // The name read back is the controller's: it must name a file inside the directory.
    CKTString fontPath(KT_NARROW);
    if (!name.ToNarrow() || !GetTempFilePath(name.GetNarrow(), &fontPath)) {
        LogMessage("font.config names no plain file; using the default font");
        return CreateDefaultFontServer();
    }
    CKTFile font(fontPath);
    if (!font.Open(CKTFile::kRead) || font.GetSize() == 0)
        return CreateDefaultFontServer();
    font.Close();
    CFT_FontServer* server = new CFT_FontServer();
    server->SetFont(fontPath.GetNarrow());
    return server;
}

CFontServer* ReplaceWithDownloadedFont(CFontServer* finished)
{
    CKTString path(KT_NARROW);
    if (finished)
        path = finished->GetDownloadPath();
    delete finished;
    if (path.IsEmpty() || !path.ToNarrow())
        return CreateDefaultFontServer();
    CFT_FontServer* server = new CFT_FontServer();
    server->SetFont(path.GetNarrow());
    return server;
}

CFontServer* CreateBitmapFontServer()
{
    std::unique_ptr<CKTFontServer> server(new CKTFontServer());
    if (!server->LoadFonts(0))
        return CreateDefaultFontServer();
    return server.release();
}

CFontServer* OnFontAnnouncement(CFontServer* current, const char* name, uint32_t sum, int* rerender)
{
    if (rerender)
        *rerender = 0;
    if (sum == 0) {
        WriteFontConfig(0, "");
        if (current && current->m_kind != 1)
            return current;
        delete current;
        if (rerender)
            *rerender = 1;
        return CreateDefaultFontServer();
    }
    CKTString path(KT_NARROW);
    if (!name || !GetTempFilePath(name, &path)) {
        LogMessage("font announcement: refused file name \"%s\"", name ? name : "");
        return current ? current : CreateDefaultFontServer();
    }
    if (SumFileBytes(name) == sum) {
        if (current && current->m_kind == 1 && current->IsFont(path.GetNarrow()))
            return current;
        delete current;
        CFT_FontServer* server = new CFT_FontServer();
        server->SetFont(path.GetNarrow());
        WriteFontConfig(1, name);
        if (rerender)
            *rerender = 1;
        return server;
    }
    if (!current)
        current = CreateDefaultFontServer();
    current->RequestFontDownload(name);
    return current;
}

// ---- the download state of every server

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
    if (!name || !GetTempFilePath(name, &path)) {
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

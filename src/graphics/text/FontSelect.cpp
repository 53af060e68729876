#include "graphics/text/FontSelect.h"

#include <cstring>
#include <memory>

#include "foundation/Debug.h"
#include "foundation/DirList.h"
#include "foundation/KTFile.h"
#include "foundation/TempDir.h"
#include "graphics/FontServer.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/KTFontServer.h"
#include "graphics/text/PlatformFontServer.h"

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

// A font file as the controller sends it (8301 chunks: int32 total, int32 length, the bytes)
// and what FreeType then reads of it: the download, the server made from the finished file,
// measuring, wrapping and rendering (into memory, into a bitmap, into a buffer and outlined).
//
// An input is a list of chunks, each uint16 length (little-endian) then that many payload
// bytes, the chunk's own total and length fields included.
#include "foundation/DirList.h"
#include "foundation/KTString.h"
#include "foundation/TempDir.h"
#include "graphics/KTDibDC.h"
#include "graphics/gl/GLDIB.h"
#include "graphics/gl_harness.h"
#include "graphics/text/FTFontServer.h"
#include "graphics/text/FontSelect.h"
#include "link/KTMSG.h"
#include "link/KTServer.h"
#include "link/LinkMessageIds.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

// Fonts of the system reached through fontconfig keep caches for the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

const char kFontName[] = "ovix-fuzz-font.ttf";

// The download request goes out on a link of its own, whose far end is drained after each input.
int Link()
{
    static int far = -1;
    static CKTServer* server = [] {
        std::string dir = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/";
        CKTServer* s = new CKTServer(dir.c_str());
        int sv[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) == 0 && s->AdoptSocket(sv[0]) == LinkResult::Up)
            far = sv[1];
        return s;
    }();
    (void)server;
    return far;
}

void Drain(int fd)
{
    uint8_t sink[4096];
    while (recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0) {
    }
}

void Use(CFontServer* fonts)
{
    const CKTString texts[] = {CKTString("AB"), CKTString(L"A B\nBA \u00e9\u20ac"), CKTString("")};
    for (int size : {1, 12, 24, 130}) {
        for (const CKTString& t : texts) {
            fonts->GetTextExtent(size, t, 1);
            fonts->GetLineCount(size, 20, 3, t);
            TextRenderParams p;
            p.size = size;
            p.mode = 1;
            p.maxLines = 2;
            p.width = 40;
            p.height = 2 * size;
            p.memoryResult = 1;
            if (CGLDIB* d = fonts->RenderText(t, &p))
                d->Release();
            CKTDibDC dc(48, 32);
            TextRenderParams q;
            q.size = size;
            q.width = 48;
            q.height = 32;
            fonts->RenderToDC(t, &q, 2, 2, &dc);
            uint8_t buffer[64 * 32] = {};
            TextRenderParams b;
            b.size = size;
            b.width = 64;
            b.height = 32;
            b.textureWidth = 64;
            b.buffer = buffer;
            fonts->RenderText(t, &b);
            TextRenderParams o;
            o.size = size;
            o.width = 64;
            o.height = 2 * size;
            o.outlineWidth = 2;
            o.outlineOpacity = 200;
            if (CGLDIB* d = fonts->RenderText(t, &o))
                d->Release();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Outlined text becomes a texture: the harness's context makes this the render thread.
    static CGLHarness* harness = CGLHarness::Get(64, 64);
    const int far = Link();
    if (!harness || far < 0)
        return 0;
    CKTString path(KT_NARROW);
    if (!GetTempFilePath(kFontName, &path))
        return 0;
    CFontServer* fonts = new CFT_FontServer();
    int done = 0;
    if (fonts->RequestFontDownload(kFontName)) {
        size_t pos = 0;
        while (!done && pos + 2 <= size) {
            size_t len = size_t(data[pos] | data[pos + 1] << 8);
            pos += 2;
            if (len > size - pos)
                len = size - pos;
            CKTMSG chunk(LinkMsg::kFontDownloadSink, LinkMsg::kFontDownloadData, int(len));
            if (len)
                chunk.AddBytes(data + pos, int(len));
            pos += len;
            chunk.Rewind();
            done = fonts->OnFontData(&chunk);
        }
    }
    if (done)
        fonts = ReplaceWithDownloadedFont(fonts);
    if (done && fonts)
        Use(fonts);
    delete fonts;
    Drain(far);
    // Nothing stays in the private directory for the next input.
    RemoveFile(path);
    return 0;
}

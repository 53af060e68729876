// Which font server renders the interface ("font.config" in the temporary directory), and the
// helpers of the controller's font messages: a font file downloaded in chunks, a bitmap font
// set received whole.
#pragma once

#include "foundation/Budgets.h"
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/KTString.h"
#include "link/LinkMessageIds.h"

class CFontServer;

enum {
    kFontDownloadRequest = LinkMsg::kFontDownloadRequest,
    kFontDownloadData = LinkMsg::kFontDownloadData,
    kFontDownloadSink = LinkMsg::kFontDownloadSink,
    kFontReady = LinkMsg::kFontReady,
};
// A downloaded font file may not be larger than this.
enum : int32_t { kMaxFontFileSize = 64 * 1024 * 1024 };

// The bitmap font set's path ("RODIVEVIVU.FONT" in the temporary directory); empty when the
// directory is refused.
CKTString GetBitmapFontPath();
// Wrapping 32-bit sum of the bytes of the named file of the temporary directory; 0 when it
// cannot be read, is not a plain file or the name is not a plain file name. A file is read once
// for each path, size and modification time (the last 8 files summed are kept).
uint32_t SumFileBytes(const char* name);
// The bytes SumFileBytes has read in all.
uint64_t GetSummedFontBytes();
// Writes "font.config": int32 mode and the name as a string record. 0 on failure or for a
// name that is not a plain file name.
int WriteFontConfig(int mode, const char* name);
// The server the main window starts with: a FreeType server when "font.config" names a
// non-empty font file of the temporary directory, else the platform server. Never null.
CFontServer* CreateFontServer();
CFontServer* CreateDefaultFontServer();
// After OnFontData returned 1: the path is taken before the finished server is deleted, and
// a FreeType server on the downloaded file is returned.
CFontServer* ReplaceWithDownloadedFont(CFontServer* finished);
// After a bitmap font set arrived: a loaded bitmap font server, or the platform server when
// the set cannot be loaded.
CFontServer* CreateBitmapFontServer();

// The font store: the files that downloads wrote, oldest first, listed in "font.store". It
// keeps at most kMaxStoredFonts files and kMaxFontStoreBytes bytes; past either the oldest go,
// never the one just written, which is the font in use from then on.
enum : int { kMaxStoredFonts = budgets::kStoredFonts };
constexpr int64_t kMaxFontStoreBytes = budgets::kFontStoreBytes;
// The named file (just written) becomes the newest of the store, and the oldest past the bounds
// are removed. Gives how many went.
int AddToFontStore(const char* name);
// The store's names, oldest first.
std::vector<std::string> GetFontStore();
// Whether the name is one of the viewer's own files in the private directory (the store's list
// and its temporary file, font.config, servers.txt, a resource cache file), which no download
// may write or the store remove.
bool IsViewerFileName(const char* name);

// The answer to a font announcement (file name and byte sum): the server to use from now on.
// A sum of 0 means the platform font; a file already here with that sum gets a FreeType
// server (the current one stays when it already renders that file); otherwise the current
// server starts the download and stays. A replaced server is deleted; *rerender is set when
// the surfaces must render their text again. Call it under the owner's draw lock.
CFontServer* OnFontAnnouncement(CFontServer* current, const char* name, uint32_t sum, int* rerender);
// The same with the file's SumFileBytes taken by the caller before it took its draw lock.
CFontServer* OnFontAnnouncement(CFontServer* current, const char* name, uint32_t sum, uint32_t fileSum, int* rerender);

// The temporary file a download is received into, and dropping an unfinished download
// (its temporary file removed).
CKTString DownloadPartPath(const CKTString& path);
void AbandonFontDownload(CFontServer* server);

// A process-wide font name (at most 511 characters).
void SetGlobalFontName(const char* name);
const char* GetGlobalFontName();

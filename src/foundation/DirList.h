// Directory listing, path normalisation and small file-system operations.
#pragma once

#include "foundation/KTString.h"

#include <ctime>
#include <dirent.h>
#include <string>

// One directory entry, filled by CKTFileFinder; name is valid until the next call.
struct FileFindEntry {
    const char* name = nullptr;
    int kind = 0;   // bit 0: not "." or ".."; bit 1: a directory
    int size = 0;   // low 32 bits; 0 unless sizes were asked for
    struct tm time = {};  // modification time in UTC, only with flag bit 0

    int IsNormal() const { return kind & 1; }
    int IsDirectory() const { return (kind >> 1) & 1; }
};

class CKTFileFinder {
public:
    enum { kSizesAndTimes = 1, kSizes = 2 };

    // Lists directory (trailing "\" and "/" are cut, in the caller's string) through
    // pattern "name.ext", where "*" or an empty part matches anything: "*.res" lists the
    // names ending in a ".res"-like extension, "*.*" or a pattern without "." lists all.
    CKTFileFinder(CKTString& directory, const CKTString& pattern, int flags);
    virtual ~CKTFileFinder();

    int FindNext(FileFindEntry* entry);      // 1 and the next matching entry; 0 at the end
    int FindNextFile(FileFindEntry* entry);  // the same, plain files only
    int MatchesPattern(const char* name) const;
    int MatchesPattern(const FileFindEntry* entry) const;
    void GetFullPath(CKTString* out, const FileFindEntry* entry) const;

private:
    CKTFileFinder(const CKTFileFinder&) = delete;
    CKTFileFinder& operator=(const CKTFileFinder&) = delete;
    std::string FullPath(const char* name) const;

    CKTString m_directory;
    CKTString m_pattern;
    CKTString m_nameFilter;
    CKTString m_extFilter;
    int m_flags;
    int m_filters = 0;  // bit 0 name filter, bit 1 extension filter
    DIR* m_dir = nullptr;
    char m_name[1024] = {};
};

// 8-bit text with every "\" made "/" and every run of "/" collapsed to one, in place.
void NormalizePath(CKTString& path);
int RemoveFile(const CKTString& path);
int FileExists(CKTString& path);  // normalises the caller's string
int DirectoryExists(const CKTString& path);
int RenameFile(const CKTString& from, const CKTString& to);
// Copies the data (the new file is private to the user) and the extended attributes; 1 on success.
int CopyFile(const CKTString& from, const CKTString& to);
// Makes a file (0600) or directory (0700) writable by its owner; 1 on success.
int MakeFileWritable(const CKTString& path);
// Prints "Creating Dir: %s\n" and creates a private (0700) directory; 1 on success.
int CreateDirectory(const CKTString& path);
// Removes the file, or the directory with everything under it, without following links.
int RemoveTree(const char* path);
int GetLastSystemError();

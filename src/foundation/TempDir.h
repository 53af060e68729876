// The private directory that holds every data file of the viewer (connect-server list,
// font configuration and fonts, resource cache).
#pragma once

#include <string>

class CKTString;

// "ovix-viewer" under $TMPDIR when set, else under $XDG_CACHE_HOME (default ~/.cache).
// Created with mode 0700; refused (0, a trace line and the reason in *error) when it exists
// but is a symbolic link, not a directory or not owned by the user. A directory of ours
// with wider permissions is narrowed to 0700. Gives the path without a trailing "/".
int GetTempDirectory(CKTString* out, CKTString* error = nullptr);
// The same as 8-bit text; empty when refused.
std::string GetTempDirectoryPath();

// directory + "/" + name for a plain file name inside the directory; 0 for names that are
// empty, hold "/" or are "." or "..", or when the directory is refused.
int GetTempFilePath(const char* name, CKTString* out);

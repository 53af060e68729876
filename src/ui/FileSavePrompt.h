// The shell's save prompt for files the controller offers: it fills buf (size wide
// characters) with the chosen location as "file://" URL text and returns 1, or returns 0
// when the user cancels. Without a prompt every offer is declined.
#pragma once

#include <cwchar>

typedef int (*FileSavePromptFn)(void* bridge, wchar_t* buf, int size, const wchar_t* extension);
void SetFileSavePrompt(FileSavePromptFn prompt);
FileSavePromptFn GetFileSavePrompt();

// "file://localhost/path" and "file:///path" both give "/path"; other text is kept.
const char* PathFromFileURL(const char* url);

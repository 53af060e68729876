// How desktop mouse and key events become the core's pointer flags, characters and keys.
#pragma once

#include <epoxy/gl.h>

#include <QtCore/Qt>

// Pointer flags: bit 0 Control, bit 1 the secondary button or the Meta key (Command's place).
int PressFlags(Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
int DragFlags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers);

enum KeyTarget { kKeyNotMapped = 0, kKeyAsChar = 1, kKeyAsKey = 2 };
// A key the core takes by code: Return/Enter 157 and Backspace 8 as characters, Delete 46
// and the arrows 37 to 40 as keys. Other keys send their text.
KeyTarget MapKey(int qtKey, int* code);

// C0 and C1 control characters and DEL: a key's text holding one is no text to type.
inline bool IsControlChar(int unit) { return unit < 0x20 || (unit >= 0x7F && unit < 0xA0); }

// The on-screen keyboard of the text entry: the panel that slides up with a caption, the edit
// field, an icon and a close key (CKeyboardHeader); its keys (CKeyboardKey), which act on
// press; and CKeyboardSIP, a key grid of four character rows and a space bar.
#pragma once

#include "foundation/KTString.h"
#include "ui/widgets/SurfButton.h"
#include "ui/widgets/SurfGradient.h"

#include <vector>

class CKTMSGReader;
class CKeyboardKey;
class CSurfEditText;
class CSurfText;
class CSurfTextEntry;

// Ids of the keyboard's own surfs (never sent by the controller).
constexpr int kKeyboardHeaderId = int(0xFC000001u);
constexpr int kKeyboardGridId = int(0xFC000002u);
constexpr int kKeyboardKeyId = int(0xFC000003u);
constexpr int kTextEntryBackdropId = int(0xFC000004u);
constexpr int kEditTextId = int(0xFC000005u);
constexpr int kEditCaretId = int(0xFC000006u);
constexpr int kEditHighlightId = int(0xFC000007u);
constexpr int kTextEntryId = 1;

// What receives the presses of keys.
class CKeyHandler {
public:
    virtual ~CKeyHandler() = default;
    virtual void OnKeyboardKey(CKeyboardKey* key) = 0;
};

class CKeyboardKey : public CSurfButton {
public:
    // A key typing a character (the shifted one while shift is on), labelled with it.
    CKeyboardKey(CSurf* parent, CKeyHandler* handler, const CKTRect& rect0, const CKTRect& rect1, int ch,
                 int shifted);
    // A key of button images a (up) and b (down), with a centred 32 x 32 icon.
    CKeyboardKey(CSurf* parent, CKeyHandler* handler, const CKTRect& rect0, const CKTRect& rect1, int imageA,
                 int imageB, int icon);
    // A key labelled with a caption.
    CKeyboardKey(CSurf* parent, CKeyHandler* handler, const CKTRect& rect0, const CKTRect& rect1,
                 const CKTString& caption);

    // A press inside the key acts at once (click, handler); there is no repeat.
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;

    // The label child (found at each use), or null.
    CSurfText* Label();
    void SetLabel(const CKTString& text);

    int m_char = 0;
    int m_shifted = 0;

private:
    void AddLabel(const CKTString& text);
    CKeyHandler* m_handler;
};

// The text of one character as a label shows it ("" for 0).
CKTString CharText(int ch);

class CKeyboardHeader : public CSurf, public CKeyHandler {
public:
    // Where each part of the panel goes in a layout of W x H for an initial text of the given
    // width at size 24.
    struct Geometry {
        int panelWidth = 0;
        CKTRect panel, icon, closeKey, caption, border, background, field;
    };
    static Geometry Layout(int layout, int W, int H, int textWidth);

    // Reads its part of message 20132 (tag, caption, initial text, icon, close-key images);
    // past the end values are 0 and strings empty.
    CKeyboardHeader(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKTMSGReader* msg);

    // The close key: the entry ends with result 0 and no text.
    void OnKeyboardKey(CKeyboardKey* key) override;
    void OnChar(int ch);
    void OnKey(int key);

    CSurfEditText* Field();
    CKeyboardKey* CloseKey();
    int ResultTag() const { return m_tag; }

    int m_tag = 0;
    int m_iconId = 0;
    int m_closeImages[3] = {0, 0, 0};  // icon, button image a, button image b
};

class CKeyboardSIP : public CSurfGradient, public CKeyHandler {
public:
    enum { kRows = 4, kMaxCharKeys = 46 };
    // Keys per character row.
    static const int kRowKeys[kRows];

    // Reads: int32 shift image, int32 backspace image, string action caption, then per row a
    // string of characters and one of shifted characters. The entry is the keys' target.
    CKeyboardSIP(CSurfTextEntry* entry, const CKTRect& rect0, const CKTRect& rect1, CKTMSGReader* msg);

    void OnKeyboardKey(CKeyboardKey* key) override;

    int Shift() const { return m_shift; }
    const std::vector<CKeyboardKey*>& CharKeys() const { return m_keys; }
    CKeyboardKey* m_leftShift = nullptr;
    CKeyboardKey* m_rightShift = nullptr;
    CKeyboardKey* m_action = nullptr;
    CKeyboardKey* m_space = nullptr;
    CKeyboardKey* m_backspace = nullptr;

private:
    void Type(int ch);

    CSurfTextEntry* m_entry;
    std::vector<CKeyboardKey*> m_keys;  // character keys in creation order
    int m_shift = 0;
};

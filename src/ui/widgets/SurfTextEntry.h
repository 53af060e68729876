// The modal text entry the controller asks for (message 20132): a dimmed backdrop and the
// keyboard panel sliding in from below (CSurfTextEntry), and the single-line edit field
// inside the panel (CSurfEditText): caret, selection, insertion and deletion within the
// field's width, and selection with the pointer.
#pragma once

#include "ui/SurfText.h"

#include <cstdint>
#include <vector>

class CFontServer;
class CKeyboardHeader;
class CKTMSGReader;
class CSurfGradient;
class CSurfRect;

// Key codes and characters the shell passes (Return and Enter arrive as the character 157).
enum { KEY_LEFT = 37, KEY_UP = 38, KEY_RIGHT = 39, KEY_DOWN = 40, KEY_DELETE = 46 };
enum { CHAR_BACKSPACE = 8, CHAR_TAB = 9, CHAR_IGNORED = 16, CHAR_FINISH = 157 };

enum { kTextEntrySlideMs = 250, kTextEntryBackdropAlpha = 200, kEditHighlightAlpha = 64 };

class CSurfEditText : public CSurfText {
public:
    CSurfEditText(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, const CKTString& text, int size);
    ~CSurfEditText() override;

    virtual void OnKey(int key);
    // A character: 16-bit units from the shell (a surrogate pair makes one character) or a
    // whole code point.
    virtual void OnChar(int ch);
    virtual int IsEditable() { return 1; }

    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerMove(int layout, SurfPoint p, int flags) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;
    // The field is the viewer's own: a property record naming it is refused (its text would
    // leave the edit state behind).
    int UpdateFromMessage(CKTMSGReader* msg, int version) override;

    // The text as the controller gets it: 8-bit while every character fits, else wide in
    // 16-bit units (a character above 0xFFFF as its surrogate pair); an empty text is wide.
    CKTString GetText() const;
    void Focus();
    void Unfocus();
    void SetEnabled(int enabled);
    int IsEnabled() const { return m_enabled; }
    int IsModified() const { return m_modified; }
    int IsFocused() const { return m_focused; }

    // Caret positions in pixels from the field's left edge, and back (positions count
    // characters; widths are measured at the size the text is drawn at).
    int CharToX(int i);
    int XToChar(int x);
    void UpdateCaret(int layout);

    int Caret() const { return m_caret; }
    int Anchor() const { return m_anchor; }
    int Length() const { return int(m_chars.size()); }
    const std::vector<uint32_t>& Chars() const { return m_chars; }
    // Tests and benchmarks: how often the prefix widths were measured.
    int MeasureCount() const { return m_measures; }

    CSurfRect* CaretBar();
    CSurfGradient* Highlight();

private:
    // The size widths are measured at in the current layout: the drawn one.
    int MeasureSize();
    // Where each prefix of the text ends as drawn (measured once per text, size and font
    // server).
    const std::vector<int>& PrefixWidths();
    void TextChanged();
    // Removes the selection; true when there was one.
    bool RemoveSelection();
    bool Fits(uint32_t ch);
    void Place();
    void Clamp();

    std::vector<uint32_t> m_chars;  // code points
    int m_enabled = 1;
    int m_focused = 0;
    int m_caret = 0;
    int m_anchor = 0;
    int m_dragging = 0;
    int m_hovering = 0;
    int m_modified = 0;
    uint32_t m_pendingHigh = 0;  // first half of a surrogate pair, waiting for the second

    std::vector<int> m_prefix;
    bool m_prefixValid = false;
    bool m_prefixRising = true;
    int m_prefixSize = -1;
    const CFontServer* m_prefixServer = nullptr;
    int m_measures = 0;
};

class CSurfTextEntry : public CSurf {
public:
    // Built from message 20132 with the screen's size rectangles; the panel waits one screen
    // below until Slide brings it up.
    CSurfTextEntry(CSurf* parent, const CKTRect& rect0, const CKTRect& rect1, CKTMSGReader* msg);
    ~CSurfTextEntry() override;

    // Starts the show (hide 0) or hide (1) animations; the caller holds the draw lock and
    // waits for them to end once it let go of it.
    void Slide(int layout, int hide);

    // Return (157) asks the session to end the entry with the field's text; everything else
    // goes to the field.
    void OnChar(int ch, int flags);
    void OnKey(int key, int flags);

    // Modal: whatever the panel does with a press, nothing below sees it, nor the release of
    // a press it took. The release of a press that began below (before the entry came) goes on.
    int OnPointerDown(int layout, SurfPoint p, int flags, ClipStack& clip) override;
    int OnPointerUp(int layout, SurfPoint p, int flags) override;

    void Focus();
    int ResultTag() const { return m_tag; }

    // Found among the children at each use: a message may have removed any of them.
    CSurfRect* Backdrop();
    CKeyboardHeader* Header();
    CSurfEditText* Field();

private:
    int m_tag = 0;
    bool m_pressTaken = false;
};

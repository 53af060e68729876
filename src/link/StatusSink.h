// A status adapter that hands progress texts to an application-shell delegate, and the three
// bridges through which it reaches the shell. The shell installs its bridges; until then
// status texts go nowhere and questions are answered with 1.
#pragma once

#include <cstdint>

class CKTString;

struct ShellBridges {
    void (*setStatusString)(void* delegate, const char* utf8);
    void (*setStatusDetail)(void* delegate, const char* utf8, int value, uint16_t code);
    int (*askUser)(void* delegate, const char* utf8);
};

// Null members keep the built-in behaviour of that bridge.
void SetShellBridges(const ShellBridges& bridges);
void ShellSetStatusString(void* delegate, const char* text);
void ShellSetStatusDetail(void* delegate, const char* text, int value, uint16_t code);
int ShellAskUser(void* delegate, const char* text);

class CStatusSink {
public:
    explicit CStatusSink(void* delegate) : m_delegate(delegate) {}
    virtual ~CStatusSink() {}

    virtual void OnStatus(const CKTString& text);
    virtual int Confirm();
    virtual void OnProgress(const CKTString& text, int value, uint16_t code);
    virtual int Ask(const CKTString& text);

protected:
    void* m_delegate;
};

// UTF-8 form of a string of either kind (8-bit text is taken as one code per byte).
void ToUtf8(const CKTString& text, char* out, int size);

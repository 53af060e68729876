// A user name and password that are owned in one place and wiped when they go: copies are
// explicit, and every buffer that held the password is cleared on destruction or reset.
#pragma once

#include <cstddef>

class CSecret {
public:
    CSecret() = default;
    explicit CSecret(const char* text) { Assign(text); }
    CSecret(const char* data, size_t size) { Assign(data, size); }
    CSecret(const CSecret& other) { Assign(other.m_data, other.m_size); }
    CSecret(CSecret&& other) noexcept;
    CSecret& operator=(const CSecret& other);
    CSecret& operator=(CSecret&& other) noexcept;
    ~CSecret() { Clear(); }

    void Assign(const char* text);
    void Assign(const char* data, size_t size);
    void Clear();
    // Always terminated; "" when empty.
    const char* c_str() const { return m_data ? m_data : ""; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
};

struct CCredentials {
    CSecret user;
    CSecret password;

    CCredentials() = default;
    CCredentials(const char* u, const char* p) : user(u), password(p) {}
    bool Empty() const { return user.empty() && password.empty(); }
    void Clear()
    {
        user.Clear();
        password.Clear();
    }
};

// Clears n bytes so that the compiler cannot drop the stores.
void WipeBytes(void* p, size_t n);
// Copies n bytes of a secret one at a time. The library's copy and length routines move
// text through vector registers and leave it there, and whatever later saves those
// registers on the stack (a lazy symbol binding, a signal, a sanitizer's runtime) makes a
// copy that nothing wipes.
void CopySecretBytes(void* to, const void* from, size_t n);
// strlen for a secret, for the same reason.
size_t SecretLength(const char* text);

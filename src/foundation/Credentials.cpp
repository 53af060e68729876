/*
 * Secrets live in one heap buffer per CSecret, and each path that gives a buffer up goes through
 * Clear, which wipes before freeing. Moves hand the buffer over instead, so no second copy arises.
 */
#include "foundation/Credentials.h"

#include <cstdlib>
#include <string.h>

void WipeBytes(void* p, size_t n)
{
    if (p && n)
        explicit_bzero(p, n);
}

void CopySecretBytes(void* to, const void* from, size_t n)
{
    // Volatile accesses keep the compiler from turning the loop back into a vector copy.
    volatile char* d = static_cast<volatile char*>(to);
    const volatile char* s = static_cast<const volatile char*>(from);
    for (size_t i = 0; i < n; ++i)
        d[i] = s[i];
}

size_t SecretLength(const char* text)
{
    // The volatile reads keep the compiler from recognising the loop as strlen and calling the
    // library routine.
    const volatile char* s = text;
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

CSecret::CSecret(CSecret&& other) noexcept : m_data(other.m_data), m_size(other.m_size)
{
    other.m_data = nullptr;
    other.m_size = 0;
}

CSecret& CSecret::operator=(const CSecret& other)
{
    if (this != &other)
        Assign(other.m_data, other.m_size);
    return *this;
}

CSecret& CSecret::operator=(CSecret&& other) noexcept
{
    if (this != &other) {
        Clear();
        m_data = other.m_data;
        m_size = other.m_size;
        other.m_data = nullptr;
        other.m_size = 0;
    }
    return *this;
}

void CSecret::Assign(const char* text) { Assign(text, text ? SecretLength(text) : 0); }

void CSecret::Assign(const char* data, size_t size)
{
    // The new copy is complete before Clear runs, so data may point into this object's own buffer.
    // If malloc fails, the secret ends up empty.
    char* fresh = nullptr;
    if (data && size) {
        fresh = static_cast<char*>(std::malloc(size + 1));
        if (!fresh)
            size = 0;
        else {
            CopySecretBytes(fresh, data, size);
            fresh[size] = 0;
        }
    } else
        size = 0;
    Clear();
    m_data = fresh;
    m_size = size;
}

void CSecret::Clear()
{
    if (m_data) {
        WipeBytes(m_data, m_size + 1);
        std::free(m_data);
    }
    m_data = nullptr;
    m_size = 0;
}

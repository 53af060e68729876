// Bytes that many holders on many threads charge against one bound: what would pass it is
// refused, and each holder gives back what it took.
#pragma once

#include <cstdint>
#include <mutex>

class CSharedByteBudget {
public:
    explicit CSharedByteBudget(int64_t bound) : m_byteBudget(bound) {}

    // True (and charged) when bytes fit beside what is held; when not, *room (if given) is the
    // room there was.
    bool Take(int64_t bytes, int64_t* room = nullptr);
    void Give(int64_t bytes);
    int64_t Held() const;
    // What may still be taken.
    int64_t Room() const;

    // Tests set their own size.
    void SetByteBudget(int64_t bytes);
    int64_t GetByteBudget() const;

private:
    mutable std::mutex m_lock;
    int64_t m_byteBudget;
    int64_t m_held = 0;
};

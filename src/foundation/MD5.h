#pragma once
#include <cstdint>

// MD5 message digest.
struct MD5Hash {
    MD5Hash();
    void Init();
    void Update(const uint8_t* data, unsigned length);  // ignored once final
    void Final();                                        // no effect when already final
    const uint8_t* GetDigest() const { return digest; }  // meaningful once final
    // New array (free with delete[]) of 32 lowercase hex digits; empty before Final.
    char* GetHexDigest() const;

    static void Encode(uint8_t* out, const uint32_t* in, unsigned words);
    static void Decode(uint32_t* out, const uint8_t* in, unsigned words);

    uint32_t state[4];
    uint32_t count[2];  // bit count, low word first
    uint8_t buffer[64];
    uint8_t digest[16];
    uint8_t final;

private:
    void Transform(const uint8_t block[64]);
};

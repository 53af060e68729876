#pragma once
#include <cstdint>

class CKTString;

// Rijndael block cipher: keys and blocks of 16, 24 or 32 bytes each. With 16-byte
// blocks this is AES-128/192/256.
class CKTCode {
public:
    enum { kModeECB = 0, kModeCBC = 1, kModeCFB = 2 };

    CKTCode();
    virtual ~CKTCode();

    // 1 when the key was installed; 0 (nothing changes) for a null key or a length or
    // size other than 16, 24 or 32. chain holds blockSize bytes; null means all zero.
    int MakeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize);

    // One block of the current block size; 0 without touching out when no key is set.
    int EncryptBlock(const uint8_t* in, uint8_t* out);
    int DecryptBlock(const uint8_t* in, uint8_t* out);

    // size: a non-zero multiple of the block size. mode 1 CBC, 2 CFB, else ECB. The chain
    // carries across calls. in and out may be the same buffer.
    int Encrypt(const uint8_t* in, uint8_t* out, unsigned size, int mode);
    int Decrypt(const uint8_t* in, uint8_t* out, unsigned size, int mode);

    // The text as 8-bit bytes, then fill up to the next multiple of 16 (at least 16).
    // The caller frees the result with delete[]; null when the text cannot be 8-bit.
    static uint8_t* PadToBlock(CKTString& text, int* outLength, uint8_t fill);
    // Each pair of hex digits becomes one byte; at most outSize bytes are written.
    static void HexToBytes(CKTString& hex, uint8_t* out, int outSize);

    int GetBlockSize() const { return m_blockSize; }

private:
    void EncryptGeneral(const uint8_t* in, uint8_t* out) const;
    void DecryptGeneral(const uint8_t* in, uint8_t* out) const;
    void Encrypt16(const uint8_t* in, uint8_t* out) const;
    void Decrypt16(const uint8_t* in, uint8_t* out) const;

    bool m_keySet = false;
    uint32_t m_ek[15][8] = {};
    uint32_t m_dk[15][8] = {};
    int m_keyLength = 0;
    int m_blockSize = 0;
    int m_rounds = 0;
    uint8_t m_chain[32] = {};
};

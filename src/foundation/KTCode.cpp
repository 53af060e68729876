/*
 * Encrypts and decrypts data with the Rijndael cipher, a column at a time, through lookup tables
 * built at compile time. MakeKey has to succeed first: it expands the key into m_ek and, in
 * reverse order, into m_dk, and until then the cipher calls return 0. Encrypt and Decrypt walk a
 * buffer and hand its blocks to EncryptBlock and DecryptBlock, which pick the unrolled 16-byte
 * routines or the general ones. Both directions advance the same m_chain in CBC and CFB, so
 * decrypting what an object has just encrypted takes another MakeKey first.
 */
#include "foundation/KTCode.h"

#include "foundation/KTString.h"

#include <cstring>

namespace {

// ---- fixed tables, computed by the compiler ------------------------------------------

constexpr uint8_t XTime(uint8_t b) { return static_cast<uint8_t>((b << 1) ^ ((b & 0x80) ? 0x1b : 0)); }

// Shift-and-add product in GF(2^8): a is doubled once per bit of b and XORed in where the bit is
// set. Mul(0x80, 3) is 0x80 ^ 0x1b = 0x9b.
constexpr uint8_t Mul(uint8_t a, uint8_t b)
{
    uint8_t r = 0;
    while (b) {
        if (b & 1)
            r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

struct ByteTables {
    uint8_t s[256];
    uint8_t inv[256];
    uint8_t rcon[30];
};

constexpr ByteTables MakeByteTables()
{
    ByteTables t{};
    uint8_t exp[256] = {};
    uint8_t log[256] = {};
    uint8_t x = 1;
    for (int i = 0; i < 255; ++i) {  // 3 generates the multiplicative group
        exp[i] = x;
        log[x] = static_cast<uint8_t>(i);
        x = Mul(x, 3);
    }
    for (int i = 0; i < 256; ++i) {
        // 255 - log is the exponent of the inverse. The % 255 serves i = 1, whose log is 0 and
        // would otherwise pick exp[255], which the loop above does not fill. Zero has no inverse
        // and stands for itself.
        uint8_t b = i ? exp[(255 - log[i]) % 255] : 0;
        // affine transform
        uint8_t r = b;
        for (int k = 1; k < 5; ++k)
            r ^= static_cast<uint8_t>((b << k) | (b >> (8 - k)));
        r ^= 0x63;
        t.s[i] = r;
        t.inv[r] = static_cast<uint8_t>(i);
    }
    uint8_t rc = 1;
    for (int i = 0; i < 30; ++i) {
        t.rcon[i] = rc;
        rc = XTime(rc);
    }
    return t;
}

constexpr ByteTables kB = MakeByteTables();

constexpr uint32_t Word(uint8_t b3, uint8_t b2, uint8_t b1, uint8_t b0)
{
    return uint32_t(b3) << 24 | uint32_t(b2) << 16 | uint32_t(b1) << 8 | b0;
}

// n = 0 needs its own case: shifting a 32-bit value by 32 is undefined and would not compile in a
// constant expression.
constexpr uint32_t Rotr(uint32_t v, int n) { return n ? (v >> n) | (v << (32 - n)) : v; }

// One lookup per byte does the substitution and the column mix together. The four rotated copies,
// one per row, spare the rotation at run time.
struct WordTables {
    uint32_t te[4][256];  // S-box output times the MixColumns column, rotated
    uint32_t td[4][256];  // inverse S-box output times the InvMixColumns column, rotated
    uint32_t u[4][256];   // InvMixColumns of a byte, for the decryption round keys
};

constexpr WordTables MakeWordTables()
{
    WordTables t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t s = kB.s[i];
        // For i = 0, s is 0x63 and e is 0xc66363a5; te[1][0] is that rotated right by 8,
        // 0xa5c66363.
        uint32_t e = Word(Mul(s, 2), s, s, Mul(s, 3));
        uint8_t v = kB.inv[i];
        uint32_t d = Word(Mul(v, 14), Mul(v, 9), Mul(v, 13), Mul(v, 11));
        uint8_t b = static_cast<uint8_t>(i);
        uint32_t u = Word(Mul(b, 14), Mul(b, 9), Mul(b, 13), Mul(b, 11));
        for (int r = 0; r < 4; ++r) {
            t.te[r][i] = Rotr(e, 8 * r);
            t.td[r][i] = Rotr(d, 8 * r);
            t.u[r][i] = Rotr(u, 8 * r);
        }
    }
    return t;
}

constexpr WordTables kW = MakeWordTables();

// ShiftRows offsets of rows 1..3 by block words (4, 6, 8).
constexpr int ShiftOf(int blockWords, int row)
{
    return blockWords == 8 ? (row == 1 ? 1 : row == 2 ? 3 : 4) : row;
}

inline uint32_t Load(const uint8_t* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void Store(uint8_t* p, uint32_t w)
{
    p[0] = static_cast<uint8_t>(w >> 24);
    p[1] = static_cast<uint8_t>(w >> 16);
    p[2] = static_cast<uint8_t>(w >> 8);
    p[3] = static_cast<uint8_t>(w);
}

inline uint32_t SubWord(uint32_t w)
{
    return Word(kB.s[w >> 24], kB.s[(w >> 16) & 0xff], kB.s[(w >> 8) & 0xff], kB.s[w & 0xff]);
}

inline uint32_t InvMixColumn(uint32_t w)
{
    return kW.u[0][w >> 24] ^ kW.u[1][(w >> 16) & 0xff] ^ kW.u[2][(w >> 8) & 0xff] ^ kW.u[3][w & 0xff];
}

inline bool ValidSize(int n) { return n == 16 || n == 24 || n == 32; }

}  // namespace

CKTCode::CKTCode() = default;

CKTCode::~CKTCode()
{
    // key material should not outlive the object
    volatile uint8_t* p = reinterpret_cast<volatile uint8_t*>(m_ek);
    // A plain memset just before the object goes away could be dropped by the compiler as a dead
    // store; volatile writes have to stay.
    for (size_t i = 0; i < sizeof m_ek; ++i)
        p[i] = 0;
    p = reinterpret_cast<volatile uint8_t*>(m_dk);
    for (size_t i = 0; i < sizeof m_dk; ++i)
        p[i] = 0;
}

// Sizes are checked before a member is touched, so a refused call leaves the earlier key in use. A
// successful one also resets m_chain, which starts a new CBC or CFB stream.
int CKTCode::MakeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize)
{
    if (!key || !ValidSize(keyLength) || !ValidSize(blockSize))
        return 0;
    const int nk = keyLength / 4;
    const int nb = blockSize / 4;
    // The longer of key and block sets the count: 10, 12 or 14 rounds. A 16-byte key with a
    // 32-byte block gives nk = 4, nb = 8, 14 rounds and 120 words, which just fills w.
    const int rounds = (nk > nb ? nk : nb) + 6;

    m_keyLength = keyLength;
    m_blockSize = blockSize;
    m_rounds = rounds;
    if (chain)
        std::memcpy(m_chain, chain, blockSize);
    else
        std::memset(m_chain, 0, sizeof m_chain);

    uint32_t w[15 * 8];
    const int total = nb * (rounds + 1);
    for (int i = 0; i < nk; ++i)
        w[i] = Load(key + 4 * i);
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        // A new word is the one nk places back XORed with the previous word. At multiples of nk
        // the previous word is first rotated by a byte, substituted and given a round constant;
        // with a 32-byte key the word halfway between is substituted too.
        if (i % nk == 0)
            t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(kB.rcon[i / nk - 1]) << 24);
        else if (nk > 6 && i % nk == 4)
            t = SubWord(t);
        w[i] = w[i - nk] ^ t;
    }
    // m_dk holds the round keys last first, so both directions count r upwards. With nb = 4 and 10
    // rounds, words 12 to 15 go to m_ek[3] and m_dk[7].
    for (int i = 0; i < total; ++i) {
        int r = i / nb, c = i % nb;
        m_ek[r][c] = w[i];
        m_dk[rounds - r][c] = w[i];
    }
    // The td tables run InvMixColumns over the state before the round key is XORed in, so the
    // inner keys must be mixed the same way. The first and last keys are used outside those table
    // rounds and stay as they are.
    for (int r = 1; r < rounds; ++r)
        for (int c = 0; c < nb; ++c)
            m_dk[r][c] = InvMixColumn(m_dk[r][c]);
    std::memset(w, 0, sizeof w);
    m_keySet = true;
    return 1;
}

void CKTCode::Encrypt16(const uint8_t* in, uint8_t* out) const
{
    const uint32_t(*rk)[8] = m_ek;
    uint32_t s0 = Load(in) ^ rk[0][0], s1 = Load(in + 4) ^ rk[0][1];
    uint32_t s2 = Load(in + 8) ^ rk[0][2], s3 = Load(in + 12) ^ rk[0][3];
    for (int r = 1; r < m_rounds; ++r) {
        // Taking row 1 from the next column, row 2 from the one after and row 3 from the third is
        // ShiftRows for four columns. The results go to t0..t3 because the other columns still
        // need the old state.
        uint32_t t0 = kW.te[0][s0 >> 24] ^ kW.te[1][(s1 >> 16) & 0xff] ^ kW.te[2][(s2 >> 8) & 0xff] ^
                      kW.te[3][s3 & 0xff] ^ rk[r][0];
        uint32_t t1 = kW.te[0][s1 >> 24] ^ kW.te[1][(s2 >> 16) & 0xff] ^ kW.te[2][(s3 >> 8) & 0xff] ^
                      kW.te[3][s0 & 0xff] ^ rk[r][1];
        uint32_t t2 = kW.te[0][s2 >> 24] ^ kW.te[1][(s3 >> 16) & 0xff] ^ kW.te[2][(s0 >> 8) & 0xff] ^
                      kW.te[3][s1 & 0xff] ^ rk[r][2];
        uint32_t t3 = kW.te[0][s3 >> 24] ^ kW.te[1][(s0 >> 16) & 0xff] ^ kW.te[2][(s1 >> 8) & 0xff] ^
                      kW.te[3][s2 & 0xff] ^ rk[r][3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    const uint32_t* last = rk[m_rounds];
    // The last round has no MixColumns, so it takes bare S-box bytes instead of the te tables.
    Store(out, Word(kB.s[s0 >> 24], kB.s[(s1 >> 16) & 0xff], kB.s[(s2 >> 8) & 0xff], kB.s[s3 & 0xff]) ^ last[0]);
    Store(out + 4, Word(kB.s[s1 >> 24], kB.s[(s2 >> 16) & 0xff], kB.s[(s3 >> 8) & 0xff], kB.s[s0 & 0xff]) ^ last[1]);
    Store(out + 8, Word(kB.s[s2 >> 24], kB.s[(s3 >> 16) & 0xff], kB.s[(s0 >> 8) & 0xff], kB.s[s1 & 0xff]) ^ last[2]);
    Store(out + 12, Word(kB.s[s3 >> 24], kB.s[(s0 >> 16) & 0xff], kB.s[(s1 >> 8) & 0xff], kB.s[s2 & 0xff]) ^ last[3]);
}

void CKTCode::Decrypt16(const uint8_t* in, uint8_t* out) const
{
    const uint32_t(*rk)[8] = m_dk;
    uint32_t s0 = Load(in) ^ rk[0][0], s1 = Load(in + 4) ^ rk[0][1];
    uint32_t s2 = Load(in + 8) ^ rk[0][2], s3 = Load(in + 12) ^ rk[0][3];
    for (int r = 1; r < m_rounds; ++r) {
        uint32_t t0 = kW.td[0][s0 >> 24] ^ kW.td[1][(s3 >> 16) & 0xff] ^ kW.td[2][(s2 >> 8) & 0xff] ^
                      kW.td[3][s1 & 0xff] ^ rk[r][0];
        uint32_t t1 = kW.td[0][s1 >> 24] ^ kW.td[1][(s0 >> 16) & 0xff] ^ kW.td[2][(s3 >> 8) & 0xff] ^
                      kW.td[3][s2 & 0xff] ^ rk[r][1];
        uint32_t t2 = kW.td[0][s2 >> 24] ^ kW.td[1][(s1 >> 16) & 0xff] ^ kW.td[2][(s0 >> 8) & 0xff] ^
                      kW.td[3][s3 & 0xff] ^ rk[r][2];
        uint32_t t3 = kW.td[0][s3 >> 24] ^ kW.td[1][(s2 >> 16) & 0xff] ^ kW.td[2][(s1 >> 8) & 0xff] ^
                      kW.td[3][s0 & 0xff] ^ rk[r][3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    const uint32_t* last = rk[m_rounds];
    Store(out, Word(kB.inv[s0 >> 24], kB.inv[(s3 >> 16) & 0xff], kB.inv[(s2 >> 8) & 0xff], kB.inv[s1 & 0xff]) ^ last[0]);
    Store(out + 4, Word(kB.inv[s1 >> 24], kB.inv[(s0 >> 16) & 0xff], kB.inv[(s3 >> 8) & 0xff], kB.inv[s2 & 0xff]) ^ last[1]);
    Store(out + 8, Word(kB.inv[s2 >> 24], kB.inv[(s1 >> 16) & 0xff], kB.inv[(s0 >> 8) & 0xff], kB.inv[s3 & 0xff]) ^ last[2]);
    Store(out + 12, Word(kB.inv[s3 >> 24], kB.inv[(s2 >> 16) & 0xff], kB.inv[(s1 >> 8) & 0xff], kB.inv[s0 & 0xff]) ^ last[3]);
}

void CKTCode::EncryptGeneral(const uint8_t* in, uint8_t* out) const
{
    const int nb = m_blockSize / 4;
    int c1[8], c2[8], c3[8];  // the columns each row is shifted in from
    // With nb = 8, column 6 takes row 1 from column 7, row 2 from (6 + 3) % 8 = 1 and row 3 from
    // (6 + 4) % 8 = 2.
    for (int c = 0; c < nb; ++c) {
        c1[c] = (c + ShiftOf(nb, 1)) % nb;
        c2[c] = (c + ShiftOf(nb, 2)) % nb;
        c3[c] = (c + ShiftOf(nb, 3)) % nb;
    }
    uint32_t s[8], t[8];
    for (int c = 0; c < nb; ++c)
        s[c] = Load(in + 4 * c) ^ m_ek[0][c];
    for (int r = 1; r < m_rounds; ++r) {
        for (int c = 0; c < nb; ++c)
            t[c] = kW.te[0][s[c] >> 24] ^ kW.te[1][(s[c1[c]] >> 16) & 0xff] ^ kW.te[2][(s[c2[c]] >> 8) & 0xff] ^
                   kW.te[3][s[c3[c]] & 0xff] ^ m_ek[r][c];
        std::memcpy(s, t, sizeof(uint32_t) * nb);
    }
    for (int c = 0; c < nb; ++c)
        Store(out + 4 * c, Word(kB.s[s[c] >> 24], kB.s[(s[c1[c]] >> 16) & 0xff], kB.s[(s[c2[c]] >> 8) & 0xff],
                                kB.s[s[c3[c]] & 0xff]) ^
                               m_ek[m_rounds][c]);
}

void CKTCode::DecryptGeneral(const uint8_t* in, uint8_t* out) const
{
    const int nb = m_blockSize / 4;
    int c1[8], c2[8], c3[8];  // shifted the opposite way: c - s, kept non-negative
    // Undoes EncryptGeneral's shift: with nb = 8 that moved row 2 of column 0 to column 5, and
    // here column 0 fetches it back from (0 + 8 - 3) % 8 = 5.
    for (int c = 0; c < nb; ++c) {
        c1[c] = (c + nb - ShiftOf(nb, 1)) % nb;
        c2[c] = (c + nb - ShiftOf(nb, 2)) % nb;
        c3[c] = (c + nb - ShiftOf(nb, 3)) % nb;
    }
    uint32_t s[8], t[8];
    for (int c = 0; c < nb; ++c)
        s[c] = Load(in + 4 * c) ^ m_dk[0][c];
    for (int r = 1; r < m_rounds; ++r) {
        for (int c = 0; c < nb; ++c)
            t[c] = kW.td[0][s[c] >> 24] ^ kW.td[1][(s[c1[c]] >> 16) & 0xff] ^ kW.td[2][(s[c2[c]] >> 8) & 0xff] ^
                   kW.td[3][s[c3[c]] & 0xff] ^ m_dk[r][c];
        std::memcpy(s, t, sizeof(uint32_t) * nb);
    }
    for (int c = 0; c < nb; ++c)
        Store(out + 4 * c, Word(kB.inv[s[c] >> 24], kB.inv[(s[c1[c]] >> 16) & 0xff],
                                kB.inv[(s[c2[c]] >> 8) & 0xff], kB.inv[s[c3[c]] & 0xff]) ^
                               m_dk[m_rounds][c]);
}

int CKTCode::EncryptBlock(const uint8_t* in, uint8_t* out)
{
    if (!m_keySet || !in || !out)
        return 0;
    if (m_blockSize == 16)
        Encrypt16(in, out);
    else
        EncryptGeneral(in, out);
    return 1;
}

int CKTCode::DecryptBlock(const uint8_t* in, uint8_t* out)
{
    if (!m_keySet || !in || !out)
        return 0;
    if (m_blockSize == 16)
        Decrypt16(in, out);
    else
        DecryptGeneral(in, out);
    return 1;
}

int CKTCode::Encrypt(const uint8_t* in, uint8_t* out, unsigned size, int mode)
{
    // m_keySet must be tested before the size: until MakeKey has run m_blockSize is 0 and the %
    // would divide by zero.
    if (!m_keySet || !in || !out || size == 0 || size % unsigned(m_blockSize) != 0)
        return 0;
    const unsigned bs = unsigned(m_blockSize);
    uint8_t block[32];
    for (unsigned off = 0; off < size; off += bs) {
        if (mode == kModeCBC) {
            for (unsigned k = 0; k < bs; ++k)
                m_chain[k] ^= in[off + k];
            EncryptBlock(m_chain, out + off);
            std::memcpy(m_chain, out + off, bs);
        } else if (mode == kModeCFB) {
            // The encrypted chain serves as a key stream. The result is built in block and then
            // copied out, as the ciphertext is needed again for the next chain.
            EncryptBlock(m_chain, block);
            for (unsigned k = 0; k < bs; ++k)
                block[k] ^= in[off + k];
            std::memcpy(out + off, block, bs);
            std::memcpy(m_chain, block, bs);
        } else {
            EncryptBlock(in + off, out + off);
        }
    }
    std::memset(block, 0, sizeof block);
    return 1;
}

int CKTCode::Decrypt(const uint8_t* in, uint8_t* out, unsigned size, int mode)
{
    if (!m_keySet || !in || !out || size == 0 || size % unsigned(m_blockSize) != 0)
        return 0;
    const unsigned bs = unsigned(m_blockSize);
    uint8_t block[32], saved[32];
    for (unsigned off = 0; off < size; off += bs) {
        std::memcpy(saved, in + off, bs);  // the input may be overwritten when in == out
        if (mode == kModeCBC) {
            DecryptBlock(saved, block);
            for (unsigned k = 0; k < bs; ++k)
                out[off + k] = block[k] ^ m_chain[k];
            // The next chain is the ciphertext, taken from saved because out may have overwritten
            // it.
            std::memcpy(m_chain, saved, bs);
        } else if (mode == kModeCFB) {
            // CFB runs the cipher forwards here too: the same key stream XORed again gives the
            // plaintext back.
            EncryptBlock(m_chain, block);
            for (unsigned k = 0; k < bs; ++k)
                out[off + k] = block[k] ^ saved[k];
            std::memcpy(m_chain, saved, bs);
        } else {
            DecryptBlock(saved, out + off);
        }
    }
    std::memset(block, 0, sizeof block);
    return 1;
}

uint8_t* CKTCode::PadToBlock(CKTString& text, int* outLength, uint8_t fill)
{
    if (outLength)
        *outLength = 0;
    // A text that cannot be 8-bit must not silently become an empty (weak) key.
    if (!text.ToNarrow())
        return nullptr;
    const char* bytes = text.GetNarrow();
    const int len = text.GetLength();
    // Rounds up to 16: 17 becomes 32, 16 stays 16, and 0 is raised to 16 below. The fill keeps no
    // record of the text's length.
    int padded = (len + 15) / 16 * 16;
    if (padded < 16)
        padded = 16;
    uint8_t* out = new uint8_t[padded];
    std::memcpy(out, bytes, static_cast<size_t>(len));
    std::memset(out + len, fill, static_cast<size_t>(padded - len));
    if (outLength)
        *outLength = padded;
    return out;
}

void CKTCode::HexToBytes(CKTString& hex, uint8_t* out, int outSize)
{
    if (!out || outSize <= 0 || !hex.ToNarrow())
        return;
    const char* t = hex.GetNarrow();
    const int len = hex.GetLength();
    int n = 0;
    // Stops at the end of the text or at outSize, whichever comes first; bytes of out past the
    // last pair keep their old values.
    for (int i = 0; i < len && n < outSize; i += 2) {
        // as a two-character hexadecimal number: parsing stops at the first non-digit
        int hi = HexDigitValue(t[i]);
        // An odd last digit stands alone: "abc" gives 0xab, 0x0c. A pair such as "1g" gives 1, and
        // "g1" gives 0.
        int lo = i + 1 < len ? HexDigitValue(t[i + 1]) : -1;
        int v = 0;
        if (hi >= 0)
            v = lo >= 0 ? hi * 16 + lo : hi;
        out[n++] = static_cast<uint8_t>(v);
    }
}

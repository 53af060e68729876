/*
 * Converts between 32-bit pixels and a compact image made of a palette and a stream of 4-bit
 * opcodes. Decoding checks the header, loads the palette and hands each opcode to a handler. The
 * handlers share one NPFDecode, whose base shifts literal indices and whose painter keeps the
 * position across rows. Encoding turns pixels into runs, orders the palette by use and writes runs
 * and literal groups through the nibble writer. The encoder tracks the base a decoder will hold at
 * the same point, so a base opcode has to precede the literals relying on it.
 */
#include "graphics/NPF.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "foundation/ByteOrder.h"
#include "foundation/ByteReader.h"
#include "foundation/Debug.h"
#include "graphics/PictureLimits.h"

namespace {


// Run instructions carry at most a 12-bit palette index.
const int kMaxEncodedPalette = 4096;

// Paints pixels row after row; refuses to go past the last row of the image.
struct Painter {
    uint32_t* dest = nullptr;  // start of the current row
    int pitch = 0;
    int width = 0;
    int height = 0;
    int column = 0;
    int rowsDone = 0;

    bool Complete() const { return rowsDone >= height; }

    // Paints count pixels of one word; false when they would pass the last row.
    bool Fill(uint32_t word, int count)
    {
        while (count > 0) {
            if (rowsDone >= height)
                return false;
            // A run may cross rows: with width 10 and column 7, a count of 5 paints 3 pixels here
            // and 2 in the next row.
            int n = std::min(count, width - column);
            uint32_t* p = dest + column;
            for (int i = 0; i < n; i++)
                p[i] = word;
            column += n;
            count -= n;
            // The row is closed as soon as it fills, so Complete() turns true with the last pixel
            // itself.
            if (column == width)
                NextRow();
        }
        return true;
    }

    bool Put(uint32_t word)
    {
        if (rowsDone >= height)
            return false;
        dest[column++] = word;
        if (column == width)
            NextRow();
        return true;
    }

    void NextRow()
    {
        column = 0;
        rowsDone++;
        // After the last row dest stays put, so it never points past the buffer's final row.
        if (rowsDone < height)
            dest += pitch;
    }
};

}  // namespace

// Collects bits / 4 nibbles, the first ending up most significant: 12 bits from the bytes 0x12
// 0x34 give 0x123, and the next 4 bits give 4. On failure *value is left alone, but nibbles
// already taken are not given back.
int CNibbleReader::Read(int bits, unsigned* value)
{
    unsigned v = 0;
    for (int n = bits / 4; n > 0; n--) {
        if (m_in.Empty())
            return 0;
        if (m_low) {
            v = v << 4 | (m_in.U8() & 15u);
            m_low = false;
        } else {
            // The high half only peeks. The byte is consumed with its low half, which keeps the
            // Empty() test right for a half-read byte.
            v = v << 4 | unsigned(m_in.Peek()) >> 4;
            m_low = true;
        }
    }
    *value = v;
    return 1;
}

// Holds a high nibble back until its low half arrives, then stores both as one byte. There is no
// bounds check, so whoever supplies the buffer must size it for the whole stream.
void CNibbleWriter::Put(unsigned nibble)
{
    nibble &= 15;
    if (m_half) {
        m_data[m_pos++] = uint8_t(m_pending << 4 | nibble);
        m_half = false;
    } else {
        m_pending = nibble;
        m_half = true;
    }
}

void CNibbleWriter::Write(int bits, unsigned value)
{
    for (int shift = bits - 4; shift >= 0; shift -= 4)
        Put(value >> shift);
}

void CNibbleWriter::Flush()
{
    // Length() counts stored bytes only, so a stream with an odd number of nibbles loses its last
    // one unless this runs first.
    if (m_half) {
        m_data[m_pos++] = uint8_t(m_pending << 4);
        m_half = false;
        m_pending = 0;
    }
}

// Needs just the first four bytes and checks neither the size limits nor the palette, so a result
// of 1 does not mean the image will decode.
int GetNPFSize(const NPFData& source, int* width, int* height)
{
    CByteReader r(source.data, source.length > 0 ? size_t(source.length) : 0);
    if (!r.Has(4)) {
        *width = 0;
        *height = 0;
        return 0;
    }
    *width = r.LE16();
    *height = r.LE16();
    return 1;
}

namespace {

constexpr size_t kHeaderSize = 8;  // width, height, version, palette count

// Next keeps the opcode loop going; Done and Failed end it with results 1 and 0.
enum class Step { Next, Done, Failed };

// One decode: the palette, the opcode stream, the painter and the index base.
struct NPFDecode {
    int count = 0;
    std::vector<uint32_t> palette;
    CNibbleReader in;
    Painter out;
    unsigned base = 0;

    bool PaletteHas(unsigned index) const { return index < unsigned(count); }
};

// Sizes and palette; the stream is what follows them.
bool ReadHeader(const NPFData& source, uint32_t* pixels, int pitch, int rows, NPFDecode* d)
{
    CByteReader r(source.data, source.length > 0 ? size_t(source.length) : 0);
    if (!r.Has(kHeaderSize))
        return false;
    const int width = r.LE16();
    const int height = r.LE16();
    r.Skip(2);  // version
    // A width above the pitch would make one row run into the next.
    if (!PictureFits(PictureFormat::kNPF, width, height) || width > pitch)
        return false;
    if (height > rows) {
        LogMessage("NPF: image of %d rows for a bitmap of %d\n", height, rows);
        return false;
    }
    d->count = r.LE16();
    CByteReader words = r.Sub(4 * size_t(d->count));
    if (words.Failed()) {
        LogMessage("NPF: palette of %d entries passes the data (%d bytes)\n", d->count, source.length);
        return false;
    }
    // The extra entry keeps the vector non-empty for a palette of 0 colours. PaletteHas tests
    // against count, so no index reaches it.
    d->palette.resize(size_t(d->count) + 1);
    for (int i = 0; i < d->count; i++)
        d->palette[size_t(i)] = words.LE32();
    d->in = CNibbleReader(r.Position(), int(r.Left()));
    d->out = Painter{pixels, pitch, width, height};
    return true;
}

// Opcodes 0..4: one palette word repeated, count and index of the widths the opcode names.
Step RunOp(NPFDecode& d, unsigned op)
{
    if (d.out.Complete()) {
        KT_ASSERT_FAILED();
        return Step::Failed;
    }
    // Both tables are indexed by opcode. Opcode 3 has an 8-bit count and a 4-bit index, so two
    // bytes can paint 255 pixels.
    static const int kCountBits[5] = {4, 4, 4, 8, 8};
    static const int kIndexBits[5] = {4, 8, 12, 4, 12};
    unsigned n, index;
    if (!d.in.Read(kCountBits[op], &n) || !d.in.Read(kIndexBits[op], &index)) {
        LogMessage("NPF: stream ends inside a run\n");
        return Step::Failed;
    }
    if (!d.PaletteHas(index)) {
        KT_ASSERT_FAILED();
        return Step::Failed;
    }
    // A count of 0 is accepted and paints nothing, though the check above refuses even that once
    // the image is full.
    if (!d.out.Fill(d.palette[index], int(n))) {
        LogMessage("NPF: run passes the last row\n");
        return Step::Failed;
    }
    return Step::Next;
}

// Opcodes 5..11: literal indices, each added to the base.
Step LiteralOp(NPFDecode& d, unsigned op)
{
    if (d.out.Complete()) {
        KT_ASSERT_FAILED();
        return Step::Failed;
    }
    // Opcodes 5 to 8 imply a count of 1 or 2 and spend no bits on it; 9 and 10 read 4 bits, 11
    // reads 8. Values are 4 bits wide for 5, 6 and 9, otherwise 8.
    unsigned n = 0;
    int valueBits = 8;
    bool counted = true;
    switch (op) {
    case 5: n = 1; valueBits = 4; break;
    case 6: n = 2; valueBits = 4; break;
    case 7: n = 1; break;
    case 8: n = 2; break;
    case 9: valueBits = 4; [[fallthrough]];
    case 10: counted = d.in.Read(4, &n) != 0; break;
    default: counted = d.in.Read(8, &n) != 0; break;
    }
    if (!counted) {
        LogMessage("NPF: stream ends inside a literal group\n");
        return Step::Failed;
    }
    for (unsigned i = 0; i < n; i++) {
        unsigned v;
        if (!d.in.Read(valueBits, &v)) {
            LogMessage("NPF: stream ends inside a literal group\n");
            return Step::Failed;
        }
        // With a 12-bit base and an 8-bit value the sum is at most 4095 + 255 = 4350, so a valid
        // base can still lead past the palette and each index is checked.
        unsigned index = (v + d.base) & 0xFFFF;
        if (!d.PaletteHas(index)) {
            KT_ASSERT_FAILED();
            return Step::Failed;
        }
        if (!d.out.Put(d.palette[index])) {
            LogMessage("NPF: literals pass the last row\n");
            return Step::Failed;
        }
    }
    return Step::Next;
}

// Opcodes 12..14: the base for later literals.
Step BaseOp(NPFDecode& d, unsigned op)
{
    // A base replaces the previous one and is not added to it. It is compared with the palette
    // only when a literal uses it, and it may also follow the last pixel.
    if (op == 12) {
        d.base = 0;
        return Step::Next;
    }
    if (!d.in.Read(op == 13 ? 8 : 12, &d.base)) {
        LogMessage("NPF: stream ends inside a base\n");
        return Step::Failed;
    }
    return Step::Next;
}

// Opcode 15 ends the image. One that ends before its last pixel is refused: the bitmap was
// made for every pixel the header names, and a stream of one end opcode would hold it for nothing.
Step EndOp(const NPFDecode& d)
{
    if (!d.out.Complete()) {
        LogMessage("NPF: stream ends after %d rows and %d pixels of %d rows\n", d.out.rowsDone, d.out.column,
                   d.out.height);
        return Step::Failed;
    }
    return Step::Done;
}

} // namespace

int DecodeNPF(uint32_t* pixels, int pitch, int rows, const NPFData& source)
{
    if (!pixels)
        return 0;
    NPFDecode d;
    if (!ReadHeader(source, pixels, pitch, rows, &d))
        return 0;
    // Each pass consumes at least one nibble, so the loop ends on any finite stream.
    for (;;) {
        unsigned op;
        if (!d.in.Read(4, &op)) {
            LogMessage("NPF: stream ends without the end opcode\n");
            return 0;
        }
        Step step = op <= 4 ? RunOp(d, op) : op <= 11 ? LiteralOp(d, op) : op <= 14 ? BaseOp(d, op) : EndOp(d);
        if (step != Step::Next)
            return step == Step::Done ? 1 : 0;
    }
}

namespace {

struct Run {
    uint32_t word;
    int count;
    int index;  // palette position once the palette is ordered
};

// Picks the shortest opcode that holds both numbers; count must be at most 255 and index at most
// 4095. Count 3 with index 40 takes opcode 1 and 16 bits, while count 20 with index 40 needs
// opcode 4 and 24 bits.
void WriteRun(CNibbleWriter& w, int count, int index)
{
    if (count <= 15 && index <= 15) {
        w.Write(4, 0); w.Write(4, unsigned(count)); w.Write(4, unsigned(index));
    } else if (count <= 15 && index <= 255) {
        w.Write(4, 1); w.Write(4, unsigned(count)); w.Write(8, unsigned(index));
    } else if (count <= 15) {
        w.Write(4, 2); w.Write(4, unsigned(count)); w.Write(12, unsigned(index));
    } else if (index <= 15) {
        w.Write(4, 3); w.Write(8, unsigned(count)); w.Write(4, unsigned(index));
    } else {
        w.Write(4, 4); w.Write(8, unsigned(count)); w.Write(12, unsigned(index));
    }
}

// Size in bits of the opcode that sets this base: 4 for the opcode, plus 0, 8 or 12 for the value.
int BaseCost(int base) { return base == 0 ? 4 : base <= 255 ? 12 : 16; }

}  // namespace

int EncodeNPF(const uint32_t* pixels, int width, int height, int step, int flags, NPFBuffer* out)
{
    if (!out)
        return 0;
    // Cleared first, so each later failure return leaves the caller with no block.
    out->data = nullptr;
    out->length = 0;
    if (!pixels || !PictureFits(PictureFormat::kNPF, width, height) || step < width)
        return 0;

    // 1. Runs of equal words, continuing across row ends, at most 255 pixels each.
    std::vector<Run> runs;
    runs.reserve(size_t(height) * 2);
    const size_t maxRuns = size_t(width) * size_t(height);
    for (int y = 0; y < height; y++) {
        const uint32_t* row = pixels + size_t(y) * size_t(step);
        for (int x = 0; x < width; x++) {
            uint32_t word = row[x];
            // Colours hidden behind zero alpha collapse to one word, which lengthens runs and
            // saves palette entries.
            if ((flags & 1) && (word >> 24) == 0)
                word = 0;
            // The cap matches the widest count field: 300 equal pixels become runs of 255 and 45.
            if (!runs.empty() && runs.back().word == word && runs.back().count < 255) {
                runs.back().count++;
            } else {
                if (runs.size() >= maxRuns) {
                    KT_ASSERT_FAILED();
                    return 0;
                }
                runs.push_back(Run{word, 1, 0});
            }
        }
    }

    // 2. Palette: distinct words ordered by the number of runs using them, most used first.
    std::vector<uint32_t> words(runs.size());
    for (size_t i = 0; i < runs.size(); i++)
        words[i] = runs[i].word;
    // Sorting brings equal words together, so the length of each group is the number of runs using
    // that word, not the number of pixels.
    std::sort(words.begin(), words.end());
    struct Entry {
        uint32_t word;
        int runs;
    };
    std::vector<Entry> table;
    for (size_t i = 0; i < words.size();) {
        size_t j = i;
        while (j < words.size() && words[j] == words[i])
            j++;
        table.push_back(Entry{words[i], int(j - i)});
        i = j;
    }
    if (table.size() > size_t(kMaxEncodedPalette)) {
        LogMessage("NPF: %d colours cannot be encoded\n", int(table.size()));
        return 0;
    }
    // A copy is reordered because table has to stay sorted by word for the binary searches below.
    std::vector<Entry> order = table;
    // Frequent colours get small indices, which fit the short fields. The stable sort keeps ties
    // in word order, so equal input gives equal output.
    std::stable_sort(order.begin(), order.end(),
                     [](const Entry& a, const Entry& b) { return a.runs > b.runs; });
    std::vector<int> position(table.size());  // by word value -> palette position
    for (size_t i = 0; i < order.size(); i++) {
        auto it = std::lower_bound(table.begin(), table.end(), order[i].word,
                                   [](const Entry& e, uint32_t w) { return e.word < w; });
        position[size_t(it - table.begin())] = int(i);
    }
    for (Run& r : runs) {
        auto it = std::lower_bound(table.begin(), table.end(), r.word,
                                   [](const Entry& e, uint32_t w) { return e.word < w; });
        if (it == table.end() || it->word != r.word) {
            KT_ASSERT_FAILED();
            return 0;
        }
        r.index = position[size_t(it - table.begin())];
    }

    // 4. The stream. Each run costs at most 4 bytes (a base change and an 8-bit literal).
    const int n = int(order.size());
    // The worst single pixel takes 16 bits for a base, 4 for an opcode and 8 for its value, 28 in
    // all. The 16 spare bytes leave room for the end opcode.
    std::vector<uint8_t> stream(runs.size() * 4 + 16);
    CNibbleWriter w(stream.data());
    int base = 0;
    const size_t count = runs.size();
    for (size_t i = 0; i < count;) {
        if (runs[i].count >= 2) {
            WriteRun(w, runs[i].count, runs[i].index);
            i++;
            continue;
        }
        // A literal group of following single pixels, while the cost per pixel does not rise.
        const int m = runs[i].index;
        // Estimated overhead in bits. An index below the base adds 12 for a base change, since
        // literal values cannot be negative.
        const int o = m >= base ? 8 : 20;
        int best = unsigned(m - base) <= 16u ? o : o + 4;
        int k = 1;
        int top = m;
        size_t j = i + 1;
        while (j < count && k < 255 && runs[j].count == 1) {
            int v = runs[j].index;
            // The first index stays the lowest of the group and all lie within 255 of it, so some
            // base lets each fit 8 bits.
            if (v < m || v > m + 255)
                break;
            int t = std::max(top, v);
            int wv = t - m <= 15 ? 4 : 8;
            // Average bits per pixel with this one added, rounded down. With base 0 and index 5,
            // best is 8; index 9 gives (2 * 4 + 8) / 2 = 8 and joins, then index 30 gives (3 * 8 +
            // 8) / 3 = 10 and ends the group.
            int cost = ((k + 1) * wv + o) / (k + 1);
            if (cost > best)
                break;
            best = cost;
            top = t;
            k++;
            j++;
        }

        // The base: a lower base lets more of the following literals use 4-bit values.
        int newBase = m;
        if (top - m <= 15) {
            // Looks at up to 64 runs past the group, lowering the base only while top still fits 4
            // bits. With m 20 and top 25, a later index 12 is taken because 25 - 12 = 13.
            for (size_t a = j; a < count && a < j + 64; a++) {
                int v = runs[a].index;
                if (runs[a].count == 1 && v < newBase && top - v < 16)
                    newBase = v;
            }
        }
        // Here the change is forced: a value would be negative or exceed 8 bits.
        bool change = m < base || top - base > 255;
        if (!change && top - base > 15) {
            int wOld = top - base <= 255 ? 8 : 12;
            int spread = top - newBase;
            int wNew = spread < 16 ? 4 : spread < 256 ? 8 : 12;
            // Otherwise it must pay for itself. From base 0 to 20 with top 25, four pixels cost 4
            // * 4 + 12 = 28 bits against 32, so it changes; three cost 24 against 24, so it does
            // not.
            change = k * wNew + BaseCost(newBase) < k * wOld;
        }
        if (change) {
            base = newBase;
            if (base == 0) {
                w.Write(4, 12);
            } else if (base <= 255) {
                w.Write(4, 13); w.Write(8, unsigned(base));
            } else {
                w.Write(4, 14); w.Write(12, unsigned(base));
            }
        }

        // Measured after any base change. Counts from 16 up need opcode 11, which has 8-bit values
        // only.
        const bool wide = k >= 16 || top - base > 15;
        if (k >= 16) {
            w.Write(4, 11); w.Write(8, unsigned(k));
        } else if (k == 1) {
            w.Write(4, wide ? 7 : 5);
        } else if (k == 2) {
            w.Write(4, wide ? 8 : 6);
        } else {
            w.Write(4, wide ? 10 : 9); w.Write(4, unsigned(k));
        }
        // The group is exactly the k runs from i to j - 1, and base is now no higher than any of
        // their indices.
        for (size_t a = i; a < j; a++)
            w.Write(wide ? 8 : 4, unsigned(runs[a].index - base));
        i = j;
    }
    // 5. The end opcode; a pending high nibble shares its byte with it.
    w.Write(4, 15);
    w.Flush();

    // 3 and 6. Header, palette and stream in one exactly sized block.
    const int streamLength = w.Length();
    // Read after Flush, so the length includes the final half byte.
    const int total = 8 + 4 * n + streamLength;
    uint8_t* block = new uint8_t[size_t(total)];
    PutLE16(block, uint16_t(width));
    PutLE16(block + 2, uint16_t(height));
    PutLE16(block + 4, 1);
    PutLE16(block + 6, uint16_t(n));
    for (int i = 0; i < n; i++)
        PutLE32(block + 8 + 4 * i, order[size_t(i)].word);
    std::memcpy(block + 8 + 4 * n, stream.data(), size_t(streamLength));
    // Handed over only once the block is filled; from here the caller owns it.
    out->data = block;
    out->length = total;
    return 1;
}

// The relayed media stream's framing: controller messages back to back on one TCP stream.
#pragma once

#include <cstdint>
#include <memory>

enum class RelayCut {
    Incomplete,  // not yet all there
    Message,     // the front message is whole
    Bad,         // its length cannot fit the buffer: the stream cannot resynchronise
};

struct RelayFront {
    RelayCut cut = RelayCut::Incomplete;
    int whole = 0;        // header and payload, for a whole message
    int32_t claimed = 0;  // the payload length the header gave
};

// The received bytes of a stream and the steps that cut messages off their front. A message
// is cut once more than its 8-byte header is buffered and all of it is there.
class CRelayBuffer {
public:
    static constexpr int kHeaderSize = 8;

    // Room is allocated on first use; false when it cannot be.
    bool Reserve(int capacity);
    uint8_t* Space() { return m_bytes.get() + m_count; }
    int Room() const { return m_capacity - m_count; }
    void Added(int n) { m_count += n; }
    int Count() const { return m_count; }
    const uint8_t* Front() const { return m_bytes.get(); }

    RelayFront Cut() const;
    // Moves the bytes after the front message to the front.
    void Drop(int whole);
    void Clear() { m_count = 0; }

private:
    std::unique_ptr<uint8_t[]> m_bytes;
    int m_capacity = 0;
    int m_count = 0;
};

enum class RelayData {
    NotData,   // another message: passed over
    Data,      // a data message with its bytes
    BadCount,  // a data message whose count passes its payload
};

// A data message (id dataMsgId): int32 count, then that many bytes. msg is one whole message.
RelayData ReadRelayData(const uint8_t* msg, int whole, int dataMsgId, const uint8_t** data, int32_t* count);

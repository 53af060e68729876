/*
 * Runs a small TCP server on a background thread and lets other threads watch and steer it. Run
 * accepts one link at a time and hands it to Serve, which cuts the byte stream into messages,
 * records each one, passes it to Handle for the built-in replies and then to the configured answer
 * function. Other threads read the record through m_lock and wait on m_cond, while everything sent
 * goes through SendAll under m_sendLock. Where both locks are held, m_lock is taken first; keep
 * that order, or two threads can block each other. Start comes before anything that needs a link,
 * and Stop joins the thread before closing its descriptors.
 */
#include "TestController.h"

#include <arpa/inet.h>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const char kPrimer[] = "CONNECTSERVERHOST\r\n\r\n";
// The 17 letters plus two CR LF pairs, without the terminating zero that sizeof would count.
const size_t kPrimerLength = 21;
// Counts the 8-byte header too, so a payload may hold at most 999992 bytes.
const uint32_t kMaxMessage = 1000000;

// Little-endian. The top byte is widened to unsigned before the shift, because shifting a byte of
// 0x80 or more by 24 would overflow a signed int.
int32_t GetI32(const uint8_t* p) { return static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24); }
int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(p[0] | p[1] << 8); }

// Also used on the wake pipe, where shutdown merely fails. Setting fd to -1 makes a second call
// harmless.
void CloseFd(int& fd)
{
    if (fd >= 0) {
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }
    fd = -1;
}

} // namespace

int32_t TestCtlReader::I32()
{
    // pos stays where it is on failure, and bad is never cleared here, so a caller can read a run
    // of fields and test bad once at the end.
    if (pos + 4 > d.size()) {
        bad = true;
        return 0;
    }
    int32_t v = GetI32(&d[pos]);
    pos += 4;
    return v;
}

bool TestCtlReader::Bytes(uint8_t* out, size_t n)
{
    if (pos + n > d.size()) {
        bad = true;
        return false;
    }
    memcpy(out, &d[pos], n);
    pos += n;
    return true;
}

// Reads a length word, then that many bytes, then padding to a multiple of 4. A length word of
// 0x80000006 means 6 bytes holding three 16-bit units, followed by 2 bytes of padding.
TestCtlReader::Text TestCtlReader::Str()
{
    Text t;
    uint32_t word = static_cast<uint32_t>(I32());
    if (bad)
        return t;
    uint32_t n = word & 0x7fffffff;
    // Rounds up to a multiple of 4: 5 gives 8, and 8 stays 8.
    size_t padded = (n + 3) & ~static_cast<size_t>(3);
    if (pos + n > d.size()) {
        bad = true;
        return t;
    }
    t.isWide = (word & 0x80000000u) != 0;
    if (t.isWide) {
        // n counts bytes, not units, so an odd last byte is left out.
        for (uint32_t i = 0; i + 1 < n; i += 2)
            t.wide.push_back(static_cast<char16_t>(d[pos + i] | d[pos + i + 1] << 8));
        // Keeps the low 8 bits of each unit, so narrow is exact only for characters up to 0xFF.
        for (char16_t c : t.wide)
            t.narrow.push_back(static_cast<char>(c));
    } else {
        t.narrow.assign(reinterpret_cast<const char*>(&d[pos]), n);
        for (char c : t.narrow)
            t.wide.push_back(static_cast<unsigned char>(c));
    }
    // The last string of a payload may come without its padding; pos then stops at the end instead
    // of passing it.
    pos = std::min(d.size(), pos + padded);
    return t;
}

CTestController::CTestController() {}

CTestController::~CTestController() { Stop(); }

void CTestController::PutInt32(std::vector<uint8_t>& out, int32_t v)
{
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++)
        out.push_back(static_cast<uint8_t>(u >> (8 * i)));
}

void CTestController::PutString(std::vector<uint8_t>& out, const std::string& text)
{
    PutInt32(out, static_cast<int32_t>(text.size()));
    // A text of 5 bytes takes 12 on the wire: 4 of length, 5 of text and 3 zeros. The outer % 4 in
    // the padding sum turns 4 into 0 when the length is already a multiple of 4.
    out.insert(out.end(), text.begin(), text.end());
    // The padding follows the text's own length, as the viewer reads it, wherever it starts.
    out.insert(out.end(), (4 - text.size() % 4) % 4, 0);
}

// The header is sink id (2 bytes), message id (2 bytes) and payload length (4 bytes), all
// little-endian; the length leaves out the header. Message 28 to sink 0 without payload is 00 00
// 1C 00 00 00 00 00. Only the low 16 bits of each id are written.
std::vector<uint8_t> CTestController::Build(int sinkId, int msgId, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>(sinkId));
    out.push_back(static_cast<uint8_t>(sinkId >> 8));
    out.push_back(static_cast<uint8_t>(msgId));
    out.push_back(static_cast<uint8_t>(msgId >> 8));
    PutInt32(out, static_cast<int32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// Encrypts the challenge as one AES block under the password. Handle compares the result with the
// 16 bytes the login carried.
bool CTestController::ExpectedResponse(const std::string& password, const std::string& challenge, uint8_t out[16])
{
    if (password.size() > 32)
        return false;
    // A password shorter than the key is filled up with zeros. Up to 16 bytes select AES-128,
    // which uses the first half of this buffer; 17 to 32 select AES-256.
    uint8_t key[32] = {};
    memcpy(key, password.data(), password.size());
    uint8_t block[16] = {};
    // Exactly one block is encrypted: a longer challenge counts with its first 16 bytes, a shorter
    // one is filled with zeros.
    memcpy(block, challenge.data(), std::min<size_t>(16, challenge.size()));
    const EVP_CIPHER* cipher = password.size() <= 16 ? EVP_aes_128_ecb() : EVP_aes_256_ecb();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // With padding off, 16 bytes in give 16 bytes out at once, so no final call is needed and out
    // cannot overrun.
    int len = 0, ok = ctx && EVP_EncryptInit_ex(ctx, cipher, nullptr, key, nullptr) &&
                     EVP_CIPHER_CTX_set_padding(ctx, 0) && EVP_EncryptUpdate(ctx, out, &len, block, 16) &&
                     len == 16;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

// Appends to out and keeps each message's header, so that the entries can be sent as they are.
// When a later message is malformed, those before it are already in out.
bool CTestController::LoadMessages(const std::string& path, std::vector<std::vector<uint8_t>>* out)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    size_t pos = 0;
    while (pos < data.size()) {
        if (data.size() - pos < 8)
            return false;
        uint32_t len = static_cast<uint32_t>(GetI32(&data[pos + 4]));
        // The length is read as unsigned, so a negative one fails as too large. Comparing it with
        // the bytes left also keeps the copy below inside data.
        if (len > kMaxMessage - 8 || data.size() - pos - 8 < len)
            return false;
        out->emplace_back(data.begin() + pos, data.begin() + pos + 8 + len);
        pos += 8 + len;
    }
    return true;
}

bool CTestController::SaveMessages(const std::string& path, const std::vector<TestCtlMessage>& messages)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = true;
    for (const TestCtlMessage& m : messages) {
        std::vector<uint8_t> wire = Build(m.sinkId, m.msgId, m.payload);
        ok = ok && fwrite(wire.data(), 1, wire.size(), f) == wire.size();
    }
    // fclose runs first, so the file is closed even after a failed write. Its result counts
    // because buffered bytes may only reach the file at that point.
    return fclose(f) == 0 && ok;
}

// Ends an earlier run first, so m_options and the descriptors change while no controller thread
// uses them. Received messages and counters stay from the earlier run.
int CTestController::Start(const Options& options, int port, uint32_t address)
{
    Stop();
    m_options = options;
    m_stop = false;
    m_reading = true;
    m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return -1;
    int on = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // The accepted link takes its buffer from the listener.
    if (options.receiveBuffer > 0)
        setsockopt(m_listen, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof(options.receiveBuffer));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    m_address = address ? address : htonl(INADDR_LOOPBACK);
    a.sin_addr.s_addr = m_address;
    a.sin_port = htons(static_cast<uint16_t>(port));
    // With port 0 the system picks the port, and getsockname writes it back into a. The pipe comes
    // last in the chain, so a failure leaves only the listener to close.
    socklen_t len = sizeof(a);
    if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(m_listen, 4) != 0 ||
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        CloseFd(m_listen);
        return -1;
    }
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
    return m_port;
}

// Can be called repeatedly or without a Start. The join waits for a send in progress;
// ShutdownClient can end one beforehand.
void CTestController::Stop()
{
    if (m_thread.joinable()) {
        m_stop = true;
        char c = 1;
        // Nobody reads this byte, so the pipe stays readable and wakes the poll in Serve as well
        // as the one in Run.
        if (write(m_wake[1], &c, 1) < 0) {
        }
        m_thread.join();
    }
    // Closed only after the join, since the thread polls these descriptors until it ends.
    CloseFd(m_listen);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

sockaddr_in CTestController::GetAddress() const
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // m_address is already in network order, while m_port is kept in host order and needs
    // converting.
    a.sin_addr.s_addr = m_address;
    a.sin_port = htons(static_cast<uint16_t>(m_port));
    return a;
}

// Serves links one after another: a second viewer waits in the listen queue until Serve returns
// for the first.
void CTestController::Run()
{
    while (!m_stop) {
        pollfd p[2] = {{m_listen, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno != EINTR)
            break;
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        int client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        m_connections++;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_client = client;
        }
        m_cond.notify_all();
        Serve(client);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Waits for a send in progress to finish before the descriptor is closed below.
            // DropClient may already have cleared m_client.
            std::lock_guard<std::mutex> send(m_sendLock);
            if (m_client == client)
                m_client = -1;
        }
        CloseFd(client);
        m_cond.notify_all();
    }
}

// Owns one link until it ends, is dropped or Stop wakes the pipe. Each turn works out how long to
// wait, polls, sends a due ping, reads once and handles every complete message. Replies, played
// messages and pings all go out from this thread, so a blocked send holds up the reading too.
void CTestController::Serve(int client)
{
    using Steady = std::chrono::steady_clock;
    std::vector<uint8_t> in;
    bool primerDone = !m_options.checkPrimer;
    uint8_t buf[65536];
    m_sessionStarted = false;
    Steady::time_point nextPing;
    bool pinging = false;
    // What a rate-limited controller may read now: a fifth of a second's worth at most.
    double allowance = 0;
    Steady::time_point refilled = Steady::now();
    while (!m_stop) {
        if (m_sessionStarted && m_options.pingMs > 0 && !pinging) {
            pinging = true;
            nextPing = Steady::now() + std::chrono::milliseconds(m_options.pingMs);
        }
        int waitMs = -1;
        if (pinging) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(nextPing - Steady::now()).count();
            // A ping that is overdue gives 0, because a negative timeout would make poll wait
            // forever.
            waitMs = static_cast<int>(std::max<long long>(0, left));
        }
        // A controller that stopped reading waits on its wake pipe alone, and looks again
        // every 20 ms whether it reads again.
        bool reading = m_reading;
        if (!reading)
            waitMs = waitMs < 0 ? 20 : std::min(waitMs, 20);
        const double rate = double(m_options.readRate);
        if (reading && rate > 0) {
            const Steady::time_point now = Steady::now();
            // At a readRate of 1000 the allowance grows by one byte per millisecond and stops at
            // 200, so a long pause earns no larger burst.
            allowance = std::min(rate / 5, allowance + rate * std::chrono::duration<double>(now - refilled).count());
            refilled = now;
            if (allowance < 1) {
                reading = false;
                // Time until one whole byte may be read. The added 1 rounds up, so the wait is
                // never 0: at 1000 bytes per second and an empty allowance it is 2 ms.
                const int untilByte = int((1 - allowance) * 1000 / rate) + 1;
                waitMs = waitMs < 0 ? untilByte : std::min(waitMs, untilByte);
            }
        }
        // poll ignores an entry whose descriptor is -1, so the link stays open and unread.
        pollfd p[2] = {{reading ? client : -1, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int ready = poll(p, 2, waitMs);
        if (ready < 0 && errno != EINTR)
            return;
        if (p[1].revents)
            return;
        if (pinging && Steady::now() >= nextPing) {
            SendPing(client);
            // Counts from the planned time, not from now, so the interval does not drift. Pings
            // missed during a long send follow one after another.
            nextPing += std::chrono::milliseconds(m_options.pingMs);
        }
        // A hangup or error goes on to recv, which reports the end and lets Serve return.
        if (ready <= 0 || !(p[0].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_client != client)
                return; // dropped by the test
        }
        size_t most = sizeof(buf);
        if (rate > 0)
            most = std::max<size_t>(1, std::min(most, size_t(allowance)));
        ssize_t got = recv(client, buf, most, 0);
        if (got <= 0)
            return;
        allowance -= double(got);
        in.insert(in.end(), buf, buf + got);
        if (!primerDone) {
            // TCP may deliver the primer in pieces. Bytes that arrive behind it stay in the buffer
            // as the start of the first message.
            if (in.size() < kPrimerLength)
                continue;
            if (memcmp(in.data(), kPrimer, kPrimerLength) != 0)
                return; // not a viewer: close
            m_primerOk = true;
            primerDone = true;
            in.erase(in.begin(), in.begin() + kPrimerLength);
        }
        size_t pos = 0;
        // One read may hold several messages or part of one. With a length of 4 a message takes 12
        // bytes; if only 10 are there, the loop stops and they wait for the next read.
        while (in.size() - pos >= 8) {
            uint32_t len = static_cast<uint32_t>(GetI32(&in[pos + 4]));
            if (len > kMaxMessage - 8)
                return;
            if (in.size() - pos - 8 < len)
                break;
            TestCtlMessage m;
            // Ids are signed 16-bit: 40000 on the wire becomes -25536 here, and Build writes the
            // same two bytes back.
            m.sinkId = GetI16(&in[pos]);
            m.msgId = GetI16(&in[pos + 2]);
            m.payload.assign(in.begin() + pos + 8, in.begin() + pos + 8 + len);
            pos += 8 + len;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                // Recorded before it is handled, so WaitForMessage can return before the reply has
                // gone out.
                m_received.push_back(m);
            }
            m_cond.notify_all();
            Handle(client, m);
            if (m_options.answer)
                for (const std::vector<uint8_t>& reply : m_options.answer(m))
                    if (!SendAll(client, reply.data(), reply.size()))
                        return;
        }
        in.erase(in.begin(), in.begin() + pos);
    }
}

// Reads the fields in wire order without checking each one: once bad is set, Str returns empty
// texts, and parsed tells at the end whether everything was there.
void CTestController::ParseLogin(const TestCtlMessage& m, TestCtlLogin* out)
{
    TestCtlReader r(m.payload);
    out->version = r.I32();
    out->clientCode = r.I32();
    out->product = r.Str().narrow;
    out->responseLength = r.I32();
    // response holds exactly 16 bytes, so another length is not copied and makes the login count
    // as not parsed.
    if (out->responseLength == 16)
        r.Bytes(out->response, 16);
    else
        r.bad = true;
    out->loginValue = r.I32();
    out->uuid = r.Str().narrow;
    out->uuid2 = r.Str().narrow;
    out->osVersion = r.Str().narrow;
    const TestCtlReader::Text machine = r.Str();
    out->machineName = machine.wide;
    out->machineNameWide = machine.isWide;
    out->parsed = !r.bad;
}

// Sends the built-in reply for the ids it knows and ignores the rest. Failed sends are not
// reported from here; a broken link ends Serve at its next read.
void CTestController::Handle(int client, const TestCtlMessage& m)
{
    std::vector<uint8_t> reply;
    switch (m.msgId) {
    case 14:
        if (!m_options.answerChallenge)
            return;
        PutString(reply, m_options.challenge);
        // Build's temporary vector lives until SendAll returns. The size is the 8-byte header plus
        // the payload.
        SendAll(client, Build(m.sinkId, 15, reply).data(), 8 + reply.size());
        return;
    case 27: {
        TestCtlLogin login;
        ParseLogin(m, &login);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Stored before the checks, so GetLogin also shows a login that was rejected,
            // malformed or left unanswered.
            m_login = login;
        }
        if (!m_options.answerLogin)
            return;
        uint8_t expected[16];
        // The order matters: expected is filled only when ExpectedResponse succeeds, and only then
        // compared.
        bool ok = login.parsed && ExpectedResponse(m_options.password, m_options.challenge, expected) &&
                  memcmp(expected, login.response, 16) == 0;
        std::vector<uint8_t> none;
        SendAll(client, Build(m.sinkId, ok ? 28 : m_options.rejectId, none).data(), 8);
        if (ok) {
            m_loginAccepted = true;
            m_cond.notify_all();
            // playAfterId 0 plays here and 20000 plays after the session start below; any other
            // value plays nothing.
            if (m_options.playAfterId == 0)
                Play(client);
        }
        return;
    }
    case 8120:
        if (!m_options.answerVersion)
            return;
        PutString(reply, m_options.versionText);
        PutInt32(reply, 0);
        PutInt32(reply, m_options.versionMajor);
        PutInt32(reply, m_options.versionMinor);
        PutInt32(reply, m_options.versionBuild);
        PutInt32(reply, 0);
        SendAll(client, Build(0, 8121, reply).data(), 8 + reply.size());
        return;
    case 8058:
        // Two numbers the viewer skips, then the system name.
        PutInt32(reply, 0);
        PutInt32(reply, 0);
        PutString(reply, m_options.systemName);
        SendAll(client, Build(m.sinkId, 8059, reply).data(), 8 + reply.size());
        return;
    case 20000:
        PutInt32(reply, m_options.sessionId);
        SendAll(client, Build(m.sinkId, 20001, reply).data(), 8 + reply.size());
        // Serve starts the ping timer when it sees this on its next turn, which is after Play has
        // returned.
        m_sessionStarted = true;
        if (m_options.playAfterId == 20000)
            Play(client);
        return;
    default:
        return;
    }
}

// Joins the messages into one stream and sends it in chunks that need not match message borders.
// With 100 bytes, dropAfterBytes 50 and playChunk 20, it sends 20, 20 and 10 bytes, then drops the
// link.
void CTestController::Play(int client)
{
    std::vector<uint8_t> all;
    for (const std::vector<uint8_t>& m : m_options.play)
        all.insert(all.end(), m.begin(), m.end());
    if (all.empty())
        return;
    size_t limit = m_options.dropAfterBytes ? std::min(all.size(), m_options.dropAfterBytes) : all.size();
    // Never 0, since all is not empty here, so the loop always advances.
    size_t chunk = m_options.playChunk ? m_options.playChunk : limit;
    for (size_t pos = 0; pos < limit && !m_stop; pos += chunk) {
        if (!SendAll(client, all.data() + pos, std::min(chunk, limit - pos)))
            return;
        if (m_options.playChunkPauseMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.playChunkPauseMs));
    }
    if (m_options.dropAfterBytes)
        DropClient();
}

void CTestController::SendPing(int client)
{
    // Set at the first ping of the process and shared by all controllers in it, so the times count
    // from there.
    static const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> ping;
    // The count rises only after a successful send, so numbers start at 1 and a failed ping's
    // number is used again. They run on across links.
    PutInt32(ping, m_pingsSent.load() + 1);
    PutInt32(ping, static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - start)
                                            .count()));
    if (SendAll(client, Build(0, 20155, ping).data(), 8 + ping.size()))
        m_pingsSent++;
}

bool CTestController::SendAll(int client, const void* data, size_t length)
{
    // Held until the whole buffer is out, so that buffers from two threads do not mix. send may
    // take only part of the data and blocks while the viewer does not read.
    std::lock_guard<std::mutex> lock(m_sendLock);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a write to a closed link into an error; otherwise SIGPIPE would by
        // default end the process.
        ssize_t n = send(client, p, length, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the descriptor and releases m_lock before sending, so a blocked send does not stop other
// threads from reading the record.
bool CTestController::SendRaw(const void* data, size_t length)
{
    int client;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        client = m_client;
    }
    return client >= 0 && SendAll(client, data, length);
}

bool CTestController::SendMessage(int sinkId, int msgId, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> wire = Build(sinkId, msgId, payload);
    return SendRaw(wire.data(), wire.size());
}

// Waits for a send in progress, then cuts both directions. Clearing m_client makes later SendRaw
// calls return false and tells Serve to leave without reading what is still buffered.
void CTestController::DropClient()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::lock_guard<std::mutex> send(m_sendLock);
    if (m_client >= 0)
        shutdown(m_client, SHUT_RDWR); // Serve sees the end and closes it
    m_client = -1;
}

// Takes hold at Serve's next turn; a poll already waiting on the link may still lead to one read.
// Start switches reading on again.
void CTestController::StopReading() { m_reading = false; }

void CTestController::ResumeReading() { m_reading = true; }

// Takes m_lock alone, because the blocked send it should end holds m_sendLock. m_client stays set
// until Run clears it.
void CTestController::ShutdownClient()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_client >= 0)
        shutdown(m_client, SHUT_RDWR);
}

// Waits for the buffer being sent to finish. The link stays current, but later sends on it fail.
void CTestController::CloseSending()
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::lock_guard<std::mutex> send(m_sendLock);
    if (m_client >= 0)
        shutdown(m_client, SHUT_WR);
}

std::vector<TestCtlMessage> CTestController::Received()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_received;
}

int CTestController::CountReceived(int msgId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    int n = 0;
    for (const TestCtlMessage& m : m_received)
        n += m.msgId == msgId;
    return n;
}

// Looks through the whole record, so a message that came before the call counts at once. To wait
// for a second one with the same id, use WaitForReceived.
bool CTestController::WaitForMessage(int msgId, int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (const TestCtlMessage& m : m_received)
            if (m.msgId == msgId)
                return true;
        return false;
    });
}

bool CTestController::WaitForReceived(const std::function<bool(const std::vector<TestCtlMessage>&)>& done,
                                      int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // done runs with m_lock held, so it must not call Received, CountReceived, SendRaw or anything
    // else here that takes that lock.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return done(m_received); });
}

bool CTestController::WaitForLogin(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_loginAccepted.load(); });
}

bool CTestController::WaitForClient(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // True as soon as the link is accepted, before its primer has been checked.
    return m_cond.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_client >= 0; });
}

TestCtlLogin CTestController::GetLogin()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_login;
}

/*
 * Sends a request through the shared server and blocks until its reply comes, which must carry the
 * request's message id plus one. Send registers the object as a sink, OnMessage stores a clone of
 * the reply and clears m_waiting, and Wait looks at that flag under the receive lock until a
 * reply, a lost connection or the timeout ends it. The typed helpers pack integers and an optional
 * text into a request and read the first field of the reply. A process-wide cache with its own
 * mutex can answer a repeated question without sending it.
 */
#include "link/KTQuery.h"

#include "foundation/Clock.h"
#include "foundation/Debug.h"
#include "foundation/KTString.h"
#include "foundation/KTTime.h"
#include "link/KTMSG.h"

#include <list>
#include <mutex>

CKTQuery::CKTQuery()
    : m_timeoutMs(30000), m_ownsReply(0), m_waiting(0), m_pQuestion(nullptr), m_pReply(nullptr),
      m_expectedId(0), m_sent(0), m_cache(0)
{
}

CKTQuery::~CKTQuery()
{
    if (CKTServer* server = GetKTServer())
        server->RemoveSink(this);
    DropReply();
    delete m_pQuestion;
}

// Once the cache has taken the reply, m_ownsReply is 0 and only the pointer is forgotten.
// Otherwise a reply handed out earlier dies here.
void CKTQuery::DropReply()
{
    if (m_ownsReply)
        delete m_pReply;
    m_pReply = nullptr;
    m_ownsReply = 0;
}

int CKTQuery::Query(CKTMSG** out, CKTMSG* request)
{
    {
        CKTServer* server = GetKTServer();
        if (server)
            server->LockReceive();
        DropReply();
        if (server)
            server->UnlockReceive();
    }
    if (!Send(request))
        return 0;
    return Wait(out);
}

int CKTQuery::Send(CKTMSG* request)
{
    CKTServer* server = GetKTServer();
    if (!server || !request || !server->IsConnected())
        return 0;
    m_sent = 0;
    if (m_cache && CQACache::Exists()) {
        if (CQACache* hit = CQACache::Find(request)) {
            server->LockReceive();
            DropReply();
            // A copy: the entry may expire while the caller still reads the reply.
            m_pReply = hit->m_pAnswer->Clone();
            m_ownsReply = m_pReply != nullptr;
            m_waiting.store(0);
            server->UnlockReceive();
            // A request with id 200 expects 201. The cast matches the 16-bit id that a message
            // holds.
            m_expectedId = static_cast<int16_t>(request->GetMsgId() + 1);
            m_sent = 1;
            return 1;
        }
        if (m_pQuestion)
            KT_ASSERT_FAILED();
        delete m_pQuestion;
        m_pQuestion = request->Clone();
    }
    server->AddSink(this);
    // Set before the request goes out, because OnMessage clears it when the reply arrives.
    m_waiting.store(1);
    request->SetSinkId(GetSinkId());
    if (!server->Send(request)) {
        server->RemoveSink(this);
        m_waiting.store(0);
        return 0;
    }
    m_expectedId = static_cast<int16_t>(request->GetMsgId() + 1);
    m_sent = 1;
    return 1;
}

int CKTQuery::Wait(CKTMSG** out)
{
    if (!m_sent)
        return 0;
    CKTServer* server = GetKTServer();
    if (!server)
        return 0;

    // Runs with the receive lock held and a reply present. Rewinding lets the caller read from the
    // first field. When the cache takes question and reply, the ownership marks are cleared so
    // that neither is deleted twice, and the reply then lives as long as its cache entry.
    auto handOut = [&]() {
        m_pReply->Rewind();
        if (out)
            *out = m_pReply;
        if (m_cache && CQACache::Exists() && m_pQuestion && m_ownsReply) {
            if (out) {
                CQACache::Store(m_pQuestion, m_pReply); // the cache owns both from here
                m_ownsReply = 0;
                m_pQuestion = nullptr;
            }
        }
    };

    server->LockReceive();
    // The reply is already here, from the cache or from a quick answer, so no waiting is needed. A
    // wrong id fails at once.
    if (m_pReply && !m_waiting.load()) {
        int ok = m_pReply->GetMsgId() == static_cast<int>(m_expectedId);
        if (ok)
            handOut();
        server->UnlockReceive();
        return ok;
    }
    server->UnlockReceive();

    uint32_t start = GetTickMs();
    m_waiting.store(1);
    for (;;) {
        // A timeout of 0 or below gives up on the first pass, though a reply found above has still
        // been returned.
        if (ElapsedMs(start) >= static_cast<uint32_t>(m_timeoutMs < 0 ? 0 : m_timeoutMs)) {
            m_waiting.store(0);
            server->RemoveSink(this);
            return 0;
        }
        server->LockReceive();
        if (m_waiting.load()) {
            server->WaitFor(GetSinkId(), 50);
            // Read under the lock and acted on after its release; a lost connection ends the wait
            // without running out the timeout.
            int up = server->IsConnected();
            server->UnlockReceive();
            if (!up) {
                server->RemoveSink(this);
                m_waiting.store(0);
                return 0;
            }
            continue;
        }
        server->RemoveSink(this);
        // A cleared flag says only that a message came. With another id the result is 0 and *out
        // is left untouched.
        int ok = m_pReply && m_pReply->GetMsgId() == static_cast<int>(m_expectedId);
        if (ok)
            handOut();
        server->UnlockReceive();
        m_waiting.store(0);
        return ok;
    }
}

// Takes one message per request: the sink is removed afterwards, and broadcasts are ignored so
// that they cannot end a wait. The reply is cloned to give it a cursor of its own, and it must be
// in place before m_waiting is cleared, since Wait takes the cleared flag as its sign to read it.
void CKTQuery::OnMessage(const CKTMSG* msg)
{
    if (!msg || msg->GetSinkId() == CKTServer::kBroadcastSinkId)
        return;
    if (!m_sent)
        KT_ASSERT_FAILED();
    DropReply();
    m_pReply = msg->Clone();
    m_ownsReply = m_pReply != nullptr;
    m_waiting.store(0);
    if (CKTServer* server = GetKTServer())
        server->RemoveSink(this);
}

// ---- typed helpers

int CKTQuery::QueryArgs(CKTMSG** out, int id, int n, const int* args, const CKTString* text)
{
    // Sink id 0 is a placeholder that CKTQuery::Send replaces. The integers go first and the text
    // last, so two integers take 8 bytes before the string.
    CKTMSG request(0, id, 0);
    for (int i = 0; i < n; i++)
        request.AddInt32(args[i]);
    if (text)
        request.AddString(*text);
    CKTMSG* reply = nullptr;
    int ok = Query(&reply, &request);
    if (out)
        *out = ok ? reply : nullptr;
    return ok;
}

int CKTQuery::QueryIntArgs(int* out, int id, int n, const int* args, const CKTString* text)
{
    if (!out) {
        KT_ASSERT_FAILED();
        return 0;
    }
    CKTMSG* reply = nullptr;
    if (!QueryArgs(&reply, id, n, args, text) || !reply)
        return 0;
    // Read into a local first, so *out keeps its old value on failure.
    int32_t v = 0;
    if (!reply->ReadInt32(&v))
        return 0;
    *out = v;
    return 1;
}

int CKTQuery::QueryStringArgs(CKTString* out, int id, int n, const int* args)
{
    if (!out) {
        KT_ASSERT_FAILED();
        return 0;
    }
    CKTMSG* reply = nullptr;
    if (!QueryArgs(&reply, id, n, args, nullptr) || !reply)
        return 0;
    return reply->ReadString(*out) ? 1 : 0;
}

int CKTQuery::QueryMessage(CKTMSG** out, int id, int a) { int v[] = {a}; return QueryArgs(out, id, 1, v, nullptr); }
int CKTQuery::QueryMessage(CKTMSG** out, int id, int a, int b) { int v[] = {a, b}; return QueryArgs(out, id, 2, v, nullptr); }
int CKTQuery::QueryMessage(CKTMSG** out, int id, int a, int b, const CKTString& t) { int v[] = {a, b}; return QueryArgs(out, id, 2, v, &t); }
// With a null out the reply's contents are dropped, and the result tells only whether the expected
// reply came.
int CKTQuery::Request(int id) { return QueryArgs(nullptr, id, 0, nullptr, nullptr); }
int CKTQuery::Request(int id, const CKTString& t) { return QueryArgs(nullptr, id, 0, nullptr, &t); }
int CKTQuery::Request(int id, int a) { int v[] = {a}; return QueryArgs(nullptr, id, 1, v, nullptr); }
int CKTQuery::Request(int id, int a, int b) { int v[] = {a, b}; return QueryArgs(nullptr, id, 2, v, nullptr); }
int CKTQuery::QueryInt(int* out, int id) { return QueryIntArgs(out, id, 0, nullptr, nullptr); }
int CKTQuery::QueryInt(int* out, int id, int a) { int v[] = {a}; return QueryIntArgs(out, id, 1, v, nullptr); }
int CKTQuery::QueryInt(int* out, int id, int a, int b) { int v[] = {a, b}; return QueryIntArgs(out, id, 2, v, nullptr); }
int CKTQuery::QueryInt(int* out, int id, int a, int b, int c) { int v[] = {a, b, c}; return QueryIntArgs(out, id, 3, v, nullptr); }
int CKTQuery::QueryInt(int* out, int id, int a, int b, int c, int d) { int v[] = {a, b, c, d}; return QueryIntArgs(out, id, 4, v, nullptr); }
int CKTQuery::QueryInt(int* out, int id, const CKTString& t) { return QueryIntArgs(out, id, 0, nullptr, &t); }
int CKTQuery::QueryInt(int* out, int id, int a, const CKTString& t) { int v[] = {a}; return QueryIntArgs(out, id, 1, v, &t); }
int CKTQuery::QueryInt(int* out, int id, int a, int b, const CKTString& t) { int v[] = {a, b}; return QueryIntArgs(out, id, 2, v, &t); }
int CKTQuery::QueryString(CKTString* out, int id) { return QueryStringArgs(out, id, 0, nullptr); }
int CKTQuery::QueryString(CKTString* out, int id, int a) { int v[] = {a}; return QueryStringArgs(out, id, 1, v); }
int CKTQuery::QueryString(CKTString* out, int id, int a, int b) { int v[] = {a, b}; return QueryStringArgs(out, id, 2, v); }
int CKTQuery::QueryString(CKTString* out, int id, int a, int b, int c) { int v[] = {a, b, c}; return QueryStringArgs(out, id, 3, v); }

// ---- CQACache

namespace {

std::mutex g_cacheLock;
std::list<CQACache*>* g_pCache = nullptr;
std::atomic<CClock*> g_cacheClock{nullptr};

uint32_t CacheNow()
{
    CClock* clock = g_cacheClock.load();
    return (clock ? *clock : CurrentClock()).NowMs();
}

// 3600000 ms is one hour.
const uint32_t kCacheAgeMs = 3600000;
const size_t kCacheEntries = 100;

} // namespace

CQACache::CQACache(CKTMSG* question, CKTMSG* answer) : m_pQuestion(question), m_pAnswer(answer), m_time(CacheNow()) {}

CQACache::~CQACache()
{
    delete m_pQuestion;
    delete m_pAnswer;
}

void CQACache::SetClock(CClock* clock) { g_cacheClock.store(clock); }

void CQACache::CreateCache()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (g_pCache) {
        KT_ASSERT_FAILED();
        return;
    }
    g_pCache = new std::list<CQACache*>();
}

void CQACache::DestroyCache()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_pCache)
        return;
    for (CQACache* e : *g_pCache)
        delete e;
    delete g_pCache;
    g_pCache = nullptr;
}

// The answer can be outdated once the lock is released, so Find and Store test the pointer again
// themselves.
int CQACache::Exists()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    return g_pCache != nullptr;
}

void CQACache::Clear()
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_pCache)
        return;
    for (CQACache* e : *g_pCache)
        delete e;
    g_pCache->clear();
}

// The entry returned still belongs to the cache, so the caller must clone what it wants to keep.
// Age is tested only here, on a match; an expired entry is removed and counts as not found.
CQACache* CQACache::Find(const CKTMSG* question)
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_pCache || !question)
        return nullptr;
    for (auto it = g_pCache->begin(); it != g_pCache->end(); ++it) {
        CQACache* e = *it;
        if (!e->m_pQuestion->Equals(*question))
            continue;
        if (CacheNow() - e->m_time <= kCacheAgeMs)
            return e;
        delete e;
        g_pCache->erase(it);
        return nullptr;
    }
    return nullptr;
}

// Takes ownership of both messages in either case, and deletes them when there is no cache.
void CQACache::Store(CKTMSG* question, CKTMSG* answer)
{
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (!g_pCache) {
        delete question;
        delete answer;
        return;
    }
    // Trims from the oldest end before adding: at 101 entries one goes, and the new one makes 101
    // again.
    while (g_pCache->size() > kCacheEntries) {
        delete g_pCache->front();
        g_pCache->pop_front();
    }
    g_pCache->push_back(new CQACache(question, answer));
}

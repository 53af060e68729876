// Synchronous request and reply over the controller link: the query registers as a sink,
// stamps its sink id into the request and reads the link until the reply (id + 1) comes.
#pragma once

#include "link/KTServer.h"

#include <atomic>
#include <cstdint>

class CClock;
class CKTMSG;
class CKTString;

class CKTQuery : public CSocketSink {
public:
    CKTQuery();
    ~CKTQuery() override;

    CKTQuery(const CKTQuery&) = delete;
    CKTQuery& operator=(const CKTQuery&) = delete;

    void SetTimeout(int ms) { m_timeoutMs = ms; }
    int GetTimeout() const { return m_timeoutMs; }
    // Turns the reply cache on for this query (the cache must exist).
    void SetCache(int on) { m_cache = on; }

    // Nonzero when the reply came; it stays owned by the query until its next request.
    int Query(CKTMSG** out, CKTMSG* request);
    int Send(CKTMSG* request);
    int Wait(CKTMSG** out);
    void OnMessage(const CKTMSG* msg) override;

    CKTMSG* GetReply() { return m_pReply; }

    int QueryMessage(CKTMSG** out, int id, int a);
    int QueryMessage(CKTMSG** out, int id, int a, int b);
    int QueryMessage(CKTMSG** out, int id, int a, int b, const CKTString& text);
    int Request(int id);
    int Request(int id, const CKTString& text);
    int Request(int id, int a);
    int Request(int id, int a, int b);
    int QueryInt(int* out, int id);
    int QueryInt(int* out, int id, int a);
    int QueryInt(int* out, int id, int a, int b);
    int QueryInt(int* out, int id, int a, int b, int c);
    int QueryInt(int* out, int id, int a, int b, int c, int d);
    int QueryInt(int* out, int id, const CKTString& text);
    int QueryInt(int* out, int id, int a, const CKTString& text);
    int QueryInt(int* out, int id, int a, int b, const CKTString& text);
    int QueryString(CKTString* out, int id);
    int QueryString(CKTString* out, int id, int a);
    int QueryString(CKTString* out, int id, int a, int b);
    int QueryString(CKTString* out, int id, int a, int b, int c);

protected:
    int QueryArgs(CKTMSG** out, int id, int n, const int* args, const CKTString* text);
    int QueryIntArgs(int* out, int id, int n, const int* args, const CKTString* text);
    int QueryStringArgs(CKTString* out, int id, int n, const int* args);
    void DropReply();

    int m_timeoutMs;
    int m_ownsReply;
    std::atomic<int> m_waiting;
    CKTMSG* m_pQuestion;
    CKTMSG* m_pReply;
    int16_t m_expectedId;
    int m_sent;
    int m_cache;
};

// A process-wide cache of answers to identical questions, one hour long; off unless created.
class CQACache {
public:
    CQACache(CKTMSG* question, CKTMSG* answer);
    virtual ~CQACache();

    static void CreateCache();
    static void DestroyCache();
    static void Clear();
    static CQACache* Find(const CKTMSG* question);
    static void Store(CKTMSG* question, CKTMSG* answer);
    static int Exists();
    // The clock the cache ages its entries by; null follows the process's current clock.
    static void SetClock(CClock* clock);

    CKTMSG* m_pQuestion;
    CKTMSG* m_pAnswer;
    uint32_t m_time;
};

// The session's route table: one row per controller message id, registered by the owner that
// handles it when the main window is built. A row carries the handler and the rules the
// intake and the dispatch apply around it, so that a message's whole treatment is found in
// one place.
#pragma once

#include <functional>
#include <vector>

class CKTMSG;
class CKTMSGReader;

// The lock the dispatch holds around a handler.
enum class RouteLock : unsigned char {
    kNone,          // the handler takes what it needs itself (for example the search only)
    kDraw,          // the main window's draw lock
    kDrawThenTree,  // the draw lock, then the tree lock
};

struct Route {
    int id = 0;
    // Who handles the id ("surface tree", "fonts", ...): for trace lines and the table's tests.
    const char* owner = "";
    // Reads the message from its rewound cursor. Empty: the id is known but nothing handles it.
    std::function<void(CKTMSGReader*)> handler;
    RouteLock lock = RouteLock::kNone;
    // Queued messages of this id whose first int32 (the first record's surface id) equals the
    // new message's are dropped by the intake before the new one is queued or dispatched.
    bool purgeQueued = false;
    // Sent by the intake for each purged message, carrying that int32 (0: nothing).
    int purgeReply = 0;
};

class CRouteTable {
public:
    // Adds a row; a second row for an id is refused (false, the first stays). In debug builds
    // it ends the program, so that a clash shows the moment the window is built.
    bool Add(Route row);
    bool Add(int id, const char* owner, std::function<void(CKTMSGReader*)> handler, RouteLock lock = RouteLock::kNone);

    // The row of an id, or null.
    const Route* Find(int id) const;
    const std::vector<Route>& Rows() const { return m_rows; }

private:
    std::vector<Route> m_rows;  // sorted by id
};

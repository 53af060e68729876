// The status adapter hands texts to the shell's delegate as UTF-8.
#include "foundation/KTString.h"
#include "link/StatusSink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Stands in as the shell's delegate: its address goes into CStatusSink and comes back to each
// bridge as the opaque pointer d.
struct Seen {
    std::vector<std::string> status;
    std::vector<std::string> asked;
};

TEST(StatusSink, ForwardsToTheShellBridges)
{
    Seen seen;
    ShellBridges b{};
    b.setStatusString = [](void* d, const char* t) { static_cast<Seen*>(d)->status.push_back(t); };
    b.askUser = [](void* d, const char* t) {
        static_cast<Seen*>(d)->asked.push_back(t);
        // Answers 0 so that a bridged reply differs from the 1 that Ask gives without a delegate.
        return 0;
    };
    SetShellBridges(b);

    CStatusSink sink(&seen);
    sink.OnStatus(CKTString("Login OK"));
    sink.OnStatus(CKTString(L"Caf\u00e9 \u20ac \U0001F600"));
    sink.OnStatus(CKTString("\xe9t\xe9")); // 8-bit text: one code per byte
    EXPECT_EQ(std::vector<std::string>({"Login OK", "Caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\xa9t\xc3\xa9"}),
              seen.status);
    EXPECT_EQ(0, sink.Ask(CKTString("Continue?")));
    EXPECT_EQ(std::vector<std::string>({"Continue?"}), seen.asked);
    EXPECT_EQ(1, sink.Confirm());
    sink.OnProgress(CKTString("x"), 1, 2); // no detail bridge: nothing happens

    // With a null delegate the bridges stay uncalled even though they are set: Ask gives 1 and the
    // status count stays at 3.
    CStatusSink none(nullptr);
    none.OnStatus(CKTString("ignored"));
    EXPECT_EQ(1, none.Ask(CKTString("?")));
    EXPECT_EQ(3u, seen.status.size());

    // The bridges are shared by the process and outlive the test, so they are cleared before seen
    // goes away.
    SetShellBridges(ShellBridges{});
    EXPECT_EQ(1, ShellAskUser(&seen, "default answer"));
}

TEST(StatusSink, Utf8IsCutWholeAtTheBufferEnd)
{
    // Two letters, a three-byte euro and the terminating zero fill the six bytes exactly.
    char out[6];
    ToUtf8(CKTString(L"ab\u20ac\u20ac"), out, sizeof(out)); // 2 + 3 fit, the second euro does not
    EXPECT_STREQ("ab\xe2\x82\xac", out);
}

} // namespace

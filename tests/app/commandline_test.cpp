/*
 * Feeds literal argument lists to ParseViewerCommand and checks the action, error text, address
 * and port that come back. One test walks a table of accepted and refused forms, another looks for
 * key words in the usage text, and the last parses the desktop entry's Exec line as different
 * launches would deliver it. The parsing tests share one helper that builds a C-style argv, so
 * they list only what follows the program name.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The argv entries point into args, so they are valid only until this function returns.
ViewerCommand Parse(std::vector<std::string> args)
{
    std::vector<const char*> argv{"ovix-viewer"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // The closing null is in the vector but not in the count: one argument gives a size of 3 and
    // an argc of 2.
    return ParseViewerCommand(static_cast<int>(argv.size()) - 1, argv.data());
}

TEST(CommandLine, ActionsAndAddresses)
{
    struct Case {
        std::vector<std::string> args;
        ViewerCommand::Action action;
        const char* address; // dotted quad when a target is expected
        int port;
    } cases[] = {
        {{}, ViewerCommand::kRun, nullptr, 0},
        {{"127.0.0.1:2198"}, ViewerCommand::kRun, "127.0.0.1", 2198},
        {{"localhost:1"}, ViewerCommand::kRun, "127.0.0.1", 1},
        {{"10.1.2.3:65535"}, ViewerCommand::kRun, "10.1.2.3", 65535},
        {{"--version"}, ViewerCommand::kVersion, nullptr, 0},
        {{"127.0.0.1:2198", "--version"}, ViewerCommand::kVersion, nullptr, 0},
        {{"-h"}, ViewerCommand::kHelp, nullptr, 0},
        {{"--help", "--bogus"}, ViewerCommand::kHelp, nullptr, 0},
        // Qt's options pass, with their values.
        {{"-platform", "xcb", "127.0.0.1:80"}, ViewerCommand::kRun, "127.0.0.1", 80},
        {{"--style", "fusion"}, ViewerCommand::kRun, nullptr, 0},
        {{"-reverse"}, ViewerCommand::kRun, nullptr, 0},
        // Everything else is refused.
        {{"--bogus"}, ViewerCommand::kBad, nullptr, 0},
        {{"-x"}, ViewerCommand::kBad, nullptr, 0},
        {{"-platform"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1:"}, ViewerCommand::kBad, nullptr, 0},
        {{":2198"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1:0"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1:65536"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1:+80"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1:80x"}, ViewerCommand::kBad, nullptr, 0},
        {{"example.org:80"}, ViewerCommand::kBad, nullptr, 0}, // no name lookups
        {{"::1:80"}, ViewerCommand::kBad, nullptr, 0},
        {{"127.0.0.1:1", "127.0.0.1:2"}, ViewerCommand::kBad, nullptr, 0},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        ViewerCommand r = Parse(c.args);
        EXPECT_EQ(c.action, r.action);
        // Checked in both directions: a refusal must carry an error text, and any other action
        // must leave it empty.
        EXPECT_EQ(r.action == ViewerCommand::kBad, !r.error.empty());
        if (c.action != ViewerCommand::kRun)
            continue;
        EXPECT_EQ(c.address != nullptr, r.haveTarget);
        // A target missing from the result was already reported by the check above, so its address
        // and port are not compared as well.
        if (c.address && r.haveTarget) {
            char text[INET_ADDRSTRLEN] = {};
            // inet_ntop reads the address in network byte order, while the port is compared as a
            // plain number.
            inet_ntop(AF_INET, &r.address, text, sizeof(text));
            EXPECT_STREQ(c.address, text);
            EXPECT_EQ(c.port, r.port);
        }
    }
}

TEST(CommandLine, UsageNamesWhatIsAccepted)
{
    std::string usage = ViewerUsage();
    for (const char* word : {"HOST:PORT", "localhost", "--version", "--help"})
        EXPECT_NE(std::string::npos, usage.find(word)) << word;
    EXPECT_EQ('\n', usage.back());
}

// A launcher hands the entry's command line over with its field codes expanded: %u and %f become
// the one URL or file it was given (or nothing), %U and %F every one of them.
TEST(CommandLine, TheDesktopEntrysCommandIsAcceptedHoweverItIsLaunched)
{
    std::ifstream in(OVIX_DESKTOP_ENTRY);
    ASSERT_TRUE(in) << OVIX_DESKTOP_ENTRY;
    std::string line, exec;
    // rfind with position 0 matches only at the start of the line. If several lines match, the
    // last one wins.
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    std::istringstream words(exec);
    std::string program;
    words >> program;
    EXPECT_EQ("ovix-viewer", program);
    std::vector<std::string> codes;
    for (std::string w; words >> w;)
        codes.push_back(w);

    const std::vector<std::vector<std::string>> launches = {
        {}, {"ovix://127.0.0.1:2198"}, {"file:///tmp/a.txt", "file:///tmp/b.txt"}, {"/tmp/a.txt"}};
    for (const std::vector<std::string>& given : launches) {
        std::vector<std::string> args;
        for (const std::string& w : codes) {
            // A single-item code takes only the first of two files, and with nothing given it adds
            // no argument at all, not an empty one.
            if (w == "%u" || w == "%f") {
                if (!given.empty())
                    args.push_back(given[0]);
            } else if (w == "%U" || w == "%F") {
                args.insert(args.end(), given.begin(), given.end());
            } else {
                // Also stops on a code inside a longer word, such as --open=%u, since only whole
                // words are expanded above.
                ASSERT_EQ(std::string::npos, w.find('%')) << "field code the test does not expand: " << w;
                args.push_back(w);
            }
        }
        SCOPED_TRACE(given.empty() ? "nothing given" : given[0]);
        // The second parse runs only when the check fails, to supply the error text.
        EXPECT_EQ(ViewerCommand::kRun, Parse(args).action) << Parse(args).error;
    }
}

} // namespace

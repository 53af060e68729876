// Runs the project's RTSP test server (tools/rtsp-test-server) for one test: on loopback, on a
// free port, its output in a scratch file; stopped with SIGTERM when the object goes.
#pragma once

#include "foundation/DirList.h"
#include "media/Spawn.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <initializer_list>
#include <vector>

// Launches the script in a child process and learns about it through its log. The constructor
// blocks until the log shows the READY line with the address, the child exits or a minute passes.
// It reports no failure itself, so a test checks Ready() before it uses Url(). Later queries read
// the whole file anew and see what the child has written so far. The destructor body ends the
// child before the scratch folder, a member, is removed.
class RtspTestServer {
public:
    static std::string Script() { return std::string(OVIX_TEST_DATA) + "/../../tools/rtsp-test-server/rtsp-test-server"; }

    explicit RtspTestServer(std::vector<std::string> options)
    {
        std::vector<std::string> args = {"/usr/bin/python3", Script(), "--port", "0", "--seconds", "300", "--log"};
        args.insert(args.end(), options.begin(), options.end());
        m_logPath = m_dir.File("server.log");
        m_pid = SpawnWithOutput(args, m_logPath);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (m_pid > 0 && std::chrono::steady_clock::now() < until) {
            const std::string log = Log();
            const size_t at = log.find("READY rtsp://");
            // The log may be read while this line is half written, so the address counts only once
            // its newline is there; otherwise the port could be cut short.
            if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
                m_url = log.substr(at + 6, log.find('\n', at) - at - 6);
                break;
            }
            int status;
            // An early exit ends the wait at once. The child is reaped here, so its id is given
            // up: StopProcess does nothing for -1 and cannot signal another process that got the
            // same number.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~RtspTestServer() { StopProcess(m_pid, 20); }
    RtspTestServer(const RtspTestServer&) = delete;
    RtspTestServer& operator=(const RtspTestServer&) = delete;

    bool Ready() const { return !m_url.empty(); }
    // rtsp://127.0.0.1:PORT
    const std::string& Url() const { return m_url; }
    std::string Log() const
    {
        std::ifstream f(m_logPath);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Log lines that contain every one of the parts.
    std::vector<std::string> LogLines(std::initializer_list<std::string> parts) const
    {
        std::vector<std::string> out;
        std::istringstream in(Log());
        std::string line;
        while (std::getline(in, line)) {
            bool all = true;
            for (const std::string& p : parts)
                all = all && line.find(p) != std::string::npos;
            if (all)
                out.push_back(line);
        }
        return out;
    }
    // Waits (bounded) for a log line with every part.
    bool WaitForLog(std::initializer_list<std::string> parts, int seconds) const
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (!LogLines(parts).empty())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    // A scratch folder for the server's output, removed afterwards.
    struct Scratch {
        std::string path;
        Scratch()
        {
            const char* base = std::getenv("TMPDIR");
            std::string t = std::string(base && *base ? base : "/tmp") + "/ovix-rtsp-test-XXXXXX";
            // mkdtemp fills in the X's in place, hence the writable string. If it fails, path
            // stays empty and the destructor removes nothing.
            if (mkdtemp(&t[0]))
                path = t;
        }
        ~Scratch()
        {
            if (!path.empty())
                RemoveTree(path.c_str());
        }
        std::string File(const char* name) const { return path + "/" + name; }
    } m_dir;
    std::string m_logPath;
    pid_t m_pid = -1;
    std::string m_url;
};

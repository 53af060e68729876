// Helpers of the tests that run a program of the build as a child process: its scratch home,
// its start after the fork, and its output read on a thread of its own.
#pragma once

#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

// Polls done every pollMs until it holds (true) or ms have passed (false).
template <class F>
bool WaitUntil(F done, int ms, int pollMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// A fresh directory under /tmp for a child's home and temporary files, removed with the object.
class ChildHome {
public:
    // prefix names the directory: /tmp/<prefix>-XXXXXX.
    explicit ChildHome(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (mkdtemp(buf.data()))
            m_path = buf.data();
    }
    ChildHome(const ChildHome&) = delete;
    ChildHome& operator=(const ChildHome&) = delete;
    ~ChildHome()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const char* c_str() const { return m_path.c_str(); }

private:
    std::string m_path;
};

// In the forked child: becomes path with the arguments lead then args; exits 127 if it cannot.
[[noreturn]] inline void ExecChild(const char* path, const std::vector<const char*>& lead,
                                   const std::vector<std::string>& args)
{
    // As a terminal's shell starts a program: every signal at its default and none blocked.
    // A test runner may ignore SIGINT, say, and an ignored signal stays ignored across exec, so
    // a Ctrl+C sent by a test would reach nothing (and a shell cannot trap a signal ignored on
    // entry).
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; s++)
        signal(s, SIG_DFL); // fails harmlessly for SIGKILL, SIGSTOP and the reserved ones
    std::vector<char*> argv;
    for (const char* a : lead)
        argv.push_back(const_cast<char*>(a));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(path, argv.data());
    _exit(127);
}

// The output of a child process, read from its pipe on a thread of its own so that the child
// never blocks on a full pipe while the test waits for it.

class ChildOutput {
public:
    ChildOutput() = default;
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;
    ~ChildOutput() { Close(); }

    // Takes the read end of the pipe and reads it until every writer has closed it.
    void Start(int fd)
    {
        m_fd = fd;
        m_reader = std::thread([this] {
            char buf[4096];
            ssize_t n;
            while ((n = read(m_fd, buf, sizeof(buf))) > 0) {
                std::lock_guard<std::mutex> l(m_lock);
                m_text.append(buf, static_cast<size_t>(n));
            }
            m_eof = true;
        });
    }
    // Waits for the reader (the writers must be gone), then closes the pipe.
    void Close()
    {
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_text;
    }
    bool Contains(const std::string& text)
    {
        std::lock_guard<std::mutex> l(m_lock);
        return m_text.find(text) != std::string::npos;
    }
    // True once the pipe has reached its end.
    bool Ended() const { return m_eof.load(); }

private:
    int m_fd = -1;
    std::atomic<bool> m_eof{false};
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_text;
};

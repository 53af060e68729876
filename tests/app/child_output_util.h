// The output of a child process, read from its pipe on a thread of its own so that the child
// never blocks on a full pipe while the test waits for it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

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

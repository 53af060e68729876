#pragma once

// Abstract transport of the HTTP client and the HTTP/2 frame writer.
class CHTTPConnection {
public:
    virtual ~CHTTPConnection() {}
    // 1 when all length bytes went out, else 0.
    virtual int Send(const void* data, int length) = 0;
    // Bytes read (0 when the peer closed), -1 on time-out, -2 on error or no socket.
    virtual int Receive(void* buffer, int size, int ms) = 0;
    virtual int ReceiveSome(void* buffer, int size, int ms) = 0;
    virtual int GetSocket() const = 0;
};

// A TCP socket it owns and closes.
class CHTTPConnectionTCP : public CHTTPConnection {
public:
    explicit CHTTPConnectionTCP(int socket = -1) : m_socket(socket) {}
    ~CHTTPConnectionTCP() override;
    CHTTPConnectionTCP(const CHTTPConnectionTCP&) = delete;
    CHTTPConnectionTCP& operator=(const CHTTPConnectionTCP&) = delete;

    int Send(const void* data, int length) override;
    int Receive(void* buffer, int size, int ms) override;
    int ReceiveSome(void* buffer, int size, int ms) override { return Receive(buffer, size, ms); }
    int GetSocket() const override { return m_socket; }
    void Close();

private:
    int m_socket;
};

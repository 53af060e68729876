// Socket waits, socket set-up and closing, IPv4 address packing and the socket pair
// that wakes a thread blocked in a socket wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <netinet/in.h>

struct hostent;
class CKTString;

// ---- waits (ms is a time-out in milliseconds; a socket of -1 is never ready) --------

// 1 when sock is readable (data, end of stream or a pending error) within ms, else 0.
int WaitReadable(int sock, unsigned ms);
// 1 when sock is writable within ms, else 0.
int WaitWritable(int sock, unsigned ms);
// The readable socket (a tested first), or -1 on time-out or error. A -1 is left out.
int WaitReadableEither(int a, int b, unsigned ms);
// readSock when readable, else writeSock when writable, else -1.
int WaitReadWrite(int readSock, int writeSock, unsigned ms);
int IsReadableNow(int sock);
int IsWritableNow(int sock);

// ---- set-up and closing ---------------------------------------------------------------

// Shuts the receive direction down, then closes. The one way sockets are closed.
int CloseSocket(int sock);
int SetNonBlocking(int fd);
int SetBlocking(int fd);
// Non-blocking connect in 50 ms steps until connected, ms passed, or *cancel non-zero.
// The socket stays non-blocking. 1 when connected.
int ConnectCancellable(int sock, const sockaddr_in* address, const int* cancel, unsigned ms);
int SetReceiveTimeout(int sock, int ms);
int SetNoDelay(int sock, int on);
int SetKeepAlive(int sock);
int SetReuseAddress(int sock);
int ReceiveFrom(int sock, void* buf, int size, sockaddr_in* from);
int ReceiveFromExact(int sock, void* buf, int size, sockaddr_in* from);
// send() that never raises SIGPIPE.
long SendNoSignal(int sock, const void* data, unsigned long len);

// ---- IPv4 addresses: 32-bit values in network order, a.b.c.d = a | b<<8 | c<<16 | d<<24 --

void SetSockAddrIPv4(uint32_t ip, sockaddr_in* addr);
void SetSockAddrIPv4Parts(int a, int b, int c, int d, sockaddr_in* addr);
void SetInAddr(in_addr* field, uint32_t ip);
uint32_t GetSockAddrIPv4(const sockaddr_in* addr);
void MakeSockAddrIPv4(sockaddr_in* addr, int a, int b, int c, int d, int port);
void SplitSockAddrIPv4(const sockaddr_in* addr, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d, uint16_t* port);
void MakeIPv4(uint32_t* out, int a, int b, int c, int d);
void SplitIPv4(const sockaddr_in* addr, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d);
void CopySockAddrIPv4(sockaddr_in* dst, const sockaddr_in* src);
void GetSockAddrIPv4Into(uint32_t* out, const sockaddr_in* src);
void SetSockAddrFromPointer(const uint32_t* ip, sockaddr_in* dst);
// 1 when the entry held an IPv4 address.
int SetSockAddrFromHostEntry(sockaddr_in* dst, const hostent* entry);

struct InterfaceInfo {
    int32_t found;
    uint32_t netmask;
    uint32_t address;
    uint8_t hardware[6];
    int32_t broadcastRunning;
};

// Bytes 5, 4, 3, 2 of a hardware address as bits 0-7 .. 24-31; a byte of 0 or 255 in
// output position k becomes k + 1.
uint32_t PackHardwareAddress(const uint8_t* hw);
void CopyHardwareAddress(const InterfaceInfo* info, uint8_t* out);

// ---- text parsing ----------------------------------------------------------------------

// Parses "a.b.c.d" (or "a.b.c.d:port" when port is non-null), starting right after the
// first occurrence of key when key is non-empty. Parts above 255, ports above 65535 and
// non-digits are refused. The text is only read. 1 on success.
int ParseDottedQuad(const char* text, const char* key, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d,
                    int* port);
int ParseDottedQuad(const char* text, const CKTString& key, uint8_t* a, uint8_t* b, uint8_t* c, uint8_t* d,
                    int* port);
// 1 when the text has at least three "." and each of the first three follows a digit
// (the text becomes 8-bit in place).
int IsDottedQuad(CKTString& text);
// Decimal value of the text (which becomes 8-bit in place); 0 when it is no number.
int ParseInt(CKTString& text);
// Wide "%d.%d.%d.%d", lowest byte first.
void FormatIPv4(CKTString* out, uint32_t ip);
void FormatSockAddrIPv4(CKTString* out, const sockaddr_in* addr);
// "a.b.c.d[:port]" (port 80 when absent) into ip and port; 0 for fewer than four parts,
// a part above 255 or an address of 0.
int ParseAddressPort(const char* text, uint32_t* ip, uint16_t* port);
// Dotted parts of a text of at most 16 characters; 0 when a part is above 255.
uint32_t ParseIPv4(const char* text);
// The first len (at most 24) characters as hexadecimal; more than 24 gives 0.
unsigned long ParseHex(const char* text, int len);
unsigned long ParseHexWide(const wchar_t* text, int count);
uint16_t ParseDecimal16(const char* text, int len);
uint16_t ParseDecimal16Wide(const wchar_t* text, int len);
int TestBit(uint32_t value, int bit);
void SetBit(uint8_t* byte, int bit, int on);

// One line of interface text, as a chained list.
struct InterfaceTextLine {
    char text[1024];
    InterfaceTextLine* next;
};
// Reads address, mask, hardware address and flags of the named interface; 1 when found.
int ParseInterfaceText(InterfaceInfo* info, const InterfaceTextLine* lines, const char* name);

// ---- socket pair ------------------------------------------------------------------------

// Two connected stream sockets: a stopping thread signals, the waiting thread has the
// read end in its socket wait. A local socket pair, so nothing else can connect to it.
class CSockPair {
public:
    CSockPair();
    virtual ~CSockPair();

    // One zero byte on the write end, once; later calls send nothing. 0 without write end.
    int Signal();
    // One zero byte on the read end, flag untouched. 0 without read end.
    int SignalReverse();
    // 1 when not signalled; else clears the flag and drains; 0 when nothing to read.
    int Clear();
    // 1 at once when signalled; else WaitReadable on the read end.
    int Wait(int ms);

    int IsSignalled() const;

    int m_read = -1;   // add this to the read wait
    int m_write = -1;

private:
    CSockPair(const CSockPair&) = delete;
    CSockPair& operator=(const CSockPair&) = delete;
    std::atomic<int> m_signalled{0};
};

#ifndef HEADER_QUINTARA_NET_DEVICE_TESTS_HTTPWIRE
#define HEADER_QUINTARA_NET_DEVICE_TESTS_HTTPWIRE

// Test support for the device HTTP server: raw request bytes over a toolkit socket, the
// bytes that came back, and a reading of them as HTTP responses.

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>

#include <ctype.h>
#include <stdint.h>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace Quintara {
namespace Test {

struct WireResult
{
    bool iConnected = false;
    bool iReset = false;     // the connection failed rather than closed
    std::string iBytes;
};

// Sends aParts one after the other (aGapMs apart), then reads until the server closes.
// Stops sending at the first failed write. aSent counts the parts that went.
inline WireResult ExchangeParts(Env& aEnv, uint32_t aAddress, uint32_t aPort, const std::vector<std::string>& aParts,
                                uint32_t aGapMs = 0, uint32_t* aSent = nullptr, uint32_t aReadTimeoutMs = 10000)
{
    WireResult result;
    SocketTcpClient socket;
    socket.Open(aEnv);
    try {
        socket.Connect(Endpoint(aPort, aAddress), 2000);
    }
    catch (NetworkError&) {
        socket.Close();
        return result;
    }
    catch (NetworkTimeout&) {
        socket.Close();
        return result;
    }
    result.iConnected = true;
    socket.SetRecvTimeout(aReadTimeoutMs);
    uint32_t sent = 0;
    try {
        for (const std::string& part : aParts) {
            if (sent > 0 && aGapMs > 0) {
                Thread::Sleep(aGapMs);
            }
            socket.Write(Brn(reinterpret_cast<const uint8_t*>(part.data()), (uint32_t)part.size()));
            sent++;
        }
    }
    catch (WriterError&) {
    }
    if (aSent != nullptr) {
        *aSent = sent;
    }
    // Bounded: every receive waits at most the read time-out, and a peer that closes ends it.
    for (uint32_t i = 0; i < 100000; i++) {
        Bws<4096> buf;
        try {
            socket.Receive(buf);
        }
        catch (NetworkError&) {
            result.iReset = true;
            break;
        }
        if (buf.Bytes() == 0) {
            break;
        }
        result.iBytes.append(reinterpret_cast<const char*>(buf.Ptr()), buf.Bytes());
    }
    socket.Close();
    return result;
}

inline WireResult Exchange(Env& aEnv, uint32_t aAddress, uint32_t aPort, const std::string& aRequest)
{
    return ExchangeParts(aEnv, aAddress, aPort, std::vector<std::string>{aRequest});
}

// One response as read from the wire.
struct HttpReply
{
    bool iValid = false;
    std::string iStatusLine;
    uint32_t iStatus = 0;
    std::vector<std::pair<std::string, std::string>> iHeaders;
    std::string iBody;

    static bool SameName(const std::string& aA, const std::string& aB)
    {
        if (aA.size() != aB.size()) {
            return false;
        }
        for (size_t i = 0; i < aA.size(); i++) {
            if (tolower((unsigned char)aA[i]) != tolower((unsigned char)aB[i])) {
                return false;
            }
        }
        return true;
    }
    uint32_t Count(const std::string& aName) const
    {
        uint32_t count = 0;
        for (const auto& header : iHeaders) {
            if (SameName(header.first, aName)) {
                count++;
            }
        }
        return count;
    }
    bool Has(const std::string& aName) const { return Count(aName) > 0; }
    std::string Header(const std::string& aName) const
    {
        for (const auto& header : iHeaders) {
            if (SameName(header.first, aName)) {
                return header.second;
            }
        }
        return std::string();
    }
};

// Reads one response head from aBytes at aOffset; the body is the rest. A 1xx interim
// response is returned on its own with an empty body, aOffset moved past it.
inline HttpReply ParseHead(const std::string& aBytes, size_t& aOffset)
{
    HttpReply reply;
    const size_t end = aBytes.find("\r\n\r\n", aOffset);
    if (end == std::string::npos) {
        return reply;
    }
    std::string head = aBytes.substr(aOffset, end - aOffset);
    aOffset = end + 4;
    size_t lineEnd = head.find("\r\n");
    reply.iStatusLine = head.substr(0, lineEnd);
    if (reply.iStatusLine.compare(0, 9, "HTTP/1.1 ") != 0 || reply.iStatusLine.size() < 12) {
        return reply;
    }
    reply.iStatus = (uint32_t)std::stoul(reply.iStatusLine.substr(9, 3));
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            return reply;
        }
        size_t valueStart = colon + 1;
        while (valueStart < line.size() && line[valueStart] == ' ') {
            valueStart++;
        }
        reply.iHeaders.emplace_back(line.substr(0, colon), line.substr(valueStart));
    }
    reply.iValid = true;
    return reply;
}

// Every response in the bytes: interim ones first, the final one with the rest as body.
inline std::vector<HttpReply> ParseReplies(const std::string& aBytes)
{
    std::vector<HttpReply> replies;
    size_t offset = 0;
    for (int i = 0; i < 4; i++) {
        HttpReply reply = ParseHead(aBytes, offset);
        if (!reply.iValid) {
            replies.push_back(reply);
            break;
        }
        if (reply.iStatus >= 200) {
            reply.iBody = aBytes.substr(offset);
            replies.push_back(reply);
            break;
        }
        replies.push_back(reply);
    }
    return replies;
}

inline HttpReply ParseReply(const std::string& aBytes)
{
    std::vector<HttpReply> replies = ParseReplies(aBytes);
    return replies.empty() ? HttpReply() : replies.back();
}

// The chunked body decoded; false when the framing is wrong or incomplete.
inline bool Dechunk(const std::string& aBody, std::string& aOut)
{
    aOut.clear();
    size_t pos = 0;
    for (;;) {
        const size_t lineEnd = aBody.find("\r\n", pos);
        if (lineEnd == std::string::npos) {
            return false;
        }
        const std::string size = aBody.substr(pos, lineEnd - pos);
        if (size.empty()) {
            return false;
        }
        const size_t bytes = std::stoul(size, nullptr, 16);
        pos = lineEnd + 2;
        if (bytes == 0) {
            return aBody.substr(pos) == "\r\n";
        }
        if (pos + bytes + 2 > aBody.size() || aBody.compare(pos + bytes, 2, "\r\n") != 0) {
            return false;
        }
        aOut += aBody.substr(pos, bytes);
        pos += bytes + 2;
    }
}

// Polls aCondition every 20 ms for up to aTimeoutMs.
template <class Fn>
bool WaitFor(Fn aCondition, uint32_t aTimeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
    while (!aCondition()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        Thread::Sleep(20);
    }
    return true;
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_TESTS_HTTPWIRE

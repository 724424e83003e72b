/*
 * Plays a scripted HTTP peer on one background thread, which accepts a connection, reads the
 * request, sends the reply pieces, optionally holds the connection open, closes it and only then
 * accepts the next. The test's thread sets the script and reads the recorded requests under iLock,
 * while iStop and the connection count are atomics. Socket waits are cut into short polls so that
 * the destructor's stop flag is soon noticed. The served count rises after the close and wakes
 * WaitForServed.
 */
#include <Quintara/Net/ControlPoint/Upnp/Tests/FakeSoapDevice.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

using namespace Quintara::Test;

// The longest single poll, and so roughly how long a blocked step takes to notice iStop.
static const uint32_t kPollMs = 50;

// Any failure leaves iListener at -1 and starts no thread, which the owner sees through Ok().
FakeSoapDevice::FakeSoapDevice(uint16_t aPort, uint32_t aAddress)
    : iListener(-1)
    , iPort(0)
    , iStop(false)
    , iConnections(0)
    , iHoldMs(0)
    , iServed(0)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return;
    }
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(aAddress);
    addr.sin_port = htons(aPort);
    const int on = 1;
    (void)::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    socklen_t len = sizeof(addr);
    // getsockname writes the bound address back into addr, so for port 0 iPort becomes the port
    // the system picked.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(s, 64) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(s);
        return;
    }
    iListener = s;
    iPort = ntohs(addr.sin_port);
    // Started last, because Run reads iListener without a lock.
    iThread = std::thread([this] { Run(); });
}

// The listener is closed only after the join; closed earlier, its descriptor number could be
// reused while Run still polls it.
FakeSoapDevice::~FakeSoapDevice()
{
    iStop.store(true);
    if (iThread.joinable()) {
        iThread.join();
    }
    if (iListener >= 0) {
        ::close(iListener);
    }
}

void FakeSoapDevice::SetReply(const std::string& aReply)
{
    SetReply(std::vector<FakeReplyPiece>{{aReply, 0}});
}

void FakeSoapDevice::SetReply(const std::vector<FakeReplyPiece>& aPieces)
{
    std::lock_guard<std::mutex> _(iLock);
    iPieces = aPieces;
}

void FakeSoapDevice::SetHoldMs(uint32_t aHoldMs)
{
    std::lock_guard<std::mutex> _(iLock);
    // Longer holds are cut to the maximum: 15000 becomes 10000.
    iHoldMs = aHoldMs < kMaxWaitMs ? aHoldMs : kMaxWaitMs;
}

std::vector<std::string> FakeSoapDevice::Requests()
{
    std::lock_guard<std::mutex> _(iLock);
    return iRequests;
}

// Counts connections since construction, including those whose request was incomplete or whose
// reply broke off. Returns false if the timeout passes first.
bool FakeSoapDevice::WaitForServed(uint32_t aCount, uint32_t aTimeoutMs)
{
    std::unique_lock<std::mutex> lock(iLock);
    return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return iServed >= aCount; });
}

void FakeSoapDevice::Run()
{
    while (!iStop.load()) {
        pollfd pfd = {iListener, POLLIN, 0};
        // A timeout and a poll error both lead back to the iStop check.
        if (::poll(&pfd, 1, kPollMs) <= 0) {
            continue;
        }
        const int s = ::accept4(iListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            continue;
        }
        // Counted on accept, so Connections() can be one ahead of the served count while a
        // connection is in progress.
        iConnections++;
        Serve(s);
        ::close(s);
        std::lock_guard<std::mutex> _(iLock);
        iServed++;
        iChanged.notify_all();
    }
}

void FakeSoapDevice::Serve(int aSocket)
{
    std::string request;
    const bool whole = ReadRequest(aSocket, request);
    std::vector<FakeReplyPiece> pieces;
    uint32_t holdMs;
    {
        // The script is copied and then played without the lock: a SetReply during playback
        // applies to the next connection, and Requests() is not blocked by delays. A partial
        // request is recorded too, but gets no reply.
        std::lock_guard<std::mutex> _(iLock);
        iRequests.push_back(request);
        pieces = iPieces;
        holdMs = iHoldMs;
    }
    if (!whole) {
        return;
    }
    for (const FakeReplyPiece& piece : pieces) {
        if (!Sleep(piece.iDelayMs) || !SendAll(aSocket, piece.iBytes)) {
            return;
        }
    }
    // Held open, the connection ends only when the client gives up (or the hold runs out).
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(holdMs);
    // Bytes that arrive during the hold are read and discarded; an end of stream or an error ends
    // it early. A hold of 0 skips the loop.
    while (!iStop.load() && std::chrono::steady_clock::now() < end) {
        pollfd pfd = {aSocket, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) > 0) {
            char buf[256];
            if (::recv(aSocket, buf, sizeof(buf), 0) <= 0) {
                return;
            }
        }
    }
}

bool FakeSoapDevice::ReadRequest(int aSocket, std::string& aRequest)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWaitMs);
    // npos means the end of the head has not been found yet; afterwards this is the total size of
    // the request.
    size_t wanted = std::string::npos;
    while (!iStop.load() && std::chrono::steady_clock::now() < end) {
        if (wanted == std::string::npos) {
            const size_t headEnd = aRequest.find("\r\n\r\n");
            if (headEnd != std::string::npos) {
                size_t bodyBytes = 0;
                const std::string head = aRequest.substr(0, headEnd);
                const size_t field = head.find("\r\nContent-Length:");
                if (field != std::string::npos) {
                    // 17 is the length of the searched text, its leading line break included.
                    // strtoul skips the blanks before the number.
                    bodyBytes = std::strtoul(head.c_str() + field + 17, nullptr, 10);
                }
                // The 4 is the blank line's "\r\n\r\n": a head of 100 bytes with a body of 20
                // makes 124. Without a length field the request ends with its head.
                wanted = headEnd + 4 + bodyBytes;
            }
        }
        if (wanted != std::string::npos && aRequest.size() >= wanted) {
            return true;
        }
        pollfd pfd = {aSocket, POLLIN, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0) {
            continue;
        }
        char buf[4096];
        const ssize_t n = ::recv(aSocket, buf, sizeof(buf), 0);
        if (n <= 0) {
            return false;
        }
        aRequest.append(buf, (size_t)n);
    }
    return false;
}

bool FakeSoapDevice::SendAll(int aSocket, const std::string& aBytes)
{
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWaitMs);
    while (sent < aBytes.size()) {
        if (iStop.load() || std::chrono::steady_clock::now() >= end) {
            return false;
        }
        pollfd pfd = {aSocket, POLLOUT, 0};
        if (::poll(&pfd, 1, kPollMs) <= 0) {
            continue;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the test process. send may take only part of the bytes, so the loop goes
        // on from sent.
        const ssize_t n = ::send(aSocket, aBytes.data() + sent, aBytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += (size_t)n;
    }
    return true;
}

// Sleeps in steps of at most 10 ms to notice a stop. A delay of 0 does not sleep and just reports
// whether the device is still running.
bool FakeSoapDevice::Sleep(uint32_t aMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
    while (std::chrono::steady_clock::now() < end) {
        if (iStop.load()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(aMs < 10 ? aMs : 10));
    }
    return !iStop.load();
}

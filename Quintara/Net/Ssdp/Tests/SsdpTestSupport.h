/*
 * Turns what the SSDP readers and listeners report into plain strings that a test can compare. The
 * recording handlers format a callback's arguments into one line and pass it through a virtual Add
 * to a LineRecorder, on which a test can wait while a listener thread fills it. On the input side,
 * StringDatagramSource serves texts pushed beforehand and throws ReaderError when they run out.
 * The recorders lock their own state, but the datagram source has no lock and belongs to one
 * thread. Expected values in the tests spell out these line formats, so the two must change
 * together.
 */
#ifndef HEADER_QUINTARA_NET_SSDP_TESTS_SSDPTESTSUPPORT
#define HEADER_QUINTARA_NET_SSDP_TESTS_SSDPTESTSUPPORT

// Test support for the SSDP messages and listeners: recording handlers, a datagram
// source over strings, a log recorder and small address helpers.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Net/Ssdp/Discovery.h>

#include <stdint.h>
#include <string.h>
#include <sys/utsname.h>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace Quintara {
namespace Test {

// Copies by length and not up to a terminator, so a NUL inside the buffer survives into the
// string. An empty buffer returns early, without its pointer being used.
inline std::string S(const Brx& aBuffer)
{
    if (aBuffer.Bytes() == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

// Passes pointer and length, so NUL bytes inside the text count too. The tests use the result
// within the same expression, while the string behind it is still alive.
inline Brn Bn(const std::string& aText)
{
    return Brn(reinterpret_cast<const uint8_t*>(aText.data()), (uint32_t)aText.size());
}

// Builds an address whose bytes in memory are the four octets in order, as the network carries
// them. Addr(127, 0, 0, 1) therefore reads as 0x0100007f on a little-endian machine.
inline uint32_t Addr(uint8_t aA, uint8_t aB, uint8_t aC, uint8_t aD)
{
    const uint8_t bytes[4] = {aA, aB, aC, aD};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

// The SERVER value this machine should carry, worked out independently of the library.
inline std::string ExpectedServer()
{
    struct utsname u;
    unsigned major = 0;
    unsigned minor = 0;
    // Takes the first two numbers of the kernel release: 6.1.0-13 gives 6 and 1. If uname fails
    // both stay 0 and the text starts with Linux/0.0.
    if (uname(&u) == 0) {
        (void)sscanf(u.release, "%u.%u", &major, &minor);
    }
    return "Linux/" + std::to_string(major) + "." + std::to_string(minor) + " UPnP/1.1 kelvo/1.0";
}

// The two values differ, so a message that carries the next boot id in place of the current one
// can be told apart.
class FakeBootId : public Net::ISsdpBootId
{
public:
    uint32_t BootId() override { return 7; }
    uint32_t NextBootId() override { return 8; }
};

// Lines of text from any thread, with a bounded wait for a count of them.
class LineRecorder
{
public:
    void Add(const std::string& aLine)
    {
        std::lock_guard<std::mutex> _(iLock);
        iLines.push_back(aLine);
        // Wakes all waiters, as they may wait for different counts; each then checks its own
        // condition again under the lock.
        iChanged.notify_all();
    }
    // True once at least aCount lines are there; gives up after aTimeoutMs.
    bool WaitFor(size_t aCount, uint32_t aTimeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(iLock);
        // The condition is checked before sleeping and after each wake-up, so lines added before
        // the call count and a spurious wake-up does not end the wait. On a timeout the result is
        // that of a last check.
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iLines.size() >= aCount; });
    }
    // Returns a copy made under the lock, so the caller can walk through it while another thread
    // goes on adding.
    std::vector<std::string> Lines()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iLines;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iLines.size();
    }
    // Sets the count back to zero, so a later WaitFor counts from here and not from the start of
    // the test.
    void Clear()
    {
        std::lock_guard<std::mutex> _(iLock);
        iLines.clear();
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iLines;
};

class RecordingNotifyHandler : public Net::ISsdpNotifyHandler
{
public:
    void NotifyAliveRoot(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override
    {
        Add("AliveRoot " + S(aUuid) + " " + S(aLocation) + " " + std::to_string(aMaxAge));
    }
    void NotifyAliveUuid(const Brx& aUuid, const Brx& aLocation, uint32_t aMaxAge) override
    {
        Add("AliveUuid " + S(aUuid) + " " + S(aLocation) + " " + std::to_string(aMaxAge));
    }
    void NotifyAliveDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                               const Brx& aLocation, uint32_t aMaxAge) override
    {
        Add("AliveDevice " + S(aUuid) + " " + S(aDomain) + " " + S(aType) + " " + std::to_string(aVersion) + " "
            + S(aLocation) + " " + std::to_string(aMaxAge));
    }
    void NotifyAliveServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion,
                                const Brx& aLocation, uint32_t aMaxAge) override
    {
        Add("AliveService " + S(aUuid) + " " + S(aDomain) + " " + S(aType) + " " + std::to_string(aVersion) + " "
            + S(aLocation) + " " + std::to_string(aMaxAge));
    }
    void NotifyByeByeRoot(const Brx& aUuid) override { Add("ByeByeRoot " + S(aUuid)); }
    void NotifyByeByeUuid(const Brx& aUuid) override { Add("ByeByeUuid " + S(aUuid)); }
    void NotifyByeByeDeviceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion) override
    {
        Add("ByeByeDevice " + S(aUuid) + " " + S(aDomain) + " " + S(aType) + " " + std::to_string(aVersion));
    }
    void NotifyByeByeServiceType(const Brx& aUuid, const Brx& aDomain, const Brx& aType, uint32_t aVersion) override
    {
        Add("ByeByeService " + S(aUuid) + " " + S(aDomain) + " " + S(aType) + " " + std::to_string(aVersion));
    }
    LineRecorder iCalls;
protected:
    // The single point through which the callbacks above pass, so a subclass can block or act
    // inside a callback. An override that does not call this one records nothing.
    virtual void Add(const std::string& aLine) { iCalls.Add(aLine); }
};

// Records the target and the wait time as the reader hands it over, after any clamping. The
// searcher's endpoint does not go into the line but into iSearchers, as its port changes from run
// to run.
class RecordingMsearchHandler : public Net::ISsdpMsearchHandler
{
public:
    void MsearchAll(const Endpoint& aSearcher, uint32_t aMx) override
    {
        Add(aSearcher, "All " + std::to_string(aMx));
    }
    void MsearchRoot(const Endpoint& aSearcher, uint32_t aMx) override
    {
        Add(aSearcher, "Root " + std::to_string(aMx));
    }
    void MsearchUuid(const Endpoint& aSearcher, uint32_t aMx, const Brx& aUuid) override
    {
        Add(aSearcher, "Uuid " + std::to_string(aMx) + " " + S(aUuid));
    }
    void MsearchDeviceType(const Endpoint& aSearcher, uint32_t aMx, const Brx& aDomain, const Brx& aType,
                           uint32_t aVersion) override
    {
        Add(aSearcher, "Device " + std::to_string(aMx) + " " + S(aDomain) + " " + S(aType) + " "
                           + std::to_string(aVersion));
    }
    void MsearchServiceType(const Endpoint& aSearcher, uint32_t aMx, const Brx& aDomain, const Brx& aType,
                            uint32_t aVersion) override
    {
        Add(aSearcher, "Service " + std::to_string(aMx) + " " + S(aDomain) + " " + S(aType) + " "
                           + std::to_string(aVersion));
    }
    LineRecorder iCalls;
    // Guards iSearchers alone; iCalls has a lock of its own. Code outside the class must hold it
    // while it reads the list.
    std::mutex iLock;
    std::vector<Endpoint> iSearchers;
protected:
    virtual void Add(const Endpoint& aSearcher, const std::string& aLine)
    {
        {
            std::lock_guard<std::mutex> _(iLock);
            // The endpoint is stored before the line is added, so a test that has waited for one
            // line finds at least one searcher. The inner block releases iLock before the recorder
            // takes its own lock.
            iSearchers.push_back(aSearcher);
        }
        iCalls.Add(aLine);
    }
};

// Hands out queued texts as datagrams, from a fixed sender.
class StringDatagramSource : public Net::ISsdpDatagramSource
{
public:
    void Push(const std::string& aDatagram) { iQueue.push_back(aDatagram); }
    Endpoint ReceiveDatagram(Bwx& aBuffer) override
    {
        // Running dry is an error here and not a wait, so a reader that asks for one datagram too
        // many fails at once instead of hanging the test.
        if (iQueue.empty()) {
            THROW(ReaderError);
        }
        // A copy, because pop_front destroys the queued string while its bytes are still needed
        // below.
        const std::string datagram = iQueue.front();
        iQueue.pop_front();
        // Cuts an overlong text without an error, as a UDP socket does: 1100 bytes offered to a
        // 1024-byte buffer arrive as 1024.
        const uint32_t bytes = std::min<uint32_t>((uint32_t)datagram.size(), aBuffer.MaxBytes());
        aBuffer.Replace(reinterpret_cast<const uint8_t*>(datagram.data()), bytes);
        return iSender;
    }
    void InterruptDatagram(bool /*aInterrupt*/) override {}
    Endpoint iSender{1900, Addr(127, 0, 0, 1)};
private:
    std::deque<std::string> iQueue;
};

// The log, as one text.
class LogRecorder
{
public:
    // Appends the text as it comes, with no separator, so exact comparisons see the line ends the
    // library wrote. The lock is needed because listener threads log while a test reads.
    void Write(const char* aText)
    {
        std::lock_guard<std::mutex> _(iLock);
        iText += aText;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iText;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> _(iLock);
        iText.clear();
    }
private:
    std::mutex iLock;
    std::string iText;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_SSDP_TESTS_SSDPTESTSUPPORT

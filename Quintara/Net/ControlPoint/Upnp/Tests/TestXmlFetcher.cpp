// Description fetching against a small scripted HTTP server on loopback and against
// kelvo's own device stack: queueing in arrival order, interrupts, shutdown, the HTTP
// outcomes and every way a response can be too big, too slow or cut off.

#include <Quintara/Net/ControlPoint/Upnp/XmlFetcher.h>

#include <Quintara/Buffer.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Upnp/DeviceXml.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/Upnp/Tests/UpnpDeviceTest.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Small enough that two fetches held at the server occupy the whole pool, so a third has to queue.
// ConfigureParams passes the number to the stack, and OccupyFetchers and the shutdown test count
// on it.
const uint32_t kNumFetchers = 2;
const uint32_t kMaxBodyBytes = 64 * 1024;
// Upper limit for waits on a condition, not a delay: a wait returns as soon as its condition
// holds, so only a failing test spends the full 10 s.
const std::chrono::milliseconds kWait(10000);

// Takes the text between the first two spaces of the request. For "GET /a HTTP/1.1" the spaces are
// at 3 and 6, so two characters from index 4 give "/a". A request without a space, such as an
// empty one from a peer that closed early, gives an empty path.
std::string PathOf(const std::string& aRequest)
{
    const size_t start = aRequest.find(' ');
    if (start == std::string::npos) {
        return std::string();
    }
    const size_t end = aRequest.find(' ', start + 1);
    return aRequest.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
}

// Loops because send may accept only part of the text. MSG_NOSIGNAL turns a write to a closed
// connection into an error return; without it SIGPIPE would end the test process when a fetch
// gives up in mid-response. Empty text sends nothing and returns true.
bool SendAll(int aFd, const std::string& aText)
{
    size_t sent = 0;
    while (sent < aText.size()) {
        const ssize_t n = send(aFd, aText.data() + sent, aText.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += (size_t)n;
    }
    return true;
}

// Accepts connections on 127.0.0.1, reads each request head and hands the connection to
// the handler on a thread of its own. The handler writes the response; the connection is
// closed when it returns.
class ScriptedServer
{
public:
    typedef std::function<void(int aFd, const std::string& aRequest)> Handler;

    // With port 0 the kernel picks a free port, which getsockname reads back below. If bind or
    // listen fails, no thread is started, iListen is -1 and Ok() returns false, so a test has to
    // check Ok() before it uses the server.
    explicit ScriptedServer(Handler aHandler, uint16_t aPort = 0)
        : iHandler(std::move(aHandler))
    {
        iListen = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        (void)setsockopt(iListen, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(aPort);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(iListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(iListen, 16) != 0) {
            close(iListen);
            iListen = -1;
            return;
        }
        socklen_t len = sizeof(addr);
        (void)getsockname(iListen, reinterpret_cast<sockaddr*>(&addr), &len);
        iPort = ntohs(addr.sin_port);
        // Started last, because the acceptor polls iListen from its first step.
        iAcceptor = std::thread([this] { Accept(); });
    }
    ~ScriptedServer() { Stop(); }
    // The order matters: once the acceptor has been joined no session can be added, so the swap
    // below catches them all, and the listening socket is closed only when nobody polls it any
    // more. Joining waits for handlers to return, so a handler must have a bound of its own. A
    // second call finds nothing left to do.
    void Stop()
    {
        iStop = true;
        if (iAcceptor.joinable()) {
            iAcceptor.join();
        }
        std::vector<std::thread> sessions;
        {
            // Only the swap happens under the lock. A session still reading its request needs
            // iLock to record it, so joining with the lock held would deadlock.
            std::lock_guard<std::mutex> lock(iLock);
            sessions.swap(iSessions);
        }
        for (std::thread& session : sessions) {
            session.join();
        }
        if (iListen >= 0) {
            close(iListen);
            iListen = -1;
        }
    }
    bool Ok() const { return iListen >= 0; }
    uint16_t Port() const { return iPort; }
    std::string Url(const std::string& aPath) const { return "http://127.0.0.1:" + std::to_string(iPort) + aPath; }
    // Returns a copy, so the caller can walk the list while sessions go on adding to it.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iRequests;
    }
    // The request paths in the order the requests arrived.
    std::vector<std::string> Paths()
    {
        std::vector<std::string> paths;
        for (const std::string& request : Requests()) {
            paths.push_back(PathOf(request));
        }
        return paths;
    }
    // Counts the requests received since the server started, answered or not. Returns false when
    // kWait runs out first.
    bool WaitForRequests(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, kWait, [&] { return iRequests.size() >= aCount; });
    }
private:
    void Accept()
    {
        // Bounded by the stop flag, checked every poll interval.
        while (!iStop) {
            pollfd p{iListen, POLLIN, 0};
            // The 20 ms timeout is what lets the loop notice iStop; a plain blocking accept would
            // keep Stop() waiting until another client connected.
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int fd = accept(iListen, nullptr, nullptr);
            if (fd < 0) {
                continue;
            }
            // iSessions is shared with Stop(). A session that finishes reading quickly waits on
            // this lock until its thread object is in the vector.
            std::lock_guard<std::mutex> lock(iLock);
            iSessions.emplace_back([this, fd] { Serve(fd); });
        }
    }
    // Reads up to the blank line that ends a request head. Five seconds of silence, a closed
    // connection or 1000 reads end the loop too, and whatever had arrived by then is still
    // recorded and passed to the handler.
    void Serve(int aFd)
    {
        std::string request;
        char buffer[1024];
        for (int i = 0; i < 1000 && request.find("\r\n\r\n") == std::string::npos; i++) {
            pollfd p{aFd, POLLIN, 0};
            if (poll(&p, 1, 5000) <= 0) {
                break;
            }
            const ssize_t n = recv(aFd, buffer, sizeof(buffer), 0);
            if (n <= 0) {
                break;
            }
            request.append(buffer, (size_t)n);
        }
        {
            // Recorded before the handler runs, so WaitForRequests can report a request whose
            // answer is still being held back. The queueing and interrupt tests depend on this
            // order.
            std::lock_guard<std::mutex> lock(iLock);
            iRequests.push_back(request);
        }
        iChanged.notify_all();
        iHandler(aFd, request);
        // For a response that gives no length, this close is what marks the end of the body; for
        // one that promised more than it sent, it is the cut-off.
        close(aFd);
    }
private:
    Handler iHandler;
    int iListen = -1;
    uint16_t iPort = 0;
    std::atomic<bool> iStop{false};
    std::thread iAcceptor;
    std::mutex iLock;
    std::condition_variable iChanged;
    // Finished threads stay here until Stop() joins them. Guarded by iLock, as iRequests is.
    std::vector<std::thread> iSessions;
    std::vector<std::string> iRequests;
};

// Lets handlers through one at a time, or all at once.
class Gate
{
public:
    // Waits for a token or for the gate to be open, and uses up a token if there is one. After
    // kWait it returns regardless, so a handler cannot hold up the server's Stop() for good when a
    // test fails early.
    void Pass()
    {
        std::unique_lock<std::mutex> lock(iLock);
        iChanged.wait_for(lock, kWait, [&] { return iOpen || iTokens > 0; });
        if (iTokens > 0) {
            iTokens--;
        }
    }
    // Tokens add up: one released before a handler arrives is kept for it. All waiters are woken,
    // but they check the count again under the lock, so one token lets only one of them through.
    void Release(uint32_t aCount = 1)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iTokens += aCount;
        }
        iChanged.notify_all();
    }
    // Permanent, as nothing sets iOpen back: handlers held now and those arriving later all pass.
    void Open()
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iOpen = true;
        }
        iChanged.notify_all();
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    uint32_t iTokens = 0;
    bool iOpen = false;
};

// The length is taken from the body, so the response is complete when the body is: "<root/>" is
// sent with Content-Length 7.
std::string Ok(const std::string& aBody)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(aBody.size())
        + "\r\n\r\n" + aBody;
}

// Each request is answered with aBody.
ScriptedServer::Handler Answering(const std::string& aBody)
{
    // The body is captured by value because the handler outlives this call.
    return [aBody](int aFd, const std::string&) { (void)SendAll(aFd, Ok(aBody)); };
}

// Each request is answered with <root/> once aGate lets it through.
ScriptedServer::Handler Gated(Gate& aGate)
{
    // The gate is captured by reference and must outlive the server, whose destructor joins the
    // handlers. Tests therefore declare the gate before the server.
    return [&aGate](int aFd, const std::string&) {
        aGate.Pass();
        (void)SendAll(aFd, Ok("<root/>"));
    };
}

// What a completion could read from its fetch, copied out so that the test can examine it later
// without touching the fetch.
struct Outcome
{
    std::string iPath;
    Quintara::Error::ELevel iLevel = Quintara::Error::eNone;
    uint32_t iCode = 0;
    std::string iDescription;
    // Tells a fetch whose document cannot be read from one that has an empty document, as a
    // successful contact check does.
    bool iXmlThrew = false;
    std::string iXml;
    bool iContactable = false;
    bool iContactableThrew = false;
};

// Completions as they arrive; each may also run an action of the test.
class Completions
{
public:
    // Copies the results out of the fetch, runs the test's action if one is set, and only then
    // publishes the outcome and wakes WaitFor. Once WaitFor has counted an outcome, its action has
    // therefore finished too.
    void Completed(IAsync& aAsync)
    {
        XmlFetch* fetch = dynamic_cast<XmlFetch*>(&aAsync);
        // On failure this leaves the method before anything is recorded, so the waiting test also
        // runs into its timeout.
        ASSERT_NE(fetch, nullptr);
        Outcome outcome;
        outcome.iPath = Str(fetch->Uri().PathAndQuery());
        const char* description = nullptr;
        fetch->Error(outcome.iLevel, outcome.iCode, description);
        outcome.iDescription = description;
        try {
            outcome.iXml = Str(XmlFetch::Xml(aAsync));
        }
        catch (XmlFetchError&) {
            outcome.iXmlThrew = true;
        }
        // Tried separately from the document above, so that an exception from one accessor does
        // not hide what the other does.
        try {
            outcome.iContactable = XmlFetch::WasContactable(aAsync);
        }
        catch (XmlFetchError&) {
            outcome.iContactableThrew = true;
        }
        std::function<void(XmlFetch&)> action;
        {
            std::lock_guard<std::mutex> lock(iLock);
            // Copied under the lock and called without it. The action may queue another fetch, and
            // if that one completes on this same thread, Completed is entered again and takes
            // iLock, which is not recursive.
            action = iAction;
        }
        if (action) {
            action(*fetch);
        }
        {
            std::lock_guard<std::mutex> lock(iLock);
            iOutcomes.push_back(outcome);
            // From here on Interrupt() leaves this pointer alone. The entry is made before the
            // completion returns, while the fetch still exists.
            iDone.insert(fetch);
        }
        iChanged.notify_all();
    }
    FunctorAsync Functor() { return MakeFunctorAsync(*this, &Completions::Completed); }
    // aCount is the total since the fixture was made, as outcomes are never cleared.
    bool WaitFor(size_t aCount)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, kWait, [&] { return iOutcomes.size() >= aCount; });
    }
    std::vector<Outcome> Outcomes()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iOutcomes;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iOutcomes.size();
    }
    // Interrupts the fetch only while its completion has not run, as a user holding
    // the pointer under its own lock would.
    void Interrupt(XmlFetch* aFetch)
    {
        // Holding the lock across the call keeps Completed from passing its last step, so the
        // fetch cannot finish and go away between the check and the interrupt. This relies on the
        // completion running on another thread: run from inside this call, it would wait for the
        // lock held here.
        std::lock_guard<std::mutex> lock(iLock);
        if (iDone.count(aFetch) == 0) {
            aFetch->Interrupt();
        }
    }
    void SetAction(std::function<void(XmlFetch&)> aAction)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iAction = std::move(aAction);
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<Outcome> iOutcomes;
    std::set<XmlFetch*> iDone; // addresses only, never followed
    std::function<void(XmlFetch&)> iAction;
};

// Runs a control point stack in the same environment as the device stack of the base fixture, with
// a fetch manager made on demand. Tests start fetches through it, and iCompletions gathers the
// results.
class XmlFetchTest : public UpnpDeviceTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        UpnpDeviceTest::SetUp();
        ASSERT_NE(iEnv, nullptr);
        // Set before the stack is created, so exceptions escaping on its threads are recorded from
        // the start.
        SetUnhandledExceptionHook(&iRecorder);
        iCpStack = new CpStack(GetEnv());
    }
    void TearDown() override
    {
        // The manager was built on the stack and goes first. The recorder is checked only after
        // the stack is gone, and its hook is removed last, so reports made during shutdown count
        // as well.
        delete iManager;
        iManager = nullptr;
        // gtest calls TearDown even when SetUp stopped early, in which case there is no stack to
        // check.
        if (iCpStack != nullptr) {
            delete iCpStack;
            iCpStack = nullptr;
            // Whatever the remote side sent, nothing reached the unhandled-exception path.
            EXPECT_TRUE(iRecorder.Reports().empty()) << iRecorder.Reports().front();
            EXPECT_TRUE(iRecorder.Assertions().empty());
            EXPECT_TRUE(iRecorder.FatalReports().empty());
        }
        SetUnhandledExceptionHook(nullptr);
        UpnpDeviceTest::TearDown();
    }
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetNumXmlFetcherThreads(kNumFetchers);
        aParams.SetCpMaxBodyBytes(kMaxBodyBytes);
        aParams.SetAsyncBeginHandler(MakeFunctorAsync(*this, &XmlFetchTest::AsyncBegan));
        aParams.SetAsyncEndHandler(MakeFunctorAsync(*this, &XmlFetchTest::AsyncEnded));
        aParams.SetAsyncErrorHandler(MakeFunctorAsync(*this, &XmlFetchTest::AsyncFailed));
    }
    void AsyncBegan(IAsync&) { iBegun++; }
    void AsyncEnded(IAsync&) { iEnded++; }
    void AsyncFailed(IAsync&) { iFailed++; }
    // Creates the manager on first use. The deadline counts only in that call, so a test wanting
    // its own must call Manager(ms) before its first fetch; later calls return the existing
    // manager whatever they pass.
    XmlFetchManager& Manager(uint32_t aDeadlineMs = XmlFetch::kResponseDeadlineMs)
    {
        if (iManager == nullptr) {
            iManager = new XmlFetchManager(*iCpStack, aDeadlineMs);
        }
        return *iManager;
    }
    // Queues the fetch and returns without waiting. The fetch may complete at any time after that,
    // so the returned pointer is to be used only through Completions::Interrupt, which checks for
    // this.
    XmlFetch* Fetch(const std::string& aUrl, bool aCheck = false)
    {
        XmlFetch* fetch = Manager().CreateFetch();
        FunctorAsync functor = iCompletions.Functor();
        if (aCheck) {
            fetch->SetCheckContactable(new Uri(B(aUrl)), functor);
        }
        else {
            fetch->Set(new Uri(B(aUrl)), functor);
        }
        Manager().Fetch(fetch);
        return fetch;
    }
    // A fetch of aPath for every fetcher; true once each of them has reached aServer.
    bool OccupyFetchers(ScriptedServer& aServer, const std::string& aPath)
    {
        for (uint32_t i = 0; i < kNumFetchers; i++) {
            (void)Fetch(aServer.Url(aPath));
        }
        // The server counts all its requests, so this needs a server that has had none yet. Its
        // handler must also hold back the answers, or the fetchers would be free again by the time
        // this returns.
        return aServer.WaitForRequests(kNumFetchers);
    }
    // One fetch to completion.
    Outcome FetchOne(const std::string& aUrl, bool aCheck = false)
    {
        // Outcomes are stored in order of completion, so the one at index "before" belongs to this
        // fetch only if no other fetch reporting to iCompletions is pending.
        const size_t before = iCompletions.Count();
        (void)Fetch(aUrl, aCheck);
        EXPECT_TRUE(iCompletions.WaitFor(before + 1));
        const std::vector<Outcome> outcomes = iCompletions.Outcomes();
        // After a timeout this gives a default Outcome, which looks like a success with an empty
        // document; the EXPECT above has already failed the test by then.
        return outcomes.size() > before ? outcomes[before] : Outcome();
    }
protected:
    CpStack* iCpStack = nullptr;
    XmlFetchManager* iManager = nullptr;
    Completions iCompletions;
    std::atomic<uint32_t> iBegun{0};
    std::atomic<uint32_t> iEnded{0};
    std::atomic<uint32_t> iFailed{0};
};

// Reads the document without catching, as a careless user would, then parses it.
class CarelessCompletion
{
public:
    void Completed(IAsync& aAsync)
    {
        // Counted first, because either of the next two statements may leave by an exception.
        iCalls++;
        const Bwh& xml = XmlFetch::Xml(aAsync);
        DeviceXmlDocument document(xml); // XmlError for anything but a description
    }
    std::atomic<uint32_t> iCalls{0};
};

// Besides level, code and text, a failed fetch must throw from both accessors, so that a user
// cannot take a failure for an empty document or a plain "not contactable".
void ExpectError(const Outcome& aOutcome, Quintara::Error::ELevel aLevel, uint32_t aCode, const char* aDescription,
                 const char* aLabel)
{
    EXPECT_EQ(aOutcome.iLevel, aLevel) << aLabel;
    EXPECT_EQ(aOutcome.iCode, aCode) << aLabel;
    EXPECT_EQ(aOutcome.iDescription, aDescription) << aLabel;
    EXPECT_TRUE(aOutcome.iXmlThrew) << aLabel;
    EXPECT_TRUE(aOutcome.iContactableThrew) << aLabel;
}

} // namespace

TEST_F(XmlFetchTest, DescriptionOfAHostedDevice)
{
    DviDevice& root = NewUpnpDevice("kelvo-fetch-root", false, "1");
    DviDevice& child = NewUpnpDevice("kelvo-fetch-child", false, "1");
    root.SetAttribute("Upnp.FriendlyName", "Fetched");
    AddService(child, "kelvo.org", "Meter", 2);
    root.AddDevice(&child);
    root.SetEnabled();
    const uint32_t port = Stack().ServerUpnp().Port(Addr(127, 0, 0, 1));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/kelvo-fetch-root/Upnp/device.xml";

    const Outcome outcome = FetchOne(url);
    // Stops here on failure, as there would be no document to parse below.
    ASSERT_EQ(outcome.iLevel, Quintara::Error::eNone) << outcome.iDescription;
    DeviceXmlDocument document(B(outcome.iXml));
    Brh name;
    document.Root()->FriendlyName(name);
    EXPECT_EQ(Str(name), "Fetched");
    // The child is embedded in the root's description, so the single document fetched has to hold
    // its service and version too.
    DeviceXml embedded(document.Find(Brn("kelvo-fetch-child")));
    Brn version;
    embedded.ServiceVersion(version, Brn("kelvo.org.Meter"));
    EXPECT_EQ(Str(version), "2");

    // A check of the same location answers without a body.
    const Outcome check = FetchOne(url, true);
    EXPECT_EQ(check.iLevel, Quintara::Error::eNone);
    EXPECT_TRUE(check.iContactable);
    EXPECT_EQ(check.iXml, "");
}

TEST_F(XmlFetchTest, MoreFetchesThanFetchersRunInArrivalOrder)
{
    Gate gate;
    ScriptedServer server(Gated(gate));
    ASSERT_TRUE(server.Ok());
    const uint32_t kFetches = 6;
    for (uint32_t i = 0; i < kFetches; i++) {
        (void)Fetch(server.Url("/" + std::to_string(i)));
    }
    // The first two requests may arrive in either order, as two fetchers send them. The order is
    // therefore checked only from index 2 on.
    ASSERT_TRUE(server.WaitForRequests(kNumFetchers));
    // The others wait for a free fetcher: none has connected yet.
    Thread::Sleep(100);
    EXPECT_EQ(server.Requests().size(), kNumFetchers);
    // One at a time, so that each newly started fetch is the next in the queue.
    for (uint32_t i = kNumFetchers; i < kFetches; i++) {
        gate.Release();
        ASSERT_TRUE(server.WaitForRequests(i + 1));
        // For i = 2, the token lets one of the two held handlers answer; its fetcher becomes free
        // and takes "/2" from the queue, which makes it the third request and so Paths()[2].
        EXPECT_EQ(server.Paths()[i], "/" + std::to_string(i));
    }
    // Two handlers are still held after the loop, and this lets them finish.
    gate.Open();
    ASSERT_TRUE(iCompletions.WaitFor(kFetches));
    for (const Outcome& outcome : iCompletions.Outcomes()) {
        EXPECT_EQ(outcome.iLevel, Quintara::Error::eNone) << outcome.iPath;
        EXPECT_EQ(outcome.iXml, "<root/>") << outcome.iPath;
    }
}

TEST_F(XmlFetchTest, InterruptedWhileWaitingCompletesAtOnce)
{
    Gate gate;
    ScriptedServer server(Gated(gate));
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(OccupyFetchers(server, "/busy"));
    XmlFetch* waiting = Fetch(server.Url("/waiting"));
    // With both fetchers held at the gate, this one stays in the queue behind "/waiting" and is
    // still there when it is interrupted below.
    XmlFetch* behind = Fetch(server.Url("/behind"));
    iCompletions.Interrupt(waiting);
    // Completed while every fetcher is still busy.
    ASSERT_TRUE(iCompletions.WaitFor(1));
    // The gate is still closed, so no "/busy" fetch can have completed ahead of this one.
    const Outcome outcome = iCompletions.Outcomes()[0];
    EXPECT_EQ(outcome.iPath, "/waiting");
    ExpectError(outcome, Quintara::Error::eAsync, 2, "Operation interrupted", "waiting");

    // A running fetch interrupted fails at once as well.
    iCompletions.Interrupt(behind);
    ASSERT_TRUE(iCompletions.WaitFor(2));
    ExpectError(iCompletions.Outcomes()[1], Quintara::Error::eAsync, 2, "Operation interrupted", "behind");
    gate.Open();
    ASSERT_TRUE(iCompletions.WaitFor(2 + kNumFetchers));
    // The interrupted fetches must never have connected, not even after the fetchers became free.
    for (const std::string& path : server.Paths()) {
        EXPECT_EQ(path, "/busy");
    }
}

TEST_F(XmlFetchTest, InterruptOfARunningFetch)
{
    // Declared before the server, so it still exists when the server's destructor joins the
    // handler that reads it.
    std::atomic<bool> stop{false};
    ScriptedServer server([&](int, const std::string&) {
        // Never answers; bounded by the stop flag.
        for (int i = 0; i < 500 && !stop; i++) {
            Thread::Sleep(10);
        }
    });
    ASSERT_TRUE(server.Ok());
    XmlFetch* fetch = Fetch(server.Url("/silent"));
    // Makes sure the fetch has left the queue and is waiting for its response, the case this test
    // is about.
    ASSERT_TRUE(server.WaitForRequests(1));
    iCompletions.Interrupt(fetch);
    ASSERT_TRUE(iCompletions.WaitFor(1));
    ExpectError(iCompletions.Outcomes()[0], Quintara::Error::eAsync, 2, "Operation interrupted", "running");
    // Ends the handler at once; otherwise the server's destructor would wait for the rest of its 5
    // s loop.
    stop = true;
}

TEST_F(XmlFetchTest, HttpOutcomes)
{
    const std::string kChunkedBody = "<root><device><UDN>uuid:chunked</UDN></device></root>";
    // Responses that fail the fetch, and what it reports.
    const struct
    {
        const char* iPath;
        const char* iResponse; // "": closed without an answer
        Quintara::Error::ELevel iLevel;
        uint32_t iCode;
        const char* iDescription;
    } kFailures[] = {
        {"/garbage", "SSH-2.0-what\r\n\r\n", Quintara::Error::eHttp, 1, "Unknown"},
        {"/truncated", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n<root>only part", Quintara::Error::eSocket, 1,
         "Unknown"},
        {"/truncated-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n<root>short",
         Quintara::Error::eSocket, 1, "Unknown"},
        {"/bad-chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n<root/>\r\n0\r\n\r\n",
         Quintara::Error::eSocket, 1, "Unknown"},
        {"/closed", "", Quintara::Error::eSocket, 1, "Unknown"},
    };
    std::map<std::string, std::string> responses = {
        {"/missing", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"},
        {"/to-end", "HTTP/1.0 200 OK\r\n\r\n<root>to the end</root>"},
        // A HEAD answer announces the length of a body it does not send.
        {"/head", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"},
    };
    for (const auto& failure : kFailures) {
        // Filled before the server starts. Session threads read the map without a lock, so nothing
        // may change it from then on.
        responses[failure.iPath] = failure.iResponse;
    }
    ScriptedServer server([&](int aFd, const std::string& aRequest) {
        const std::string path = PathOf(aRequest);
        const auto canned = responses.find(path);
        if (canned != responses.end()) {
            (void)SendAll(aFd, canned->second);
        }
        else if (path == "/chunked") {
            (void)SendAll(aFd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // The 53 bytes go out as five chunks of 10, announced in hex as "a", and one of 3. The
            // short pause after each makes it likely that they arrive in separate reads.
            for (size_t i = 0; i < kChunkedBody.size(); i += 10) {
                const std::string part = kChunkedBody.substr(i, 10);
                char size[16];
                snprintf(size, sizeof(size), "%zx\r\n", part.size());
                (void)SendAll(aFd, size + part + "\r\n");
                Thread::Sleep(2);
            }
            (void)SendAll(aFd, "0\r\n\r\n");
        }
        else {
            (void)SendAll(aFd, Ok("<root/>"));
        }
    });
    ASSERT_TRUE(server.Ok());

    Outcome outcome = FetchOne(server.Url("/missing"));
    ExpectError(outcome, Quintara::Error::eHttp, 404, "Not Found", "404");

    outcome = FetchOne(server.Url("/chunked"));
    EXPECT_EQ(outcome.iLevel, Quintara::Error::eNone);
    EXPECT_EQ(outcome.iXml, kChunkedBody);

    outcome = FetchOne(server.Url("/to-end"));
    EXPECT_EQ(outcome.iLevel, Quintara::Error::eNone);
    EXPECT_EQ(outcome.iXml, "<root>to the end</root>");

    outcome = FetchOne(server.Url("/head"), true);
    EXPECT_EQ(outcome.iLevel, Quintara::Error::eNone);
    EXPECT_TRUE(outcome.iContactable);
    outcome = FetchOne(server.Url("/missing"), true);
    ExpectError(outcome, Quintara::Error::eHttp, 404, "Not Found", "HEAD 404");

    // The truncated cases end with 15 of 100 announced bytes and 11 of 64 (hex 40). "/closed"
    // sends nothing, as its canned text is empty, and the session then closes the connection.
    for (const auto& failure : kFailures) {
        ExpectError(FetchOne(server.Url(failure.iPath)), failure.iLevel, failure.iCode, failure.iDescription,
                    failure.iPath);
    }

    // What went on the wire.
    const std::vector<std::string> requests = server.Requests();
    // FetchOne waits for each result, so requests are stored in the order of the calls above:
    // index 0 is "/missing" and index 3 the check of "/head".
    ASSERT_GE(requests.size(), 4u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(requests[0].rfind("GET /missing HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find(host), std::string::npos) << requests[0];
    EXPECT_NE(requests[0].find("Connection: close\r\n"), std::string::npos) << requests[0];
    EXPECT_EQ(requests[3].rfind("HEAD /head HTTP/1.1\r\n", 0), 0u) << requests[3];
}

TEST_F(XmlFetchTest, BodyBeyondTheCapIsRefused)
{
    ScriptedServer server([&](int aFd, const std::string& aRequest) {
        // One byte over the cap, 65537 in all, for the response that announces no length.
        const std::string big(kMaxBodyBytes + 1, 'x');
        if (aRequest.find("/announced") != std::string::npos) {
            (void)SendAll(aFd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n");
        }
        else if (aRequest.find("/chunked") != std::string::npos) {
            (void)SendAll(aFd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            // Up to 100 chunks of 4096 bytes. The first 16 reach the cap of 65536 exactly and the
            // 17th goes past it; sending fails once the fetch has closed the connection, which
            // ends the loop.
            for (int i = 0; i < 100; i++) {
                if (!SendAll(aFd, "1000\r\n" + std::string(0x1000, 'y') + "\r\n")) {
                    break;
                }
            }
        }
        else if (aRequest.find("/to-end") != std::string::npos) {
            (void)SendAll(aFd, "HTTP/1.1 200 OK\r\n\r\n" + big);
        }
        else {
            (void)SendAll(aFd, Ok(std::string(kMaxBodyBytes, 'z')));
        }
    });
    ASSERT_TRUE(server.Ok());
    for (const char* path : {"/announced", "/chunked", "/to-end"}) {
        ExpectError(FetchOne(server.Url(path)), Quintara::Error::eSocket, 1, "Unknown", path);
    }
    // A body of exactly the cap must still be accepted in full: the limit is inclusive.
    const Outcome atCap = FetchOne(server.Url("/at-cap"));
    EXPECT_EQ(atCap.iLevel, Quintara::Error::eNone);
    EXPECT_EQ(atCap.iXml.size(), kMaxBodyBytes);
}

TEST_F(XmlFetchTest, ResponseSlowerThanTheDeadlineFails)
{
    std::atomic<bool> stop{false};
    ScriptedServer server([&](int aFd, const std::string& aRequest) {
        // The "/head" answer never sends the blank line, so the fetch stays in the header stage.
        // The other announces 200 bytes and sends one per piece, so it would be complete after 4 s
        // if nothing stopped it.
        const bool head = aRequest.find("/head") != std::string::npos;
        if (head) {
            (void)SendAll(aFd, "HTTP/1.1 200 OK\r\n");
        }
        else {
            (void)SendAll(aFd, "HTTP/1.1 200 OK\r\nContent-Length: 200\r\n\r\n");
        }
        // Each piece is prompt; all of them together take 4 s. Bounded by the count.
        for (int i = 0; i < 200 && !stop; i++) {
            if (!SendAll(aFd, head ? "X-Padding: 1\r\n" : "x")) {
                break;
            }
            Thread::Sleep(20);
        }
    });
    ASSERT_TRUE(server.Ok());
    (void)Manager(300);
    // The limit applies to the response as a whole: at 20 ms a piece, 300 ms run out after about
    // 15 pieces, although no single read waits long. The manager had to be made with that limit
    // before this first fetch.
    ExpectError(FetchOne(server.Url("/head")), Quintara::Error::eSocket, 1, "Unknown", "trickled head");
    ExpectError(FetchOne(server.Url("/body")), Quintara::Error::eSocket, 1, "Unknown", "trickled body");
    stop = true;
}

TEST_F(XmlFetchTest, AddressesAndPorts)
{
    ScriptedServer server(Answering("<root/>"));
    ASSERT_TRUE(server.Ok());
    // A name is resolved on the fetcher thread.
    const Outcome named = FetchOne("http://localhost:" + std::to_string(server.Port()) + "/named");
    EXPECT_EQ(named.iLevel, Quintara::Error::eNone) << named.iDescription;

    // Nothing listens on 127.0.0.2 at the server's port.
    ExpectError(FetchOne("http://127.0.0.2:" + std::to_string(server.Port()) + "/refused"), Quintara::Error::eSocket,
                1, "Unknown", "refused");
    // The top-level name "invalid" is reserved and never resolves, so the failure comes from name
    // lookup.
    ExpectError(FetchOne("http://no-such-host.invalid/x"), Quintara::Error::eSocket, 1, "Unknown", "unresolved");

    // Without a port the fetch goes to port 80, and the Host header names none.
    ScriptedServer port80(Answering("<root>80</root>"), 80);
    const Outcome portless = FetchOne("http://127.0.0.1/portless");
    // Binding port 80 may be refused for lack of privilege or because the port is taken. The test
    // then expects the fetch to fail, which still shows that it did not go to the other server's
    // port.
    if (port80.Ok()) {
        EXPECT_EQ(portless.iXml, "<root>80</root>");
        ASSERT_EQ(port80.Requests().size(), 1u);
        // The line end directly after the address shows that no port was added.
        EXPECT_NE(port80.Requests()[0].find("Host: 127.0.0.1\r\n"), std::string::npos) << port80.Requests()[0];
    }
    else {
        ExpectError(portless, Quintara::Error::eSocket, 1, "Unknown", "port 80");
    }
}

TEST_F(XmlFetchTest, ControlBytesNeverReachTheRequest)
{
    ScriptedServer server(Answering("<root/>"));
    ASSERT_TRUE(server.Ok());
    const std::string url = server.Url("/a\r\nX-Injected: 1\r\n\r\nGET /b");
    bool refused = false;
    try {
        // Built only to see whether Uri rejects the text. Either result is accepted: a UriError,
        // or a fetch whose request stays a single one.
        Uri uri(B(url));
    }
    catch (UriError&) {
        refused = true;
    }
    if (!refused) {
        (void)FetchOne(url);
    }
    // Whatever reached the server is one request whose line holds no raw CR or LF.
    ASSERT_LE(server.Requests().size(), 1u);
    // Empty when the Uri was refused, so the checks apply only if a request was sent.
    for (const std::string& request : server.Requests()) {
        const std::string line = request.substr(0, request.find("\r\n"));
        EXPECT_EQ(line.rfind("GET /a", 0), 0u) << request;
        // Searches for the name at the start of a line, so the same text inside the request line
        // in escaped form is allowed.
        EXPECT_EQ(request.find("\r\nX-Injected"), std::string::npos) << request;
    }
}

TEST_F(XmlFetchTest, ShutdownCompletesQueuedFetches)
{
    Gate gate;
    ScriptedServer server(Gated(gate));
    ASSERT_TRUE(server.Ok());
    ASSERT_TRUE(OccupyFetchers(server, "/running"));
    (void)Fetch(server.Url("/queued-1"));
    (void)Fetch(server.Url("/queued-2"));

    // A completion during shutdown that queues another fetch sees it completed at once.
    XmlFetchManager* manager = iManager;
    std::atomic<bool> requeued{false};
    iCompletions.SetAction([&](XmlFetch& aFetch) {
        // Both running fetches may complete at the same time on different fetchers; exchange lets
        // only one of them queue "/late". The path check keeps the completions of queued fetches
        // from doing so.
        if (Str(aFetch.Uri().PathAndQuery()) == "/running" && !requeued.exchange(true)) {
            XmlFetch* late = manager->CreateFetch();
            FunctorAsync functor = iCompletions.Functor();
            late->Set(new Uri(B(server.Url("/late"))), functor);
            manager->Fetch(late);
        }
    });
    // Deleted on another thread because the destructor has to wait for the two running fetches,
    // and those are held until this thread opens the gate.
    std::thread destroyer([&] { delete manager; });
    Thread::Sleep(100); // lets the destructor clear the active flag first
    gate.Open();
    destroyer.join();
    // Keeps TearDown from deleting the manager a second time.
    iManager = nullptr;

    // Grouped by path because the order of completions during shutdown is not fixed.
    std::map<std::string, std::vector<Outcome>> byPath;
    for (const Outcome& outcome : iCompletions.Outcomes()) {
        byPath[outcome.iPath].push_back(outcome);
    }
    ASSERT_EQ(byPath["/running"].size(), kNumFetchers);
    // Shutdown lets running fetches finish normally instead of interrupting them.
    for (const Outcome& outcome : byPath["/running"]) {
        EXPECT_EQ(outcome.iLevel, Quintara::Error::eNone);
    }
    for (const char* path : {"/queued-1", "/queued-2", "/late"}) {
        // Exactly one outcome per path: no queued fetch is lost and none completes twice.
        ASSERT_EQ(byPath[path].size(), 1u) << path;
        ExpectError(byPath[path][0], Quintara::Error::eAsync, 3, "Manager shutdown", path);
    }
    // None of the fetches completed by the shutdown may have connected.
    for (const std::string& path : server.Paths()) {
        EXPECT_EQ(path, "/running");
    }
}

TEST_F(XmlFetchTest, HandlersAroundEveryFetchAndFailingCompletions)
{
    ScriptedServer server([&](int aFd, const std::string& aRequest) {
        if (PathOf(aRequest) == "/missing") {
            (void)SendAll(aFd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
        else {
            (void)SendAll(aFd, Ok("not xml at all"));
        }
    });
    ASSERT_TRUE(server.Ok());
    CarelessCompletion careless;
    for (const char* path : {"/missing", "/not-xml"}) {
        XmlFetch* fetch = Manager().CreateFetch();
        // Built by hand instead of with Fetch(), as the completion must go to careless. These two
        // therefore do not count in iCompletions, and FetchOne below still finds its own outcome.
        FunctorAsync functor = MakeFunctorAsync(careless, &CarelessCompletion::Completed);
        fetch->Set(new Uri(B(server.Url(path))), functor);
        Manager().Fetch(fetch);
    }
    // An ordinary fetch behind them still runs: neither failure cost a fetcher.
    const Outcome after = FetchOne(server.Url("/after"));
    // There are two fetchers and two failing completions, so if a failure cost its fetcher, none
    // would be left to run this fetch.
    EXPECT_EQ(after.iLevel, Quintara::Error::eNone);
    // "/after" may overtake the others on the second fetcher, so its result does not mean that
    // both careless completions have run. Waits 5 s at most.
    for (int i = 0; i < 500 && careless.iCalls < 2; i++) {
        Thread::Sleep(10);
    }
    // Deleted before the counters are read, so that handlers still due after the last completion
    // have run, and while careless, which the fetches refer to, still exists.
    delete iManager;
    iManager = nullptr;
    EXPECT_EQ(careless.iCalls, 2u);
    // The three are "/missing", "/not-xml" and "/after": the begin and end handlers also run for a
    // fetch that fails or whose completion throws.
    EXPECT_EQ(iBegun, 3u);
    EXPECT_EQ(iEnded, 3u);
    // The fetch error escaping its completion goes to the error handler; the parse
    // error is only logged.
    EXPECT_EQ(iFailed, 1u);
}

/*
 * Tests the InitParams record through its C++ members and through the C functions that take a
 * handle to it. A value refused by a member setter throws AssertionFailed; the same refusal
 * through C returns normally and reaches the unhandled-exception hook, where ReportRecorder stores
 * it. The kTunables table drives the tests of plain numbers, while strings, flags and callbacks
 * have tests of their own. A last fixture adds an Env with a recorded log to see what the default
 * async error handler writes.
 */
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// The two expected origins of an assertion: refused values are caught in the record itself, null
// handles already in the C layer.
const char* const kParamsFile = "Quintara/Net/Kelvo";
const char* const kCFile = "Quintara/Net/Bindings/C/KelvoC";

// Records what reaches the unhandled-exception report.
class ReportRecorder : public IUnhandledExceptionHook
{
public:
    // Message and file are kept as strings, because the exception object need not outlive this
    // call.
    void Report(Exception& aException) override
    {
        iMessages.push_back(aException.Message());
        iFiles.push_back(aException.File());
    }
    // A std::exception carries no file name. The empty entry keeps iMessages and iFiles the same
    // length, so that one index fits both.
    void Report(std::exception& aException) override { iMessages.push_back(aException.what()); iFiles.push_back(""); }
    void Report(const char* aMessage, const char* aFile, uint32_t) override
    {
        iMessages.push_back(aMessage);
        iFiles.push_back(aFile);
    }
    // Left empty, so that the counts in iMessages come from the Report overloads alone.
    void ReportAssertion(const char*, uint32_t) override {}
    void ReportText(const char*) override {}
public:
    std::vector<std::string> iMessages;
    std::vector<std::string> iFiles;
};

class InitParamsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iParams = InitParams::Create();
        // The hook points into this fixture, so TearDown has to unset it before the fixture is
        // destroyed.
        SetUnhandledExceptionHook(&iReports);
    }
    void TearDown() override
    {
        SetUnhandledExceptionHook(nullptr);
        delete iParams;
    }
    // The handle is the InitParams pointer itself, so C calls and member calls within a test act
    // on the same record.
    KelvoHandleInitParams Handle() { return iParams; }
    // The one report of a refused C call: an assertion at aFile.
    void ExpectOneAssertion(const char* aFile, const std::string& aLabel)
    {
        // An ASSERT, because entry 0 is read next. It leaves just this helper on failure; the
        // calling test goes on.
        ASSERT_EQ(1u, iReports.iMessages.size()) << aLabel;
        EXPECT_EQ("AssertionFailed", iReports.iMessages[0]) << aLabel;
        EXPECT_EQ(aFile, iReports.iFiles[0]) << aLabel;
        // Emptied so that the next refusal in the same test is again expected to be report number
        // one.
        iReports.iMessages.clear();
        iReports.iFiles.clear();
    }
protected:
    InitParams* iParams = nullptr;
    ReportRecorder iReports;
};

// A row of kTunables. iAccepted differs from iDefault in each row, so reading it back proves that
// the setter stored it. iRefused is empty where the table names no refused value, and the refusal
// test then skips the row.
struct Tunable
{
    const char* iLabel;
    void (*iSet)(KelvoHandleInitParams, uint32_t);
    uint32_t (*iGet)(KelvoHandleInitParams);
    uint32_t iDefault;
    uint32_t iAccepted;
    std::vector<uint32_t> iRefused;
};

// Every C setter and getter pair, in record order, with the values the checks accept and refuse.
const std::vector<Tunable> kTunables = {
    {"TcpConnectTimeout", KelvoInitParamsSetTcpConnectTimeout, KelvoInitParamsTcpConnectTimeoutMs, 3000, 1, {0}},
    {"MsearchTime", KelvoInitParamsSetMsearchTime, KelvoInitParamsMsearchTimeSecs, 3, 5, {0, 6}},
    {"MsearchTtl", KelvoInitParamsSetMsearchTtl, KelvoInitParamsMsearchTtl, 2, 255, {0}},
    {"NumEventSessionThreads", KelvoInitParamsSetNumEventSessionThreads, KelvoInitParamsNumEventSessionThreads, 4, 1, {0}},
    {"NumXmlFetcherThreads", KelvoInitParamsSetNumXmlFetcherThreads, KelvoInitParamsNumXmlFetcherThreads, 4, 9, {0}},
    {"NumActionInvokerThreads", KelvoInitParamsSetNumActionInvokerThreads, KelvoInitParamsNumActionInvokerThreads, 4, 8, {0}},
    {"NumInvocations", KelvoInitParamsSetNumInvocations, KelvoInitParamsNumInvocations, 20, 100, {0}},
    {"NumSubscriberThreads", KelvoInitParamsSetNumSubscriberThreads, KelvoInitParamsNumSubscriberThreads, 4, 2, {0}},
    {"InvocationTimeout", KelvoInitParamsSetInvocationTimeout, KelvoInitParamsInvocationTimeoutMs, 60000, 1, {0}},
    {"SubscriptionDuration", KelvoInitParamsSetSubscriptionDuration, KelvoInitParamsSubscriptionDurationSecs, 1800, 300, {0}},
    {"PendingSubscriptionTimeout", KelvoInitParamsSetPendingSubscriptionTimeout, KelvoInitParamsPendingSubscriptionTimeoutMs, 2000, 1, {0}},
    // 0 would divide by zero when announcements are scheduled; above 8589934 the pacing wraps.
    {"DvMaxUpdateTime", KelvoInitParamsSetDvMaxUpdateTime, KelvoInitParamsDvMaxUpdateTimeSecs, 1800, 8589934, {0, 8589935, 0xffffffff}},
    {"DvNumServerThreads", KelvoInitParamsSetDvNumServerThreads, KelvoInitParamsDvNumServerThreads, 4, 1, {0}},
    {"DvNumPublisherThreads", KelvoInitParamsSetDvNumPublisherThreads, KelvoInitParamsDvNumPublisherThreads, 4, 16, {0}},
    {"DvNumWebSocketThreads", KelvoInitParamsSetDvNumWebSocketThreads, KelvoInitParamsDvNumWebSocketThreads, 0, 3, {}},
    {"CpUpnpEventServerPort", KelvoInitParamsSetCpUpnpEventServerPort, KelvoInitParamsCpUpnpEventServerPort, 0, 49152, {}},
    {"DvUpnpServerPort", KelvoInitParamsSetDvUpnpServerPort, KelvoInitParamsDvUpnpServerPort, 0, 55178, {}},
    {"DvWebSocketPort", KelvoInitParamsSetDvWebSocketPort, KelvoInitParamsDvWebSocketPort, 0, 54321, {}},
};

struct CallRecord
{
    int iCalls = 0;
    void* iPtr = nullptr;
    void* iHandle = nullptr;
    std::string iMsg;
};
// The C callbacks are plain functions without state of their own, so they record into this global.
// A test must assign a fresh CallRecord before the call it wants to count.
CallRecord gCall;

void RecordNoArgs(void* aPtr) { gCall.iCalls++; gCall.iPtr = aPtr; }
void RecordMsg(void* aPtr, const char* aMsg) { gCall.iCalls++; gCall.iPtr = aPtr; gCall.iMsg = aMsg; }
void RecordHandle(void* aPtr, void* aHandle) { gCall.iCalls++; gCall.iPtr = aPtr; gCall.iHandle = aHandle; }
// Serves only as an address to store and compare; the tests do not call it.
void FreeNothing(void*) {}

// An IAsync that describes itself with two pairs.
class AsyncStub : public IAsync
{
public:
    void Output(IAsyncOutput& aOutput) override
    {
        aOutput.Output("Service", "urn:x:1");
        // The "% d" in this value would be read as a conversion if the text were ever used as a
        // format string, so it has to reach the log unchanged.
        aOutput.Output("Error", "50% done");
    }
};

class LogRecorder
{
public:
    void Output(const char* aText) { iLog.push_back(aText); }
    std::vector<std::string> iLog;
};

} // namespace

TEST_F(InitParamsTest, CGettersReadTheDefaultsInRecordOrder)
{
    // The same defaults as in the table, written out a second time in order. A row moved or
    // changed in kTunables alone therefore fails the comparison after the loop.
    std::vector<uint32_t> expected = {3000, 3, 2, 4, 4, 4, 20, 4, 60000, 1800, 2000, 1800, 4, 4, 0, 0, 0, 0};
    std::vector<uint32_t> actual;
    for (const Tunable& t : kTunables) {
        actual.push_back(t.iGet(Handle()));
        EXPECT_EQ(t.iDefault, actual.back()) << t.iLabel;
    }
    EXPECT_EQ(expected, actual);
    EXPECT_EQ(0u, KelvoInitParamsDvIsBonjourEnabled(Handle()));
    EXPECT_EQ(0u, KelvoInitParamsIsHostUdpLowQuality(Handle()));
}

TEST_F(InitParamsTest, MemberOnlyDefaults)
{
    // The variables start with values other than the expected defaults. The checks below thus
    // prove that the getter writes its out parameters even when it returns false.
    const char* host = "x";
    bool cache = true;
    EXPECT_FALSE(iParams->DvIsBonjourEnabled(host, cache));
    EXPECT_STREQ("", host);
    EXPECT_FALSE(cache);
    // Starts at 1 and 0 for the same reason: the expected results are 0 and 50.
    uint32_t port = 1;
    uint32_t priority = 0;
    EXPECT_FALSE(iParams->IsShellEnabled(port, priority));
    EXPECT_EQ(0u, port);
    EXPECT_EQ(50u, priority);
    uint32_t byebye = 0;
    uint32_t alive = 0;
    iParams->DvAnnouncementMsgIntervals(byebye, alive);
    EXPECT_EQ(10u, byebye);
    EXPECT_EQ(40u, alive);
    EXPECT_EQ(0u, iParams->DvPublisherPauseMs());
    EXPECT_EQ(50u, iParams->DvPublisherThreadPriority());
    EXPECT_EQ(0u, iParams->DvNumLpecThreads());
    EXPECT_EQ(0u, iParams->DvLpecServerPort());
    EXPECT_EQ(60u, iParams->TimerManagerPriority());
    EXPECT_EQ(0u, iParams->OsCreateValue());
    EXPECT_EQ(0u, iParams->LoopbackNetworkAdapter());
    EXPECT_EQ(0u, iParams->HttpUserAgent().Bytes());
    EXPECT_EQ(nullptr, iParams->FreeExternal());
    // The built-in host name is not spelled out here; it just has to exist and not be empty.
    ASSERT_NE(nullptr, iParams->DnsProbeHost());
    EXPECT_STRNE("", iParams->DnsProbeHost());
}

TEST_F(InitParamsTest, DefaultCallbacks)
{
    // These three have built-in handlers and can be called without any set-up. The callbacks below
    // start empty, so a caller has to test IsEmpty first.
    EXPECT_FALSE(iParams->LogOutput().IsEmpty());
    EXPECT_FALSE(iParams->FatalErrorHandler().IsEmpty());
    EXPECT_FALSE(iParams->AsyncErrorHandler().IsEmpty());
    EXPECT_TRUE(iParams->AsyncBeginHandler().IsEmpty());
    EXPECT_TRUE(iParams->AsyncEndHandler().IsEmpty());
    EXPECT_TRUE(iParams->SubnetListChangedListener().IsEmpty());
    EXPECT_TRUE(iParams->SubnetAddedListener().IsEmpty());
    EXPECT_TRUE(iParams->SubnetRemovedListener().IsEmpty());
    EXPECT_TRUE(iParams->NetworkAdapterChangedListener().IsEmpty());
    EXPECT_TRUE(iParams->ThreadExitHandler().IsEmpty());
}

TEST_F(InitParamsTest, CSettersStoreAcceptedValues)
{
    for (const Tunable& t : kTunables) {
        t.iSet(Handle(), t.iAccepted);
        EXPECT_EQ(t.iAccepted, t.iGet(Handle())) << t.iLabel;
    }
    EXPECT_TRUE(iReports.iMessages.empty());
}

TEST_F(InitParamsTest, CSetterRefusalIsReportedAndKeepsTheValue)
{
    for (const Tunable& t : kTunables) {
        for (uint32_t refused : t.iRefused) {
            const std::string label = std::string(t.iLabel) + " " + std::to_string(refused);
            // The call must return normally: an exception that crossed the C boundary would fail
            // the test here. The value still equals the default because each test gets a new
            // record and nothing else has set it.
            t.iSet(Handle(), refused);
            EXPECT_EQ(t.iDefault, t.iGet(Handle())) << label;
            ExpectOneAssertion(kParamsFile, label);
        }
    }
}

TEST_F(InitParamsTest, MemberSetterRefusalAssertsAndKeepsTheValue)
{
    struct Case
    {
        const char* iLabel;
        // The lambdas in the table capture nothing, which is what lets them convert to this plain
        // function pointer.
        void (*iSet)(InitParams&);
    };
    // Most rows sit one step outside a range: 1 and 100 around the priorities 2 to 99, 0 and 1000
    // around the intervals 1 to 999. In the interval rows just one of the two arguments is bad,
    // which shows that each is checked by itself.
    const Case cases[] = {
        {"publisher priority 1", [](InitParams& p) { p.SetDvPublisherThreadPriority(1); }},
        {"publisher priority 100", [](InitParams& p) { p.SetDvPublisherThreadPriority(100); }},
        {"intervals (0, 40)", [](InitParams& p) { p.SetDvAnnouncementMsgIntervals(0, 40); }},
        {"intervals (1000, 40)", [](InitParams& p) { p.SetDvAnnouncementMsgIntervals(1000, 40); }},
        {"intervals (10, 0)", [](InitParams& p) { p.SetDvAnnouncementMsgIntervals(10, 0); }},
        {"intervals (10, 1000)", [](InitParams& p) { p.SetDvAnnouncementMsgIntervals(10, 1000); }},
        {"max update time 0", [](InitParams& p) { p.SetDvMaxUpdateTime(0); }},
        {"empty fatal-error handler", [](InitParams& p) { p.SetFatalErrorHandler(FunctorMsg()); }},
    };
    for (const Case& c : cases) {
        try {
            c.iSet(*iParams);
            // Reached only if the setter did not throw. It records a failure and lets the
            // remaining rows run.
            ADD_FAILURE() << c.iLabel << ": no assertion";
        }
        catch (AssertionFailed& e) {
            EXPECT_STREQ(kParamsFile, e.File()) << c.iLabel;
        }
    }
    // Checked once after all the rows, since none of them may leave a trace. The pair (10, 1000)
    // must not have stored its valid first half either, though 10 is also the default; the row
    // (1000, 40) covers the other order.
    uint32_t byebye = 0;
    uint32_t alive = 0;
    iParams->DvAnnouncementMsgIntervals(byebye, alive);
    EXPECT_EQ(10u, byebye);
    EXPECT_EQ(40u, alive);
    EXPECT_EQ(50u, iParams->DvPublisherThreadPriority());
    EXPECT_EQ(1800u, iParams->DvMaxUpdateTimeSecs());
    EXPECT_FALSE(iParams->FatalErrorHandler().IsEmpty());
}

TEST_F(InitParamsTest, MemberSettersAcceptTheirBounds)
{
    // The lowest and highest accepted values, the neighbours of those refused in the test above.
    iParams->SetDvPublisherThreadPriority(2);
    EXPECT_EQ(2u, iParams->DvPublisherThreadPriority());
    iParams->SetDvPublisherThreadPriority(99);
    EXPECT_EQ(99u, iParams->DvPublisherThreadPriority());
    iParams->SetDvAnnouncementMsgIntervals(1, 999);
    uint32_t byebye = 0;
    uint32_t alive = 0;
    iParams->DvAnnouncementMsgIntervals(byebye, alive);
    EXPECT_EQ(1u, byebye);
    EXPECT_EQ(999u, alive);
    iParams->SetDvMaxUpdateTime(1);
    EXPECT_EQ(1u, iParams->DvMaxUpdateTimeSecs());
}

TEST_F(InitParamsTest, MemberOnlySettersStoreTheirValues)
{
    iParams->SetDvPublisherPause(25);
    iParams->SetDvNumLpecThreads(3);
    iParams->SetDvLpecServerPort(2324);
    iParams->SetTimerManagerPriority(70);
    iParams->SetOsCreateValue(0xffffffff);
    iParams->SetEnableShell(2323, 40);
    iParams->SetDnsProbeHost("probe.invalid");
    EXPECT_EQ(25u, iParams->DvPublisherPauseMs());
    EXPECT_EQ(3u, iParams->DvNumLpecThreads());
    EXPECT_EQ(2324u, iParams->DvLpecServerPort());
    EXPECT_EQ(70u, iParams->TimerManagerPriority());
    EXPECT_EQ(0xffffffffu, iParams->OsCreateValue());
    uint32_t port = 0;
    uint32_t priority = 0;
    EXPECT_TRUE(iParams->IsShellEnabled(port, priority));
    EXPECT_EQ(2323u, port);
    EXPECT_EQ(40u, priority);
    EXPECT_STREQ("probe.invalid", iParams->DnsProbeHost());
}

TEST_F(InitParamsTest, DnsProbeHostIsCopiedAndNullRestoresTheDefault)
{
    // Copied into a std::string, because the pointer from DnsProbeHost may not survive the setter
    // calls that follow.
    const std::string builtIn = iParams->DnsProbeHost();
    char host[] = "probe.invalid";
    iParams->SetDnsProbeHost(host);
    // Changes the caller's buffer after the call. Had the record kept the pointer, the next check
    // would read "Xrobe.invalid".
    host[0] = 'X';
    EXPECT_STREQ("probe.invalid", iParams->DnsProbeHost());
    iParams->SetDnsProbeHost(nullptr);
    EXPECT_EQ(builtIn, iParams->DnsProbeHost());
}

TEST_F(InitParamsTest, BonjourCacheFlagIsTheLowByte)
{
    struct Case { uint32_t iValue; bool iCache; };
    // Only a low byte of exactly 1 turns the flag on: 257 is 0x101, whose low byte is 1, while
    // 0x100 leaves 0 and 2 stays 2, both false.
    const Case cases[] = {{1, true}, {257, true}, {2, false}, {0, false}, {0x100, false}};
    for (const Case& c : cases) {
        KelvoInitParamsSetDvEnableBonjour(Handle(), "kelvo-host", c.iValue);
        const char* host = nullptr;
        // Starts as the opposite of the expected flag, so a getter that did not write it would
        // fail.
        bool cache = !c.iCache;
        EXPECT_TRUE(iParams->DvIsBonjourEnabled(host, cache)) << c.iValue;
        EXPECT_EQ(c.iCache, cache) << c.iValue;
        EXPECT_STREQ("kelvo-host", host);
        // Bonjour counts as enabled for each of these values, 0 included: the number sets the
        // cache flag and does not switch the feature off.
        EXPECT_EQ(1u, KelvoInitParamsDvIsBonjourEnabled(Handle())) << c.iValue;
    }
}

TEST_F(InitParamsTest, BonjourHostNameIsCopiedAndNullIsEmpty)
{
    char name[] = "kelvo-host";
    KelvoInitParamsSetDvEnableBonjour(Handle(), name, 1);
    name[0] = 'X';
    const char* host = nullptr;
    bool cache = false;
    EXPECT_TRUE(iParams->DvIsBonjourEnabled(host, cache));
    EXPECT_STREQ("kelvo-host", host);
    // A null name does not disable Bonjour. It stays enabled, and the host reads as an empty
    // string instead of null.
    KelvoInitParamsSetDvEnableBonjour(Handle(), nullptr, 0);
    EXPECT_TRUE(iParams->DvIsBonjourEnabled(host, cache));
    EXPECT_STREQ("", host);
    EXPECT_TRUE(iReports.iMessages.empty());
}

TEST_F(InitParamsTest, HostUdpLowQualityIsAnyNonZero)
{
    // 7 is stored as a truth value, so the C getter returns 1 and not the number that was passed.
    KelvoInitParamsSetHostUdpIsLowQuality(Handle(), 7);
    EXPECT_EQ(1u, KelvoInitParamsIsHostUdpLowQuality(Handle()));
    EXPECT_TRUE(iParams->IsHostUdpLowQuality());
    KelvoInitParamsSetHostUdpIsLowQuality(Handle(), 0);
    EXPECT_EQ(0u, KelvoInitParamsIsHostUdpLowQuality(Handle()));
}

TEST_F(InitParamsTest, LastLoopbackSetterWins)
{
    KelvoInitParamsSetUseLoopbackNetworkAdapter(Handle());
    EXPECT_EQ(1u, iParams->LoopbackNetworkAdapter());
    KelvoInitParamsSetIncludeLoopbackNetworkAdapter(Handle());
    EXPECT_EQ(2u, iParams->LoopbackNetworkAdapter());
    // Going back from 2 to 1 shows that the later call wins, and not the larger value.
    KelvoInitParamsSetUseLoopbackNetworkAdapter(Handle());
    EXPECT_EQ(1u, iParams->LoopbackNetworkAdapter());
}

TEST_F(InitParamsTest, HttpUserAgentIsCopiedAndNullIsEmpty)
{
    char agent[] = "kelvo/1.0";
    KelvoInitParamsSetHttpUserAgent(Handle(), agent);
    // The record must hold its own copy, so this change may not show in the next check.
    agent[0] = 'X';
    EXPECT_TRUE(iParams->HttpUserAgent().Equals(Brn("kelvo/1.0")));
    KelvoInitParamsSetHttpUserAgent(Handle(), nullptr);
    EXPECT_EQ(0u, iParams->HttpUserAgent().Bytes());
    // A 600-byte agent has to come back at full length, which rules out a smaller fixed buffer
    // that cuts the text.
    const std::string longAgent(600, 'a');
    iParams->SetHttpUserAgent(Brn(longAgent.c_str()));
    EXPECT_EQ(600u, iParams->HttpUserAgent().Bytes());
    EXPECT_TRUE(iReports.iMessages.empty());
}

TEST_F(InitParamsTest, FreeExternalCallback)
{
    KelvoInitParamsSetFreeExternalCallback(Handle(), FreeNothing);
    EXPECT_EQ(&FreeNothing, iParams->FreeExternal());
    // Null is accepted here and removes the callback without a report.
    KelvoInitParamsSetFreeExternalCallback(Handle(), nullptr);
    EXPECT_EQ(nullptr, iParams->FreeExternal());
}

TEST_F(InitParamsTest, CCallbacksReceiveTheirUserPointerFirst)
{
    // A row pairs the C setter with a call through the functor that the record then returns, so
    // the test covers the whole way from the C function pointer to its invocation. iMsg stays
    // empty for callbacks that pass no text.
    struct Case
    {
        const char* iLabel;
        void (*iSet)(KelvoHandleInitParams, void*);
        void (*iCall)(InitParams&);
        const char* iMsg;
    };
    // Static, because the lambdas below must not capture: they can name a static local without
    // doing so.
    static AsyncStub async;
    const Case cases[] = {
        {"log output", [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetLogOutput(h, RecordMsg, p); },
         [](InitParams& ip) { ip.LogOutput()("log text"); }, "log text"},
        {"fatal error", [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetFatalErrorHandler(h, RecordMsg, p); },
         [](InitParams& ip) { ip.FatalErrorHandler()("fatal text"); }, "fatal text"},
        {"async begin", [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetAsyncBeginHandler(h, RecordHandle, p); },
         [](InitParams& ip) { ip.AsyncBeginHandler()(async); }, ""},
        {"async end", [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetAsyncEndHandler(h, RecordHandle, p); },
         [](InitParams& ip) { ip.AsyncEndHandler()(async); }, ""},
        {"async error", [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetAsyncErrorHandler(h, RecordHandle, p); },
         [](InitParams& ip) { ip.AsyncErrorHandler()(async); }, ""},
        {"subnet list changed",
         [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetSubnetListChangedListener(h, RecordNoArgs, p); },
         [](InitParams& ip) { ip.SubnetListChangedListener()(); }, ""},
        {"thread exit", [](KelvoHandleInitParams h, void* p) { KelvoInitParamsSetThreadExitHandler(h, RecordNoArgs, p); },
         [](InitParams& ip) { ip.ThreadExitHandler()(); }, ""},
    };
    for (const Case& c : cases) {
        gCall = CallRecord();
        // Its address alone matters. Being new to the record, it proves that the pointer given to
        // the setter is the one handed back.
        int user = 0;
        c.iSet(Handle(), &user);
        c.iCall(*iParams);
        EXPECT_EQ(1, gCall.iCalls) << c.iLabel;
        EXPECT_EQ(&user, gCall.iPtr) << c.iLabel;
        EXPECT_EQ(c.iMsg, gCall.iMsg) << c.iLabel;
        // Compares the first five characters, which selects the three async rows; the other
        // callbacks receive no handle.
        if (std::string(c.iLabel).compare(0, 5, "async") == 0) {
            // The callback gets the IAsync pointer as void*. The cast goes through IAsync first,
            // because a base-class address need not equal that of the whole object.
            EXPECT_EQ(static_cast<void*>(static_cast<IAsync*>(&async)), gCall.iHandle) << c.iLabel;
        }
    }
    EXPECT_TRUE(iReports.iMessages.empty());
}

TEST_F(InitParamsTest, NullCCallbackIsEmptyWhateverItsUserPointer)
{
    int user = 0;
    KelvoInitParamsSetAsyncBeginHandler(Handle(), RecordHandle, &user);
    // Replaces a handler that was set, so this also shows that null clears it. A user pointer
    // without a function must not produce a functor that looks callable.
    KelvoInitParamsSetAsyncBeginHandler(Handle(), nullptr, &user);
    KelvoInitParamsSetThreadExitHandler(Handle(), nullptr, &user);
    KelvoInitParamsSetSubnetAddedListener(Handle(), nullptr, &user);
    // Log output has a default handler, yet null may remove it. The fatal-error handler in the
    // next test behaves differently.
    KelvoInitParamsSetLogOutput(Handle(), nullptr, nullptr);
    EXPECT_TRUE(iParams->AsyncBeginHandler().IsEmpty());
    EXPECT_TRUE(iParams->ThreadExitHandler().IsEmpty());
    EXPECT_TRUE(iParams->SubnetAddedListener().IsEmpty());
    EXPECT_TRUE(iParams->LogOutput().IsEmpty());
    EXPECT_TRUE(iReports.iMessages.empty());
}

TEST_F(InitParamsTest, NullCFatalErrorHandlerIsRefused)
{
    int user = 0;
    KelvoInitParamsSetFatalErrorHandler(Handle(), RecordMsg, &user);
    // The refusal must leave both the earlier function and its user pointer in place, which the
    // call through FatalErrorHandler below confirms.
    KelvoInitParamsSetFatalErrorHandler(Handle(), nullptr, &user);
    ExpectOneAssertion(kParamsFile, "null fatal-error handler");
    // Cleared just before the call, so the pointer and text checked below can come from this call
    // alone.
    gCall = CallRecord();
    iParams->FatalErrorHandler()("still set");
    EXPECT_EQ(&user, gCall.iPtr);
    EXPECT_EQ("still set", gCall.iMsg);
}

TEST_F(InitParamsTest, NullHandleIsReportedNotDereferenced)
{
    // A valid value, so the null handle is the one thing to refuse. The report therefore names the
    // C layer's file and not that of the record.
    KelvoInitParamsSetMsearchTime(nullptr, 2);
    ExpectOneAssertion(kCFile, "setter");
    // A getter has no way to signal the failure in its result: it returns 0, and the report tells
    // it from a stored 0.
    EXPECT_EQ(0u, KelvoInitParamsMsearchTimeSecs(nullptr));
    ExpectOneAssertion(kCFile, "getter");
    KelvoInitParamsSetLogOutput(nullptr, RecordMsg, nullptr);
    ExpectOneAssertion(kCFile, "functor setter");
    // Destroying null is allowed. ExpectOneAssertion emptied the reports before, so the check
    // below speaks for this call only.
    KelvoInitParamsDestroy(nullptr);
    EXPECT_TRUE(iReports.iMessages.empty());
}

TEST_F(InitParamsTest, CreateAndDestroyThroughTheC)
{
    // Uses a record of its own, not the fixture's. Two strings are stored first, so that it is
    // destroyed while it holds data.
    KelvoHandleInitParams params = KelvoInitParamsCreate();
    ASSERT_NE(nullptr, params);
    KelvoInitParamsSetHttpUserAgent(params, "agent");
    KelvoInitParamsSetDvEnableBonjour(params, "host", 1);
    KelvoInitParamsDestroy(params);
}

// The default fatal-error handler prints the text as it stands and ends the process.
TEST(InitParamsDeathTest, DefaultFatalErrorHandlerPrintsUnformattedAndAborts)
{
    // In this style gtest starts the test binary again for the child process instead of merely
    // forking, which avoids trouble with threads that are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches the child's standard error. If the text were used as a format string,
    // "%s" would be replaced and the pattern would not match.
    EXPECT_DEATH(InitParams::DefaultFatalErrorHandler("Unhandled exception 100%s done\n"),
                 "Unhandled exception 100%s done");
}

class InitParamsLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The log goes to iLog, a member of the fixture. TearDown deletes the Env before members
        // are destroyed, so the functor does not outlive its target.
        iEnv = Env::CreateMinimal(MakeFunctorMsg(iLog, &LogRecorder::Output));
        iParams = InitParams::Create();
    }
    void TearDown() override
    {
        delete iParams;
        delete iEnv;
        // Cleared by hand after the delete, so that the global does not keep pointing at the
        // deleted Env in a later test.
        gEnv = nullptr;
    }
protected:
    LogRecorder iLog;
    Env* iEnv = nullptr;
    InitParams* iParams = nullptr;
};

TEST_F(InitParamsLogTest, DefaultAsyncErrorHandlerLogsEachPairBetweenRules)
{
    AsyncStub async;
    iParams->AsyncErrorHandler()(async);
    const std::string rule = "------------------------------\n";
    // Four entries mean four separate log calls: a rule, one line for each pair from AsyncStub in
    // the order of its Output calls, and the rule again.
    const std::vector<std::string> expected = {rule, "Service:  urn:x:1\n", "Error:  50% done\n", rule};
    EXPECT_EQ(expected, iLog.iLog);
}

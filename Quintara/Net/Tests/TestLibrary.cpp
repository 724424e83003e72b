/*
 * Exercises the library's life cycle through the static Library calls, their C wrappers and
 * LibraryInstance: full and minimal initialisation, stack starts, suspend and resume, and close.
 * The fixture installs a recorder as the unhandled-exception hook, supplies loopback parameters
 * that report to it, and closes the library after each test, so a test may end with the library
 * still running. State is checked through the process-wide gEnv, gCpStack and gDvStack. Ownership
 * of the InitParams record matters throughout: a successful full initialisation takes it, while a
 * failed or a minimal one leaves it for the caller to delete. Tests that start a stack call
 * KELVO_REQUIRE_NETNS first.
 */
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <gtest/gtest.h>

#include <string.h>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// On a little-endian host this is stored as the bytes 7f 00 00 01, the order in which the address
// goes on the wire.
const uint32_t kLoopback = 0x0100007f;       // 127.0.0.1 in network byte order
const uint32_t kLoopbackSubnet = 0x0000007f; // 127.0.0.0/8

// The hook points into the fixture object, so it has to be cleared before the fixture is
// destroyed.
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override { SetUnhandledExceptionHook(&iRecorder); }
    void TearDown() override
    {
        // Close comes before the hook is cleared, so a fatal report raised while closing still
        // reaches the recorder. After a test that has closed the library itself, this second call
        // does nothing.
        Library::Close();
        EXPECT_EQ(nullptr, gEnv);
        SetUnhandledExceptionHook(nullptr);
    }
    // Makes a fresh record on each call; the test must either delete it or hand it to a full
    // initialisation that succeeds.
    InitParams* NewParams() { return Quintara::Test::LoopbackParams(iRecorder); }
    Quintara::Test::Recorder iRecorder;
};

} // namespace

TEST_F(LibraryTest, InitialiseOnceCloseAndInitialiseAgain)
{
    Env& env = Library::Initialise(NewParams());
    EXPECT_EQ(&env, gEnv);
    EXPECT_NE(nullptr, env.NetworkAdapterList());

    // One record serves both refused calls, since neither takes it over; it is still the test's to
    // delete afterwards.
    InitParams* second = NewParams();
    EXPECT_THROW(Library::Initialise(second), AssertionFailed);
    EXPECT_THROW(Library::InitialiseMinimal(second), AssertionFailed);
    // A refused call must leave the running Env in place, not replace or close it.
    EXPECT_EQ(&env, gEnv);
    delete second;

    Library::Close();
    EXPECT_EQ(nullptr, gEnv);
    EXPECT_EQ(nullptr, gCpStack);
    EXPECT_EQ(nullptr, gDvStack);
    Library::Close(); // nothing to close: ignored

    // Needs a new record, because the first one went to the library with the first successful
    // call.
    Env& again = Library::Initialise(NewParams());
    EXPECT_EQ(&again, gEnv);
    EXPECT_TRUE(iRecorder.FatalReports().empty());
}

TEST_F(LibraryTest, FailedInitialiseLeavesNoContextAndTheParamsWithTheCaller)
{
    InitParams* params = NewParams();
    params->SetTimerManagerPriority(0); // below the lowest library priority
    EXPECT_THROW(Library::Initialise(params), AssertionFailed);
    EXPECT_EQ(nullptr, gEnv);
    // The retry works only if the failed attempt neither deleted the record nor left gEnv set, as
    // a set gEnv would make the next call assert.
    params->SetTimerManagerPriority(60);
    Library::Initialise(params); // the same record, now owned by the library
    // Comparing pointers shows that the Env uses the caller's record itself and not a copy.
    EXPECT_EQ(params, gEnv->InitParams());
}

TEST_F(LibraryTest, FailedCInitialiseGivesMinusOneAndLeavesTheParamsToDestroy)
{
    InitParams* params = NewParams();
    params->SetTimerManagerPriority(0);
    // The C wrapper turns the assertion that the C++ call would throw into a return value, so no
    // exception crosses into C code.
    EXPECT_EQ(-1, KelvoLibraryInitialise(params));
    EXPECT_EQ(nullptr, gEnv);
    // A failure value, not a report.
    EXPECT_TRUE(iRecorder.FatalReports().empty());
    // Still the caller's: had the library deleted them, this would free them twice.
    KelvoInitParamsDestroy(params);
    EXPECT_EQ(-1, KelvoLibraryInitialise(nullptr));
    EXPECT_EQ(-1, KelvoLibraryInitialiseMinimal(nullptr));
    EXPECT_EQ(nullptr, gEnv);
}

TEST_F(LibraryTest, MinimalParamsMayBeDestroyedAtOnce)
{
    InitParams* params = NewParams();
    Env& env = Library::InitialiseMinimal(params);
    // Deleted before the Env is used again, so the logging below shows that the Env no longer
    // needs the record.
    delete params;
    EXPECT_EQ(nullptr, env.InitParams());
    EXPECT_EQ(nullptr, env.NetworkAdapterList());
    Log::Print("still logging %d\n", 1);
    EXPECT_NE(std::string::npos, iRecorder.LogText().find("still logging 1\n"));
    // A minimal Env counts as a running library: a full initialisation on top of it is refused and
    // its record stays with the test.
    InitParams* refused = NewParams();
    EXPECT_THROW(Library::Initialise(refused), AssertionFailed);
    delete refused;
}

TEST_F(LibraryTest, OperationsThatNeedAFullLibraryAssertWithoutOne)
{
    struct Case
    {
        const char* iLabel;
        // A plain function pointer suffices because the lambdas capture nothing; kLoopback is a
        // constant and can be used in them without capture.
        void (*iCall)();
    };
    const Case cases[] = {
        {"StartCp", [] { Library::StartCp(kLoopback); }},
        {"StartDv", [] { Library::StartDv(); }},
        {"StartCombined", [] { Library::StartCombined(kLoopback); }},
        {"CreateSubnetList", [] { (void)Library::CreateSubnetList(); }},
        {"CreateNetworkAdapterList", [] { (void)Library::CreateNetworkAdapterList(); }},
        {"SetCurrentSubnet", [] { Library::SetCurrentSubnet(kLoopback); }},
        {"CurrentSubnetAdapter", [] { (void)Library::CurrentSubnetAdapter("c"); }},
        {"RefreshNetworkAdapterList", [] { Library::RefreshNetworkAdapterList(); }},
    };
    // The same calls run twice, first with no Env at all and then with a minimal one. Both must
    // refuse, so having a non-null gEnv is not enough for these operations.
    for (const char* state : {"before initialisation", "after minimal initialisation"}) {
        // The minimal Env made in the second pass stays up for all its cases and is closed after
        // the loop.
        if (strcmp(state, "after minimal initialisation") == 0) {
            InitParams* params = NewParams();
            Library::InitialiseMinimal(params);
            delete params;
        }
        for (const Case& c : cases) {
            EXPECT_THROW(c.iCall(), AssertionFailed) << c.iLabel << " " << state;
        }
        // Also shows that the refused StartCombined left neither half behind.
        EXPECT_EQ(nullptr, gCpStack) << state;
        EXPECT_EQ(nullptr, gDvStack) << state;
    }
    Library::Close();
    // Suspend and resume work with a minimal Env, so they are not in the table; they are checked
    // here, after the close, with no Env at all.
    EXPECT_THROW(Library::NotifySuspended(), AssertionFailed);
    EXPECT_THROW(Library::NotifyResumed(), AssertionFailed);
    // Null lists need no library.
    Library::DestroySubnetList(nullptr);
    Library::DestroyNetworkAdapterList(nullptr);
}

TEST_F(LibraryTest, EachStackStartsOnceAndASecondStartKeepsTheFirst)
{
    KELVO_REQUIRE_NETNS();
    Env& env = Library::Initialise(NewParams());
    Library::StartCp(kLoopback);
    Net::CpStack* cp = gCpStack;
    ASSERT_NE(nullptr, cp);
    EXPECT_EQ(cp, env.CpStack());
    // The second start must fail before it touches gCpStack; the pointer comparison that follows
    // would catch a replaced stack.
    EXPECT_THROW(Library::StartCp(kLoopback), AssertionFailed);
    EXPECT_EQ(cp, gCpStack);
    Library::StartDv();
    Net::DvStack* dv = gDvStack;
    ASSERT_NE(nullptr, dv);
    EXPECT_THROW(Library::StartDv(), AssertionFailed);
    // With both stacks running, the combined start must change neither of them.
    EXPECT_THROW(Library::StartCombined(kLoopback), AssertionFailed);
    EXPECT_EQ(cp, gCpStack);
    EXPECT_EQ(dv, gDvStack);
    // Closed here and not left to TearDown, so that the check for fatal reports covers the
    // stopping of both stacks.
    Library::Close();
    EXPECT_EQ(nullptr, gCpStack);
    EXPECT_EQ(nullptr, gDvStack);
    EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
}

TEST_F(LibraryTest, StartCombinedStartsBothStacksAndCloseStopsThem)
{
    KELVO_REQUIRE_NETNS();
    Env& env = Library::Initialise(NewParams());
    Library::StartCombined(kLoopback);
    EXPECT_NE(nullptr, gCpStack);
    EXPECT_NE(nullptr, gDvStack);
    EXPECT_EQ(gCpStack, env.CpStack());
    EXPECT_EQ(gDvStack, env.DvStack());
    Library::Close();
    EXPECT_EQ(nullptr, gEnv);
    EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
}

TEST_F(LibraryTest, ACombinedStartThatFailsInTheDeviceStackLeavesTheControlPointRunning)
{
    KELVO_REQUIRE_NETNS();
    Library::Initialise(NewParams());
    Library::StartDv();
    // The combined start brings up the control point first and then asserts on the device stack
    // that is already running. The first half is not rolled back, so a caller that catches the
    // assertion has a control point to reckon with.
    EXPECT_THROW(Library::StartCombined(kLoopback), AssertionFailed);
    EXPECT_NE(nullptr, gCpStack);
    EXPECT_EQ(gCpStack, gEnv->CpStack());
}

namespace {

// Covers every library priority and refuses to make the thread it is told to, once.
class FailingArbitrator : public IPriorityArbitrator
{
public:
    FailingArbitrator(uint32_t aHostMin, uint32_t aHostMax) : iHostMin(aHostMin), iHostMax(aHostMax) {}
    uint32_t Priority(const char* aThreadName, uint32_t aPriority, uint32_t /*aHostMax*/) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        if (!iFailName.empty() && iFailName == aThreadName) {
            // Cleared before the throw, so the next request for the same thread name succeeds;
            // otherwise the last start in the test would fail too.
            iFailName.clear();
            throw std::bad_alloc();
        }
        // Maps 1..100 linearly onto the host range, rounding down. With a range of 10..20,
        // priority 1 gives 10, priority 50 gives 10 + 490 / 99 = 14, and priority 100 gives 20.
        // The priority must be at least 1, as the unsigned subtraction would wrap at 0.
        return iHostMin + ((aPriority - 1) * (iHostMax - iHostMin)) / 99;
    }
    uint32_t LowOf() const override { return ThreadPriorityArbitrator::kPriorityMin; }
    uint32_t HighOf() const override { return ThreadPriorityArbitrator::kPriorityMax; }
    uint32_t HostRange() const override { return iHostMax - iHostMin; }
    // Arms one failure; a name still waiting from an earlier call is replaced.
    void FailOnce(const std::string& aThreadName)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iFailName = aThreadName;
    }
private:
    uint32_t iHostMin;
    uint32_t iHostMax;
    std::mutex iLock;
    std::string iFailName;
};

} // namespace

TEST_F(LibraryTest, AControlPointThatFailsToBuildIsNotRecordedAndALaterStartSucceeds)
{
    KELVO_REQUIRE_NETNS();
    Env& env = Library::Initialise(NewParams());
    // Lives on past the close, which still consults it.
    static FailingArbitrator* arbitrator =
        new FailingArbitrator(env.PriorityArbitrator().HostMin(), env.PriorityArbitrator().HostMax());
    env.PriorityArbitrator().Add(*arbitrator);
    // A worker of each kind fails in turn; what was built before it goes again.
    for (const char* thread : {"ActionInvoker 1", "InvocationManager", "XmlFetcher 0", "DeviceListUpdater"}) {
        arbitrator->FailOnce(thread);
        EXPECT_EQ(1, KelvoLibraryStartCp(kLoopback)) << thread;
        // Both records must be empty after the failure, or the next start would be refused as a
        // second one.
        EXPECT_EQ(nullptr, gCpStack) << thread;
        EXPECT_EQ(nullptr, env.CpStack()) << thread;
    }
    // No failure is armed now, since the last round used up its name.
    EXPECT_EQ(0, KelvoLibraryStartCp(kLoopback));
    EXPECT_NE(nullptr, gCpStack);
    Library::Close();
    EXPECT_TRUE(iRecorder.FatalReports().empty()) << iRecorder.LogText();
}

TEST_F(LibraryTest, LoopbackOnlyListsAndTheCurrentAdapter)
{
    Library::Initialise(NewParams());
    std::vector<NetworkAdapter*>* subnets = Library::CreateSubnetList();
    std::vector<NetworkAdapter*>* adapters = Library::CreateNetworkAdapterList();
    ASSERT_EQ(1u, subnets->size());
    ASSERT_EQ(1u, adapters->size());
    EXPECT_EQ(kLoopback, (*subnets)[0]->Address());
    // The text belongs to the caller and is released with free, not delete.
    char* fullName = (*subnets)[0]->FullName();
    EXPECT_STREQ("127.0.0.1 (lo)", fullName);
    free(fullName);

    EXPECT_EQ(kLoopbackSubnet, (*subnets)[0]->Subnet());
    Library::SetCurrentSubnet(kLoopbackSubnet);
    {
        // The cookie is copied: the caller's text may change or go.
        char cookie[] = "TestCookie";
        NetworkAdapter* current = Library::CurrentSubnetAdapter(cookie);
        ASSERT_NE(nullptr, current);
        EXPECT_EQ(kLoopback, current->Address());
        // Both texts are ten characters long, so the copy fills the array exactly. The reference
        // is then released under the original text, which the array no longer holds.
        strcpy(cookie, "Overwrite!");
        current->RemoveRef("TestCookie");
    }
    // Refreshed while the test still holds both lists; they must stay valid until they are
    // destroyed below.
    Library::RefreshNetworkAdapterList();
    Library::DestroySubnetList(subnets);
    Library::DestroyNetworkAdapterList(adapters);
    Library::Close();
    EXPECT_TRUE(iRecorder.FatalReports().empty());
}

TEST_F(LibraryTest, AnAdapterHeldAtCloseIsReportedAsALeak)
{
    Library::Initialise(NewParams());
    EXPECT_EQ(nullptr, Library::CurrentSubnetAdapter("Holder")); // none chosen yet
    Library::SetCurrentSubnet(kLoopbackSubnet);
    NetworkAdapter* held = Library::CurrentSubnetAdapter("Holder");
    // Has to stop the test on null, because the handler below dereferences the pointer.
    ASSERT_NE(nullptr, held);
    // The report reaches the handler while the Env still exists, so the holder can let go there.
    iRecorder.iOnFatal = [held] { held->RemoveRef("Holder"); };
    Library::Close();
    EXPECT_EQ(nullptr, gEnv);
    const std::string log = iRecorder.LogText();
    EXPECT_NE(std::string::npos, log.find("ERROR: destroying stack before some owned objects\n...leaked objects are\n"));
    EXPECT_NE(std::string::npos, log.find("ip=127.0.0.1, netmask=255.0.0.0, name=lo, cookies={ Holder }\n")) << log;
    ASSERT_EQ(1u, iRecorder.FatalReports().size());
    // The close goes on to assert after the leak report, and the assertion names Env as its
    // source.
    EXPECT_EQ(std::vector<std::string>{"Quintara/Env"}, iRecorder.Assertions());
}

namespace {

// Appends one letter for each call, so a single string shows both the number and the order of the
// notifications.
class Observer : public ISuspendObserver, public IResumeObserver
{
public:
    void NotifySuspended() override { iCalls += "s"; }
    void NotifyResumed() override { iCalls += "r"; }
    std::string iCalls;
};

} // namespace

TEST_F(LibraryTest, SuspendAndResumeReachTheObservers)
{
    InitParams* params = NewParams();
    Library::InitialiseMinimal(params);
    delete params;
    Observer observer;
    gEnv->AddSuspendObserver(observer);
    gEnv->AddResumeObserver(observer);
    Library::NotifySuspended();
    Library::NotifyResumed();
    EXPECT_EQ("sr", observer.iCalls);
    // The observer is a local that is gone before TearDown closes the library, so the Env must
    // drop its references to it here.
    gEnv->RemoveSuspendObserver(observer);
    gEnv->RemoveResumeObserver(observer);
}

TEST_F(LibraryTest, LibraryInstanceOwnsTheEnvItCreatesAndHandsParamsToARunningOne)
{
    {
        // With no Env running, the instance creates one and closes it at the end of the block.
        LibraryInstance instance(NewParams());
        EXPECT_EQ(&instance.Env(), gEnv);
        std::vector<NetworkAdapter*>* subnets = instance.CreateSubnetList();
        EXPECT_EQ(1u, subnets->size());
        instance.DestroySubnetList(subnets);
    }
    EXPECT_EQ(nullptr, gEnv);

    Env& env = Library::Initialise(NewParams());
    InitParams* replacement = NewParams();
    replacement->SetHttpUserAgent(Brn("instance/1"));
    {
        // With an Env already running, the instance takes no ownership of it but passes the new
        // record on. The Env then holds that very record, so the test must not delete it.
        LibraryInstance instance(replacement);
        EXPECT_EQ(&env, &instance.Env());
        EXPECT_EQ(replacement, env.InitParams());
        EXPECT_TRUE(env.HasHttpUserAgent());
    }
    // Not owned: still running.
    EXPECT_EQ(&env, gEnv);
}

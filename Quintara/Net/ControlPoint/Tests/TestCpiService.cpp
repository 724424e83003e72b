#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

bool WaitFor(const std::atomic<bool>& aFlag)
{
    for (uint32_t i = 0; i < kCpTestTimeoutMs && !aFlag.load(); i++) {
        Thread::Sleep(1);
    }
    return aFlag.load();
}

// Written on a completion thread.
struct Refusal
{
    std::atomic<bool> iRefused{false};
    std::atomic<uint32_t> iLevel{0};
    std::atomic<uint32_t> iCode{0};
};

class ServiceTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetNumActionInvokerThreads(2); }
};

class OneInvokerServiceTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetNumActionInvokerThreads(1); }
};

class PoolOfOneServiceTest : public CpInvocationTest
{
protected:
    void ConfigureParams(InitParams& aParams) override
    {
        aParams.SetNumInvocations(1);
        aParams.SetNumActionInvokerThreads(2);
    }
};

} // namespace

TEST_F(ServiceTest, DestroyInterruptsABlockedCallAndReturnsAfterItsCallback)
{
    std::atomic<bool> released(false);
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:blocked", protocol, &released);
    Script script;
    protocol->SetBehaviour(script.Behave());
    Completions completions;
    std::atomic<bool> callbackEnded(false);
    completions.iHook = [&](IAsync&, const Completion&) {
        Thread::Sleep(20);
        callbackEnded = true;
    };
    iAction.Invoke(*service, completions.Functor(), "blocked");
    ASSERT_TRUE(protocol->WaitPerformed(1));
    service->Destroy();
    EXPECT_TRUE(callbackEnded.load());
    EXPECT_TRUE(released.load());
    ASSERT_EQ(1u, completions.All().size());
    const Completion c = completions.All()[0];
    EXPECT_EQ(Quintara::Error::eAsync, c.iLevel);
    EXPECT_EQ(2u, c.iCode);
    EXPECT_EQ("Operation interrupted", c.iDescription);
    EXPECT_EQ(1u, script.iExchange.Interrupts());
}

TEST_F(ServiceTest, DestroyFromItsOwnCallbackDoesNotWaitThereAndFinishesWithTheLastCall)
{
    struct Case
    {
        const char* iLabel;
        bool iOtherCallOutstanding;
    };
    const Case cases[] = {{"alone", false}, {"with a call still blocked", true}};
    for (const Case& c : cases) {
        std::atomic<bool> released(false);
        ScriptedProtocol* protocol;
        CpiService* service = NewService("uuid:own", protocol, &released);
        Script script;
        protocol->SetBehaviour(script.Behave());
        Completions completions;
        std::atomic<bool> destroyReturned(false);
        completions.iHook = [&](IAsync&, const Completion& aCompletion) {
            if (aCompletion.iLabel == "ok") {
                service->Destroy();
                destroyReturned = true;
            }
        };
        uint32_t calls = 1;
        if (c.iOtherCallOutstanding) {
            iAction.Invoke(*service, completions.Functor(), "blocked");
            ASSERT_TRUE(protocol->WaitPerformed(1)) << c.iLabel;
            calls++;
        }
        iAction.Invoke(*service, completions.Functor(), "ok");
        ASSERT_TRUE(completions.Wait(calls)) << c.iLabel;
        EXPECT_TRUE(WaitFor(destroyReturned)) << c.iLabel;
        EXPECT_TRUE(WaitFor(released)) << c.iLabel;
        EXPECT_FALSE(completions.Find("ok").iError) << c.iLabel;
        if (c.iOtherCallOutstanding) {
            // Interrupted by the destruction; its callback must not use the service.
            const Completion blocked = completions.Find("blocked");
            EXPECT_EQ(Quintara::Error::eAsync, blocked.iLevel) << c.iLabel;
            EXPECT_EQ(2u, blocked.iCode) << c.iLabel;
        }
    }
}

TEST_F(ServiceTest, ASynchronousCallFromACompletionIsServedByAnotherInvoker)
{
    AutoDebugLevel level(Debug::kService, Debug::kSeverityWarning);
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:sync", protocol);
    Completions completions;
    std::atomic<uint32_t> served(0);
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel.compare(0, 5, "outer") == 0) {
            // The outer call is counted after this hook: the next count is the inner call.
            const uint32_t before = static_cast<uint32_t>(completions.All().size());
            iAction.Invoke(*service, completions.Functor(), "inner", true);
            if (completions.Wait(before + 1)) {
                served++;
            }
        }
    };
    // Twice: the first waiting thread must count as free again afterwards.
    for (uint32_t i = 1; i <= 2; i++) {
        const std::string label = "outer " + std::to_string(i);
        iAction.Invoke(*service, completions.Functor(), label.c_str());
        ASSERT_TRUE(completions.Wait(2 * i));
        for (uint32_t j = 0; j < kCpTestTimeoutMs && served.load() < i; j++) {
            Thread::Sleep(1);
        }
        EXPECT_EQ(i, served.load());
        EXPECT_TRUE(iRecorder.Logged("CpiService: synchronous Act on completion thread ActionInvoker ")) << i;
    }
    for (const Completion& c : completions.All()) {
        EXPECT_FALSE(c.iError) << c.iLabel;
    }
    service->Destroy();
}

TEST_F(OneInvokerServiceTest, ASynchronousCallOnTheOnlyInvokerIsRefused)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:refused", protocol);
    Completions completions;
    Refusal refusal;
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "outer") {
            try {
                iAction.Invoke(*service, completions.Functor(), "inner", true);
            }
            catch (ProxyError& e) {
                refusal.iLevel = e.Level();
                refusal.iCode = e.Code();
                refusal.iRefused = true;
            }
        }
    };
    iAction.Invoke(*service, completions.Functor(), "outer");
    ASSERT_TRUE(completions.Wait(1));
    service->Destroy();
    EXPECT_TRUE(refusal.iRefused);
    EXPECT_EQ(static_cast<uint32_t>(Quintara::Error::eAsync), refusal.iLevel);
    EXPECT_EQ(4u, refusal.iCode);
    EXPECT_EQ(1u, completions.All().size());
    EXPECT_TRUE(iRecorder.Logged("Invoker pool exhausted\n"));
}

TEST_F(PoolOfOneServiceTest, ACallFromACompletionThatWouldWaitForTheEmptyPoolIsRefused)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:pool", protocol);
    Completions completions;
    Refusal refusal;
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "outer") {
            try {
                iAction.Invoke(*service, completions.Functor(), "inner");
            }
            catch (ProxyError& e) {
                refusal.iCode = e.Code();
                refusal.iRefused = true;
            }
        }
    };
    iAction.Invoke(*service, completions.Functor(), "outer");
    ASSERT_TRUE(completions.Wait(1));
    iAction.Invoke(*service, completions.Functor(), "later");
    ASSERT_TRUE(completions.Wait(2));
    service->Destroy();
    EXPECT_TRUE(refusal.iRefused);
    EXPECT_EQ(4u, refusal.iCode);
    EXPECT_FALSE(completions.Find("later").iError);
}

namespace {

// One invoker, held by a call of "busy"; a call of "busy" waits in the manager's hand for
// it, and one of "victim" waits in the queue while "victim" is destroyed on another
// thread. Returns once the victim's invocation has completed and its destruction returned.
void RunQueuedForAnInterruptedService(TestAction& aAction, CpiService* aBusy,
                                      ScriptedProtocol& aBusyProtocol, CpiService* aVictim,
                                      Completions& aCompletions)
{
    Script script;
    aBusyProtocol.SetBehaviour(script.Behave());
    aAction.Invoke(*aBusy, aCompletions.Functor(), "held");
    ASSERT_TRUE(aBusyProtocol.WaitPerformed(1));
    aAction.Invoke(*aBusy, aCompletions.Functor(), "next");
    aAction.Invoke(*aVictim, aCompletions.Functor(), "victim");
    std::thread destroyer([aVictim] { aVictim->Destroy(); });
    // Alive until its queued invocation completes, which needs the invoker opened below.
    for (uint32_t i = 0; i < kCpTestTimeoutMs && !aVictim->Interrupted(); i++) {
        Thread::Sleep(1);
    }
    script.Open();
    destroyer.join();
    ASSERT_TRUE(aCompletions.Wait(3));
    aBusyProtocol.SetBehaviour(Behaviour());
}

} // namespace

TEST_F(OneInvokerServiceTest, AnInvocationQueuedForAnInterruptedServiceNeverReachesTheDevice)
{
    ScriptedProtocol* busyProtocol;
    ScriptedProtocol* victimProtocol;
    CpiService* busy = NewService("uuid:busy", busyProtocol);
    CpiService* victim = NewService("uuid:victim", victimProtocol);
    std::vector<std::string> victimCalls;
    victimProtocol->SetBehaviour([&](Invocation& aInvocation) { victimCalls.push_back(LabelOf(aInvocation)); });
    Completions completions;
    RunQueuedForAnInterruptedService(iAction, busy, *busyProtocol, victim, completions);
    const Completion c = completions.Find("victim");
    EXPECT_EQ(Quintara::Error::eAsync, c.iLevel);
    EXPECT_EQ(2u, c.iCode);
    EXPECT_EQ("Operation interrupted", c.iDescription);
    EXPECT_EQ("InvocationManager", c.iThread);
    EXPECT_TRUE(victimCalls.empty());
    busy->Destroy();
}

TEST_F(OneInvokerServiceTest, ASynchronousCallOnTheManagerThreadIsRefused)
{
    ScriptedProtocol* busyProtocol;
    ScriptedProtocol* victimProtocol;
    CpiService* busy = NewService("uuid:busy", busyProtocol);
    CpiService* victim = NewService("uuid:victim", victimProtocol);
    Completions completions;
    Refusal refusal;
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "victim") {
            try {
                iAction.Invoke(*busy, completions.Functor(), "inner", true);
            }
            catch (ProxyError& e) {
                refusal.iCode = e.Code();
                refusal.iRefused = true;
            }
        }
    };
    RunQueuedForAnInterruptedService(iAction, busy, *busyProtocol, victim, completions);
    EXPECT_EQ("InvocationManager", completions.Find("victim").iThread);
    EXPECT_TRUE(refusal.iRefused);
    EXPECT_EQ(4u, refusal.iCode);
    busy->Destroy();
}

TEST_F(ServiceTest, ACallOnAnInterruptedServiceIsRefused)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:gone", protocol);
    Script script;
    protocol->SetBehaviour(script.Behave());
    Completions completions;
    Refusal refusal;
    // The callback of another outstanding call, after the service's own callback destroyed it.
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "ok") {
            service->Destroy();
        }
        else if (aCompletion.iLabel == "blocked") {
            try {
                iAction.Invoke(*service, completions.Functor(), "again");
            }
            catch (ProxyError& e) {
                refusal.iCode = e.Code();
                refusal.iRefused = true;
            }
        }
    };
    iAction.Invoke(*service, completions.Functor(), "blocked");
    ASSERT_TRUE(protocol->WaitPerformed(1));
    iAction.Invoke(*service, completions.Functor(), "ok");
    ASSERT_TRUE(completions.Wait(2));
    for (uint32_t i = 0; i < kCpTestTimeoutMs && !refusal.iRefused; i++) {
        Thread::Sleep(1);
    }
    EXPECT_TRUE(refusal.iRefused);
    EXPECT_EQ(2u, refusal.iCode);
}

TEST_F(CpInvocationTest, TheServiceTypeCarriesTheDeviceVersionAndTheServiceIsAReportedLiveObject)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:details", protocol);
    EXPECT_EQ(1u, service->Version());
    EXPECT_FALSE(service->Interrupted());
    service->PrintDetails();
    EXPECT_NE(std::string::npos,
              iRecorder.LogText().find(", serviceType=urn:kelvo.org:service:Test:1, device=uuid:details\n"));
    service->Destroy();
}

TEST_F(ServiceTest, TwoCallbacksDestroyingTheirServicesAtOnceDoNotWaitForEachOther)
{
    std::atomic<bool> released1(false);
    std::atomic<bool> released2(false);
    ScriptedProtocol* protocol1;
    ScriptedProtocol* protocol2;
    CpiService* service1 = NewService("uuid:one", protocol1, &released1);
    CpiService* service2 = NewService("uuid:two", protocol2, &released2);
    Completions completions;
    std::atomic<uint32_t> inside(0);
    std::atomic<uint32_t> destroyed(0);
    // Both callbacks run at once, each interrupting through the other's invoker.
    completions.iHook = [&](IAsync& aAsync, const Completion&) {
        inside++;
        for (uint32_t i = 0; i < kCpTestTimeoutMs && inside.load() < 2; i++) {
            Thread::Sleep(1);
        }
        static_cast<Invocation&>(aAsync).Service()->Destroy();
        destroyed++;
    };
    iAction.Invoke(*service1, completions.Functor(), "one");
    iAction.Invoke(*service2, completions.Functor(), "two");
    ASSERT_TRUE(completions.Wait(2));
    EXPECT_EQ(2u, destroyed.load());
    EXPECT_TRUE(WaitFor(released1));
    EXPECT_TRUE(WaitFor(released2));
}

TEST_F(ServiceTest, ASynchronousCallIsRefusedWhenEveryOtherInvokerWaitsTheSameWay)
{
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:nested", protocol);
    Completions completions;
    Refusal refusal;
    std::atomic<bool> outerServed(false);
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "outer") {
            // Holds this invoker; the other one serves the call.
            iAction.Invoke(*service, completions.Functor(), "inner", true);
            outerServed = completions.Wait(1);
        }
        else if (aCompletion.iLabel == "inner") {
            // Nobody would be left to serve this one.
            try {
                iAction.Invoke(*service, completions.Functor(), "innermost", true);
            }
            catch (ProxyError& e) {
                refusal.iCode = e.Code();
                refusal.iRefused = true;
            }
        }
    };
    iAction.Invoke(*service, completions.Functor(), "outer");
    ASSERT_TRUE(completions.Wait(2));
    service->Destroy();
    EXPECT_TRUE(outerServed.load());
    EXPECT_TRUE(refusal.iRefused.load());
    EXPECT_EQ(4u, refusal.iCode.load());
    EXPECT_EQ(2u, completions.All().size());
}

TEST_F(OneInvokerServiceTest, DestroyingAnotherServiceFromACallbackDoesNotWaitForItsQueuedCall)
{
    // The other service's call waits for the only invoker, which is running this callback.
    ScriptedProtocol* ownProtocol;
    ScriptedProtocol* otherProtocol;
    std::atomic<bool> otherReleased(false);
    CpiService* own = NewService("uuid:own", ownProtocol);
    CpiService* other = NewService("uuid:other", otherProtocol, &otherReleased);
    Script script;
    ownProtocol->SetBehaviour(script.Behave());
    Completions completions;
    std::atomic<bool> destroyReturned(false);
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "held") {
            other->Destroy();
            destroyReturned = true;
        }
    };
    iAction.Invoke(*own, completions.Functor(), "held");
    ASSERT_TRUE(ownProtocol->WaitPerformed(1));
    iAction.Invoke(*other, completions.Functor(), "queued");
    script.Open();
    ASSERT_TRUE(completions.Wait(2));
    EXPECT_TRUE(WaitFor(destroyReturned));
    EXPECT_TRUE(WaitFor(otherReleased));
    // It had left the queue before the destruction, so the device may still have served it.
    EXPECT_EQ(2u, completions.All().size());
    EXPECT_EQ("queued", completions.Find("queued").iLabel);
    own->Destroy();
}

TEST_F(ServiceTest, DestroyFromACallbackReturnsOnlyOnceCallsWithOtherInvokersAreOutOfTheProtocol)
{
    // The proxy frees its actions once Destroy returns; a call still in the protocol reads them.
    ScriptedProtocol* protocol;
    CpiService* service = NewService("uuid:inflight", protocol);
    BlockingExchange exchange;
    std::atomic<bool> protocolDone(false);
    protocol->SetBehaviour([&](Invocation& aInvocation) {
        if (LabelOf(aInvocation) == "blocked") {
            try {
                exchange.Run(aInvocation);
            }
            catch (ReaderError&) {
                Thread::Sleep(50);
                protocolDone = true;
                throw;
            }
        }
    });
    Completions completions;
    std::atomic<bool> doneAtReturn(false);
    std::atomic<bool> destroyReturned(false);
    completions.iHook = [&](IAsync&, const Completion& aCompletion) {
        if (aCompletion.iLabel == "ok") {
            service->Destroy();
            doneAtReturn = protocolDone.load();
            destroyReturned = true;
        }
    };
    iAction.Invoke(*service, completions.Functor(), "blocked");
    ASSERT_TRUE(protocol->WaitPerformed(1));
    iAction.Invoke(*service, completions.Functor(), "ok");
    ASSERT_TRUE(completions.Wait(2));
    ASSERT_TRUE(WaitFor(destroyReturned));
    EXPECT_TRUE(doneAtReturn.load());
    EXPECT_EQ(Quintara::Error::eAsync, completions.Find("blocked").iLevel);
}

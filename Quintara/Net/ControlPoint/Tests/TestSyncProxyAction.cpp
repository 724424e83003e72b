/*
 * Checks the blocking form of an action call, in which a sync object's functor starts an
 * asynchronous call, its results are read when that call completes, and Wait in the calling thread
 * then returns or throws. Failures of the call and exceptions while reading results must both
 * reach the caller as a ProxyError. The last tests make a blocking call from inside a completion,
 * where it needs a second invoker thread and must be refused if there is none.
 */
#include <Quintara/Net/ControlPoint/AsyncPrivate.h>
#include <Quintara/Net/ControlPoint/Tests/ProxyTestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// A synchronous call whose result handling the test scripts.
class ScriptedSync : public SyncProxyAction
{
public:
    explicit ScriptedSync(std::function<void(IAsync&)> aComplete) : iComplete(std::move(aComplete)) {}
private:
    void CompleteRequest(IAsync& aAsync) override { iComplete(aAsync); }
private:
    std::function<void(IAsync&)> iComplete;
};

// A completion functor that runs a body, then counts.
class Completion
{
public:
    FunctorAsync Functor() { return MakeFunctorAsync(*this, &Completion::Run); }
    void Run(IAsync& aAsync)
    {
        iBody(aAsync);
        // Counted after the body, so a test that has waited on iDone may read what the body wrote.
        // A body that throws is not counted.
        iDone.Increment();
    }
    std::function<void(IAsync&)> iBody;
    Counter iDone;
};

class SyncProxyActionTest : public ProxyTest
{
protected:
    void SetUp() override
    {
        ProxyTest::SetUp();
        // The proxy refers to the base fixture's device, so it is made after the base set-up and
        // deleted before the base tears down.
        iProxy = new TestProxy(*iDevice);
    }
    void TearDown() override
    {
        delete iProxy;
        ProxyTest::TearDown();
    }
    // The ProxyError that a synchronous GetVolume throws, with (0, 0) for none.
    std::pair<uint32_t, uint32_t> SyncFailure(std::function<void(IAsync&)> aComplete)
    {
        // The functor is bound to this local object, so the function must not return before Wait
        // has ended.
        ScriptedSync sync(std::move(aComplete));
        iProxy->BeginGetVolume(sync.Functor());
        try {
            sync.Wait();
        }
        catch (ProxyError& e) {
            return {e.Level(), e.Code()};
        }
        return {0, 0};
    }
protected:
    TestProxy* iProxy = nullptr;
};

class SyncProxyActionOneInvokerTest : public SyncProxyActionTest
{
protected:
    // The thread that runs a completion is then the only one that could perform another call.
    uint32_t Invokers() const override { return 1; }
};

} // namespace

TEST_F(SyncProxyActionTest, WaitReturnsOnceTheResultsAreRead)
{
    uint32_t volume = 0;
    iProxy->SyncGetVolume(volume);
    EXPECT_EQ(42u, volume);
    EXPECT_EQ(0u, iAsyncErrors.Count());
}

TEST_F(SyncProxyActionTest, FailedCallThrowsACopyOfItsProxyErrorAndReportsItOnce)
{
    iProtocol.SetBehaviour([](Invocation& aInvocation) {
        aInvocation.SetError(Quintara::Error::eUpnp, 714, Brn("No such volume"));
    });
    uint32_t volume = 0;
    try {
        iProxy->SyncGetVolume(volume);
        // Reached only when the call wrongly returns without throwing.
        ADD_FAILURE() << "no ProxyError";
    }
    catch (ProxyError& e) {
        EXPECT_EQ(uint32_t(Quintara::Error::eUpnp), e.Level());
        EXPECT_EQ(714u, e.Code());
    }
    // The handler runs after the waiting caller was woken.
    EXPECT_TRUE(iAsyncErrors.WaitFor(1));
    // A second report would come late, so the count is checked again after a short pause.
    Thread::Sleep(20);
    EXPECT_EQ(1u, iAsyncErrors.Count());
}

TEST_F(SyncProxyActionTest, ResultHandlingThatFailsOtherwiseIsNeverSuccess)
{
    const uint32_t kUnknown = Quintara::Error::eSocket;
    const struct
    {
        const char* iLabel;
        std::function<void(IAsync&)> iComplete;
        std::pair<uint32_t, uint32_t> iError;
    } kCases[] = {
        {"results read", [](IAsync&) {}, {0, 0}},
        {"proxy error", [](IAsync&) { throw ProxyError(KELVO_FILE, __LINE__, Quintara::Error::eHttp, 500); },
         {Quintara::Error::eHttp, 500}},
        {"library exception", [](IAsync&) { THROW(ParameterValidationError); }, {kUnknown, 1}},
        {"assertion", [](IAsync&) { ASSERTS(); }, {kUnknown, 1}},
        {"standard exception", [](IAsync&) { throw std::runtime_error("application"); }, {kUnknown, 1}},
    };
    for (const auto& test : kCases) {
        EXPECT_EQ(test.iError, SyncFailure(test.iComplete)) << test.iLabel;
    }
}

TEST_F(SyncProxyActionTest, IsSynchronousOnlyForTheCallersOwnCall)
{
    Completion completion;
    FunctorAsync other = completion.Functor();
    EXPECT_FALSE(SyncProxyAction::IsSynchronous(other));
    EXPECT_FALSE(SyncProxyAction::IsSynchronous(FunctorAsync()));
    uint32_t volume;
    {
        Quintara::Test::SyncGetVolume outer(volume);
        EXPECT_TRUE(SyncProxyAction::IsSynchronous(outer.Functor()));
        {
            Quintara::Test::SyncGetVolume inner(volume);
            EXPECT_TRUE(SyncProxyAction::IsSynchronous(inner.Functor()));
            // While the inner object exists it is the thread's current one, so the outer functor
            // no longer counts. It does again once the inner object is gone.
            EXPECT_FALSE(SyncProxyAction::IsSynchronous(outer.Functor()));
        }
        EXPECT_TRUE(SyncProxyAction::IsSynchronous(outer.Functor()));
        // Starts as true, so that only an answer from the other thread can make the check pass.
        bool elsewhere = true;
        std::thread thread([&] { elsewhere = SyncProxyAction::IsSynchronous(outer.Functor()); });
        thread.join();
        EXPECT_FALSE(elsewhere);
    }
}

TEST_F(SyncProxyActionTest, SyncCallFromACompletionIsServedByAnotherInvoker)
{
    Completion completion;
    uint32_t volume = 0;
    // This blocks the invoker that runs the completion, so the inner call can finish only on
    // another one.
    completion.iBody = [&](IAsync&) { iProxy->SyncGetVolume(volume); };
    FunctorAsync functor = completion.Functor();
    iProxy->BeginGetVolume(functor);
    ASSERT_TRUE(completion.iDone.WaitFor(1));
    EXPECT_EQ(42u, volume);
}

TEST_F(SyncProxyActionOneInvokerTest, SyncCallFromTheOnlyInvokerIsRefusedNotWaitedFor)
{
    Completion completion;
    uint32_t level = 0;
    uint32_t code = 0;
    completion.iBody = [&](IAsync&) {
        uint32_t volume;
        try {
            // Waiting here would never end, because the waiting thread is the one that would have
            // to serve the call. It is refused with eAsync and code 4.
            iProxy->SyncGetVolume(volume);
        }
        catch (ProxyError& e) {
            level = e.Level();
            code = e.Code();
        }
    };
    FunctorAsync functor = completion.Functor();
    iProxy->BeginGetVolume(functor);
    ASSERT_TRUE(completion.iDone.WaitFor(1));
    EXPECT_EQ(uint32_t(Quintara::Error::eAsync), level);
    EXPECT_EQ(4u, code);
    // The refused call reached nothing: only the first call was performed.
    EXPECT_EQ(1u, iProtocol.Performed());
}

/*
 * Registers functors on a DnsChangeNotifier, reports a change with DnsChanged() and blocks until
 * the expected number of calls has reached the Recorder. Calls are stored with the name of the
 * thread they ran on, so one comparison covers order and thread together. A host that resolves
 * gives a quick round, while an unresolvable one takes the probe through its pauses. The fixture
 * creates a minimal Env first and deletes the notifier before that Env.
 */
#include <Quintara/DnsChangeNotifier.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Kelvo.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string.h>
#include <string>
#include <vector>

using namespace Quintara;

namespace {

const uint32_t kWaitMs = 30000;          // above the whole probe schedule and its look-ups
const char* const kResolves = "localhost";
// The .invalid top-level domain is reserved so that no name in it resolves, which makes each
// look-up of this host fail.
const char* const kNeverResolves = "kelvo-probe.invalid";

class Recorder
{
public:
    Recorder() : iSignal("TDNS", 0) {}
    void Add(const std::string& aCall)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            // The thread name is read as pointer and length, giving entries such as
            // "first@DnsChangeNotifier".
            iCalls.push_back(aCall + "@" + std::string(reinterpret_cast<const char*>(Thread::CurrentThreadName().Ptr()),
                                                       Thread::CurrentThreadName().Bytes()));
        }
        // Signalled after the entry is stored and the lock released, so a woken WaitCalls() finds
        // the call in the list.
        iSignal.Signal();
    }
    // Counts stored calls, not signals: a signal left over from an earlier call only causes one
    // more look at the list. kWaitMs bounds the wait for the next signal, not the whole loop.
    bool WaitCalls(uint32_t aCount)
    {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(iLock);
                if (iCalls.size() >= aCount) {
                    return true;
                }
            }
            try {
                iSignal.Wait(kWaitMs);
            }
            catch (Timeout&) {
                return false;
            }
        }
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iCalls;
    }
    void First() { Add("first"); }
    void Second() { Add("second"); }
    void Throws()
    {
        // Recorded before the throw, so the call counts towards WaitCalls() although it fails.
        Add("throws");
        THROW(ReaderError);
    }
private:
    std::mutex iLock;
    std::vector<std::string> iCalls;
    Semaphore iSignal;
};

class DnsChangeNotifierTest : public ::testing::Test
{
protected:
    void SetUp() override { iEnv = Env::CreateMinimal(FunctorMsg()); }
    void TearDown() override
    {
        // The notifier goes while its Env and iRecorder still exist. The pointer is null if the
        // test has deleted it already, and that delete does nothing.
        delete iNotifier;
        delete iEnv;
        gEnv = nullptr;
    }
    uint32_t Now() { return Time::Now(*iEnv); }
protected:
    Env* iEnv = nullptr;
    DnsChangeNotifier* iNotifier = nullptr;
    Recorder iRecorder;
};

typedef std::vector<std::string> Strings;

TEST_F(DnsChangeNotifierTest, ObserversRunInOrderOnceTheProbeHostResolves)
{
    iNotifier = new DnsChangeNotifier(kResolves);
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::First));
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::Second));
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(2));
    EXPECT_EQ((Strings{"first@DnsChangeNotifier", "second@DnsChangeNotifier"}), iRecorder.Calls());
}

TEST_F(DnsChangeNotifierTest, EachChangeReportGivesOneRound)
{
    iNotifier = new DnsChangeNotifier(kResolves);
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::First));
    iNotifier->DnsChanged();
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(2));
    EXPECT_EQ(2u, iRecorder.Calls().size());
}

TEST_F(DnsChangeNotifierTest, ProbeThatNeverResolvesStillCallsObserversAfterEveryPause)
{
    iNotifier = new DnsChangeNotifier(kNeverResolves);
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::First));
    const uint32_t start = Now();
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(1));
    uint32_t pauses = 0;
    for (uint32_t pause : DnsChangeNotifier::kProbePausesMs) {
        pauses += pause;
    }
    EXPECT_EQ(10750u, pauses);
    // Look-ups add to the elapsed time, so the sum of the pauses is a lower bound. Unsigned
    // subtraction stays right if the counter wraps between the two readings.
    EXPECT_LE(pauses, Now() - start);
}

TEST_F(DnsChangeNotifierTest, UnregisterRemovesOnlyThatObserverAndIgnoresUnknownIds)
{
    iNotifier = new DnsChangeNotifier(kResolves);
    const uint32_t first = iNotifier->Register(MakeFunctor(iRecorder, &Recorder::First));
    const uint32_t second = iNotifier->Register(MakeFunctor(iRecorder, &Recorder::Second));
    EXPECT_NE(first, second);
    iNotifier->Unregister(first);
    // Neither a repeated id nor an unknown one may disturb the second observer.
    iNotifier->Unregister(first);
    iNotifier->Unregister(12345);
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(1));
    EXPECT_EQ((Strings{"second@DnsChangeNotifier"}), iRecorder.Calls());
}

TEST_F(DnsChangeNotifierTest, ObserverExceptionIsSwallowedAndTheNextObserverRuns)
{
    iNotifier = new DnsChangeNotifier(kResolves);
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::Throws));
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::Second));
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(2));
    // The second round shows that the exception neither ended the notifier's thread nor dropped
    // the observer that threw.
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(4));
    EXPECT_EQ((Strings{"throws@DnsChangeNotifier", "second@DnsChangeNotifier",
                       "throws@DnsChangeNotifier", "second@DnsChangeNotifier"}), iRecorder.Calls());
}

TEST_F(DnsChangeNotifierTest, CloseDuringAProbeIsPromptAndRunsNoObservers)
{
    iNotifier = new DnsChangeNotifier(kNeverResolves);
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::First));
    iNotifier->DnsChanged();
    Thread::Sleep(400); // inside the pauses, about 10 s from the end of the probe
    const uint32_t start = Now();
    delete iNotifier;
    iNotifier = nullptr;
    // More than 10 s of pauses remain after the 400 ms sleep, so the delete stays under 5 s only
    // by cutting the probe short.
    EXPECT_GT(5000u, Now() - start);
    EXPECT_TRUE(iRecorder.Calls().empty());
}

TEST_F(DnsChangeNotifierTest, ProbeHostIsCopied)
{
    char host[32];
    strcpy(host, kNeverResolves);
    iNotifier = new DnsChangeNotifier(host);
    strcpy(host, kResolves);
    iNotifier->SetProbeHost(host);
    // The buffer is overwritten after each hand-over. A notifier that kept the pointer would now
    // probe the unresolvable name and need at least 10750 ms.
    strcpy(host, kNeverResolves);
    iNotifier->Register(MakeFunctor(iRecorder, &Recorder::First));
    const uint32_t start = Now();
    iNotifier->DnsChanged();
    ASSERT_TRUE(iRecorder.WaitCalls(1));
    // A first-try success: well short of the full schedule of pauses.
    EXPECT_GT(10750u, Now() - start);
}

} // namespace

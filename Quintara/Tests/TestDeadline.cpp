#include <Quintara/Deadline.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace Quintara;

namespace {

const uint32_t kWaitMs = 10000;

class DeadlineTest : public ::testing::Test
{
public:
    void Passed()
    {
        iPassedCount++;
        iPassed.Signal();
    }
protected:
    void SetUp() override { iEnv = Env::Create(FunctorMsg(), 60, 0, 0); }
    void TearDown() override
    {
        delete iEnv;
        gEnv = nullptr;
    }
    bool WaitPassed()
    {
        try {
            iPassed.Wait(kWaitMs);
            return true;
        }
        catch (Timeout&) {
            return false;
        }
    }
protected:
    Env* iEnv = nullptr;
    Semaphore iPassed{"DLTP", 0};
    std::atomic<uint32_t> iPassedCount{0};
};

} // namespace

TEST_F(DeadlineTest, StopTellsWhetherTheLimitPassedAndEachStartBeginsAfresh)
{
    Deadline deadline(*iEnv, MakeFunctor(*this, &DeadlineTest::Passed), "TestDeadline");
    deadline.Start(kWaitMs);
    EXPECT_FALSE(deadline.Stop());
    deadline.Start(1);
    ASSERT_TRUE(WaitPassed());
    EXPECT_TRUE(deadline.Stop());
    // A new start forgets that the last one passed.
    deadline.Start(kWaitMs);
    EXPECT_FALSE(deadline.Stop());
    EXPECT_EQ(1u, iPassedCount.load());
}

TEST_F(DeadlineTest, ALimitBeyondTheTimersRangeIsNotAlreadyDue)
{
    Deadline deadline(*iEnv, MakeFunctor(*this, &DeadlineTest::Passed), "TestDeadline");
    deadline.Start(0xffffffff);
    Thread::Sleep(20);
    EXPECT_FALSE(deadline.Stop());
    EXPECT_EQ(0u, iPassedCount.load());
}

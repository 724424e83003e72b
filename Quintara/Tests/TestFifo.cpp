/*
 * Checks two queues: Fifo, whose Write waits while it is full and whose Read waits until an
 * element or an interrupt comes, and FifoLite, which raises in both cases. Tests of one thread
 * look at counts and order. The others run calls that may block on further threads and follow them
 * through atomics or collected values. Those threads use the test's local variables by reference
 * or pointer, so they are joined before the test ends.
 */
#include <Quintara/Fifo.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;

namespace {

typedef Test::MinimalEnvTest FifoTest;

// Long enough for a blocked call to have returned had it not blocked; a fault shows
// as a failure, never a correct fifo.
const auto kSettle = std::chrono::milliseconds(50);

} // namespace

TEST_F(FifoTest, ZeroSlotsAssert)
{
    try {
        Fifo<int> fifo(0);
        FAIL() << "no assertion";
    }
    catch (AssertionFailed& e) {
        // The assertion names the library's own source, again without extension, and not this
        // test.
        EXPECT_STREQ(e.File(), "Quintara/Fifo");
    }
}

TEST_F(FifoTest, TwoSlotsTakeTwoWritesThenBlockUntilRead)
{
    Fifo<int> fifo(2);
    fifo.Write(1);
    fifo.Write(2);
    EXPECT_EQ(fifo.SlotsFree(), 0u);
    std::atomic<bool> written{false};
    std::thread writer([&] {
        fifo.Write(3);
        written = true;
    });
    // Gives the writer time to pass a Write that wrongly does not wait; the flag must still be
    // false afterwards.
    std::this_thread::sleep_for(kSettle);
    EXPECT_FALSE(written);
    // Frees one slot, which lets the waiting Write finish; its 3 then queues behind the 2.
    EXPECT_EQ(fifo.Read(), 1);
    writer.join();
    EXPECT_TRUE(written);
    EXPECT_EQ(fifo.Read(), 2);
    EXPECT_EQ(fifo.Read(), 3);
}

TEST_F(FifoTest, SlotCountsAddUp)
{
    Fifo<int> fifo(4);
    EXPECT_EQ(fifo.Slots(), 4u);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(fifo.SlotsUsed(), i);
        EXPECT_EQ(fifo.SlotsFree() + fifo.SlotsUsed(), fifo.Slots());
        fifo.Write(static_cast<int>(i));
    }
    for (uint32_t i = 4; i > 0; i--) {
        EXPECT_EQ(fifo.SlotsUsed(), i);
        EXPECT_EQ(fifo.SlotsFree() + fifo.SlotsUsed(), fifo.Slots());
        (void)fifo.Read();
    }
    EXPECT_EQ(fifo.SlotsFree(), 4u);
}

TEST_F(FifoTest, OrderKeptAcrossIndexWrap)
{
    // Two elements a round do not divide evenly into three slots. If the slots are used in turn,
    // the rounds start at slots 0, 2, 1 and so on, and the second round's pair lies in slots 2 and
    // 0, across the end.
    Fifo<int> fifo(3);
    int next = 0;
    int expected = 0;
    for (int round = 0; round < 10; round++) {
        fifo.Write(next++);
        fifo.Write(next++);
        EXPECT_EQ(fifo.Read(), expected++);
        EXPECT_EQ(fifo.Read(), expected++);
    }
}

TEST_F(FifoTest, ElementsAreMovedThrough)
{
    Fifo<std::string> fifo(2);
    fifo.Write(std::string(100, 'a'));
    fifo.Write("b");
    EXPECT_EQ(fifo.Read(), std::string(100, 'a'));
    EXPECT_EQ(fifo.Read(), "b");
}

TEST_F(FifoTest, InterruptWakesBlockedReaderOnce)
{
    Fifo<int> fifo(2);
    // Progress of the reader: 1 before the first Read, 2 once that has raised, 3 once the second
    // has returned an element.
    std::atomic<int> stage{0};
    std::thread reader([&] {
        stage = 1;
        EXPECT_THROW(fifo.Read(), FifoReadError);
        stage = 2;
        EXPECT_EQ(fifo.Read(), 7);
        stage = 3;
    });
    while (stage < 1) {
        std::this_thread::yield();
    }
    // Stage 1 is set before the call to Read, so this pause lets the reader get into its wait.
    std::this_thread::sleep_for(kSettle);
    fifo.ReadInterrupt(true);
    while (stage < 2) {
        std::this_thread::yield();
    }
    std::this_thread::sleep_for(kSettle);
    // Still 2: the first Read used up the interrupt, so the second one waits for an element.
    EXPECT_EQ(stage, 2);
    fifo.Write(7);
    reader.join();
    EXPECT_EQ(stage, 3);
}

TEST_F(FifoTest, InterruptStates)
{
    const struct
    {
        const char* iLabel;
        std::vector<bool> iInterrupts;
        bool iRaises;
    } cases[] = {
        {"interrupt before the read", {true}, true},
        {"interrupt then cancel", {true, false}, false},
        {"cancel with nothing pending", {false}, false},
        {"interrupt twice raises once", {true, true}, true},
        {"cancel then interrupt", {false, true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        Fifo<int> fifo(2);
        for (bool interrupt : c.iInterrupts) {
            fifo.ReadInterrupt(interrupt);
        }
        // Written after the interrupts, so that a Read which does not raise returns at once
        // instead of waiting. Where one is due, it also shows that a pending interrupt goes before
        // a waiting element.
        fifo.Write(5);
        if (c.iRaises) {
            EXPECT_THROW(fifo.Read(), FifoReadError);
        }
        // The element survives the raised error, and a second interrupt was not counted: {true,
        // true} raises once and then delivers the 5.
        EXPECT_EQ(fifo.Read(), 5);
        EXPECT_EQ(fifo.SlotsUsed(), 0u);
        fifo.Write(6);
        EXPECT_EQ(fifo.Read(), 6);
    }
}

TEST_F(FifoTest, LibraryThreadReadingFifoEndsWhenInterruptedAndKilled)
{
    Fifo<int> fifo(4);
    std::atomic<int> received{0};
    std::atomic<bool> readError{false};
    struct Body
    {
        Fifo<int>* iFifo;
        std::atomic<int>* iReceived;
        std::atomic<bool>* iReadError;
        void Run()
        {
            for (;;) {
                try {
                    (void)iFifo->Read();
                    (*iReceived)++;
                }
                catch (FifoReadError&) {
                    *iReadError = true;
                    // The sole way out of the loop: an exception raised inside a handler is not
                    // caught by the handlers of the same try, so it leaves Run.
                    Thread::CheckCurrentForKill();
                }
            }
        }
    } body{&fifo, &received, &readError};
    ThreadFunctor thread("FifoReader", MakeFunctor(body, &Body::Run));
    thread.Start();
    fifo.Write(1);
    fifo.Write(2);
    // Kill comes before the interrupt. In the opposite order the reader could wake, find no kill
    // pending, go back to Read and wait for good, and Join would never return.
    thread.Kill();
    fifo.ReadInterrupt(true);
    thread.Join();
    EXPECT_TRUE(readError);
    // An upper limit, as the interrupt may overtake one or both of the elements.
    EXPECT_LE(received, 2);
}

TEST_F(FifoTest, ManyWritersAndReadersHandOverEveryElementOnce)
{
    const int kWriters = 4;
    const int kReaders = 3;
    const int kPerWriter = 2000;
    Fifo<int> fifo(8);
    // One vector per reader, so the readers need no lock among themselves.
    std::vector<std::vector<int>> seen(kReaders);
    std::vector<std::thread> threads;
    for (int r = 0; r < kReaders; r++) {
        // The index is captured by value because the loop variable changes, and ends, while the
        // threads run.
        threads.emplace_back([&, r] {
            for (;;) {
                const int value = fifo.Read();
                if (value < 0) {
                    return;
                }
                seen[r].push_back(value);
            }
        });
    }
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kPerWriter; i++) {
                // Gives each element a value of its own: writer 0 sends 0 to 1999 and writer 3
                // sends 6000 to 7999. Dividing by 2000 gives the writer back.
                fifo.Write(w * kPerWriter + i);
            }
        });
    }
    for (std::thread& t : writers) {
        t.join();
    }
    // One stop mark per reader, as a reader returns after taking one. They are written after the
    // writers were joined, so no element can be queued behind them.
    for (int r = 0; r < kReaders; r++) {
        fifo.Write(-1);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    std::vector<int> count(kWriters * kPerWriter, 0);
    for (const std::vector<int>& values : seen) {
        std::vector<int> last(kWriters, -1);
        for (int value : values) {
            count[value]++;
            // Each writer's elements reach any one reader in the order written.
            const int w = value / kPerWriter;
            EXPECT_GT(value, last[w]);
            last[w] = value;
        }
    }
    // A 0 would be a lost element, a 2 one delivered twice.
    for (int c : count) {
        ASSERT_EQ(c, 1);
    }
}

// The lock-free variant

TEST_F(FifoTest, FifoLiteFullAssertsEmptyRaises)
{
    FifoLite<int, 2> fifo;
    EXPECT_THROW(fifo.Read(), FifoReadError);
    fifo.Write(1);
    fifo.Write(2);
    EXPECT_EQ(fifo.SlotsFree(), 0u);
    try {
        fifo.Write(3);
        FAIL() << "no assertion";
    }
    catch (AssertionFailed& e) {
        EXPECT_STREQ(e.File(), "Quintara/Fifo");
    }
    // The refused write has changed nothing: both elements are still there and come out in order.
    EXPECT_EQ(fifo.SlotsUsed(), 2u);
    EXPECT_EQ(fifo.Read(), 1);
    fifo.Write(3);
    EXPECT_EQ(fifo.Read(), 2);
    EXPECT_EQ(fifo.Read(), 3);
    try {
        (void)fifo.Read();
        FAIL() << "no exception";
    }
    catch (FifoReadError& e) {
        EXPECT_STREQ(e.File(), "Quintara/Fifo");
    }
}

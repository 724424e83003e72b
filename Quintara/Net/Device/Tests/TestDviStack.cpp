/*
 * Checks the device stack's own state, meaning boot ids, the user agent and its observers, and the
 * results of starting it: 0 for success, 2 for a refused start and 3 for a port that is taken. The
 * DvStackFixture tests work on a stack that is already running. The DvStackStart tests start and
 * close the library themselves and look at the global pointers in between, so each has to close
 * what it opened before the next one begins.
 */
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

class RecordingObserver : public IDvStackObserver
{
public:
    void NotifyUserAgentChanged(const Brx& aUserAgent) override
    {
        // Copies by pointer and length, so the text needs no terminator and outlives the callback.
        // The vector has no lock, which suits tests that update the agent from one thread.
        iSeen.emplace_back(reinterpret_cast<const char*>(aUserAgent.Ptr()), aUserAgent.Bytes());
    }
    std::vector<std::string> iSeen;
};

class DvStackFixture : public DvStackTest
{
};

} // namespace

TEST_F(DvStackFixture, BootIdsStartAtOneAndMoveTogether)
{
    EXPECT_EQ(Stack().BootId(), 1u);
    EXPECT_EQ(Stack().NextBootId(), 2u);
    // One update moves both ids by one: 1 and 2 become 2 and 3.
    Stack().UpdateBootId();
    EXPECT_EQ(Stack().BootId(), 2u);
    EXPECT_EQ(Stack().NextBootId(), 3u);
    EXPECT_EQ(GetEnv().DvStack(), &Stack());
    EXPECT_EQ(gDvStack, &Stack());
    EXPECT_TRUE(Stack().ProtocolFactories().empty());
}

TEST_F(DvStackFixture, ObserversHearEveryUserAgentInOrder)
{
    RecordingObserver first;
    RecordingObserver second;
    RecordingObserver never;
    Stack().AddObserver(first);
    Stack().AddObserver(second);
    Stack().RemoveObserver(never); // absent: ignored
    Stack().UpdateUserAgent(Brn("Agent/1"));
    // Removed between the two updates, so first keeps only "Agent/1" while second goes on to hear
    // "Agent/2".
    Stack().RemoveObserver(first);
    Stack().UpdateUserAgent(Brn("Agent/2"));
    // The observers are locals and the stack outlives them, so they must be removed before the
    // test returns.
    Stack().RemoveObserver(second);
    EXPECT_EQ(first.iSeen, (std::vector<std::string>{"Agent/1"}));
    EXPECT_EQ(second.iSeen, (std::vector<std::string>{"Agent/1", "Agent/2"}));
    EXPECT_TRUE(never.iSeen.empty());
    Bws<DvStack::kMaxUserAgentBytes> agent;
    Stack().CopyUserAgent(agent);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(agent.Ptr()), agent.Bytes()), "Agent/2");
}

TEST_F(DvStackFixture, UserAgentUpdatesFromManyThreadsStoreWholeValues)
{
    // Different lengths and letters make a mixture of two updates visible: only 100 times 'a' or
    // 900 times 'b' is a whole value.
    const std::string values[] = {std::string(100, 'a'), std::string(900, 'b')};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; i++) {
                // Threads with an even t begin with the short value and those with an odd t with
                // the long one, so that both are being stored at the same time.
                Stack().UpdateUserAgent(Brn(values[(t + i) % 2].c_str()));
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Bws<DvStack::kMaxUserAgentBytes> agent;
    Stack().CopyUserAgent(agent);
    std::string text(reinterpret_cast<const char*>(agent.Ptr()), agent.Bytes());
    EXPECT_TRUE(text == values[0] || text == values[1]);
}

TEST_F(DvStackFixture, SecondStartIsRefused)
{
    // The fixture has already started a stack. The second start must return 2 and leave the first
    // one in place.
    EXPECT_EQ(KelvoLibraryStartDv(), 2);
    EXPECT_EQ(GetEnv().DvStack(), &Stack());
}

TEST(DvStackStart, StartCloseAndStartAgain)
{
    SetAssertThrows(true);
    // The second round shows that closing leaves nothing that hinders a new start, and that the
    // boot id begins at 1 again.
    for (int round = 0; round < 2; round++) {
        Recorder recorder;
        Env* env = nullptr;
        DvStack* stack = StartLoopbackDvStack(recorder, env);
        ASSERT_NE(stack, nullptr) << round;
        EXPECT_EQ(stack->BootId(), 1u);
        CloseLibrary();
        EXPECT_EQ(gEnv, nullptr);
        EXPECT_EQ(gDvStack, nullptr);
        // Read after the close, so that reports made during shutdown count as well.
        EXPECT_TRUE(recorder.FatalReports().empty());
    }
}

TEST(DvStackStart, MinimalLibraryRefusesTheStart)
{
    SetAssertThrows(true);
    Recorder recorder;
    InitParams* params = LoopbackParams(recorder);
    Library::InitialiseMinimal(params);
    // The parameters given to InitialiseMinimal are deleted by the test, unlike those given to
    // Library::Initialise further down.
    delete params;
    EXPECT_EQ(KelvoLibraryStartDv(), 2);
    EXPECT_EQ(gEnv->DvStack(), nullptr);
    CloseLibrary();
}

TEST(DvStackStart, TakenPortGivesThreeAndLeavesNothingBehind)
{
    SetAssertThrows(true);
    // Hold a port on loopback so that the device server cannot listen on it.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, which getsockname then reports in network byte
    // order. A fixed number might already be in use on the machine.
    address.sin_port = 0;
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const uint32_t port = ntohs(address.sin_port);

    Recorder recorder;
    InitParams* params = LoopbackParams(recorder);
    params->SetDvUpnpServerPort(port);
    Library::Initialise(params);
    // The library itself is initialised, so only the device stack fails to start. Both pointers
    // must be null afterwards, and the library still needs its CloseLibrary.
    EXPECT_EQ(KelvoLibraryStartDv(), 3);
    EXPECT_EQ(gEnv->DvStack(), nullptr);
    EXPECT_EQ(gDvStack, nullptr);
    CloseLibrary();
    EXPECT_TRUE(recorder.FatalReports().empty());
    EXPECT_TRUE(recorder.Assertions().empty());

    // Once the port is free again the same configuration starts.
    close(holder);
    // A separate Recorder keeps the reports of the second run apart from those of the failed
    // start.
    Recorder again;
    params = LoopbackParams(again);
    params->SetDvUpnpServerPort(port);
    Library::Initialise(params);
    EXPECT_EQ(KelvoLibraryStartDv(), 0);
    ASSERT_NE(gEnv->DvStack(), nullptr);
    EXPECT_EQ(gDvStack, gEnv->DvStack());
    CloseLibrary();
    EXPECT_TRUE(again.FatalReports().empty());
}

/*
 * Checks our SSDP code against the gssdp-discover tool, which runs as a child process while this
 * process plays the root device on a veth interface. SetUp isolates the network, creates the veth
 * pair and then the Env; TearDown undoes the last two in reverse. One test announces from a thread
 * while the tool runs, the other registers a handler that answers the tool's searches. Both hand
 * the tool's printed text to ExpectListed, which looks for the uuid and location that were sent.
 */
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Quintara/Net/Ssdp/Tests/SsdpTestSupport.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kGssdpDiscover = "/usr/bin/gssdp-discover";
const std::string kUuid = "7e1d1c4e-52a4-4c1b-9f0e-6b0c7a5d3f21";
const std::string kLocation = "http://192.0.2.1:49152/device.xml";

// Answers every search that a root device answers, with the root target.
class RootResponder : public RecordingMsearchHandler
{
public:
    RootResponder(Env& aEnv, uint32_t aInterface) : iResponder(aEnv, iBootId), iInterface(aInterface) {}
protected:
    void Add(const Endpoint& aSearcher, const std::string& aLine) override
    {
        RecordingMsearchHandler::Add(aSearcher, aLine);
        // With position 0, rfind can match only at the start of the line, so this is a prefix
        // test.
        if (aLine.rfind("All", 0) != 0 && aLine.rfind("Root", 0) != 0) {
            return;
        }
        // SetRemote picks the searcher that the following NotifyRoot answers, so the pair must not
        // interleave with that of another search.
        std::lock_guard<std::mutex> _(iSendLock);
        try {
            iResponder.SetRemote(aSearcher, 1, iInterface);
            iResponder.NotifyRoot(Bn(kUuid), Bn(kLocation));
        }
        catch (Exception&) {
        }
    }
private:
    // Declared before iResponder, whose constructor is given it: members are built in declaration
    // order.
    FakeBootId iBootId;
    std::mutex iSendLock;
    SsdpMsearchResponder iResponder;
    uint32_t iInterface;
};

std::string RunGssdpDiscover()
{
    std::string output;
    // "-n 3" makes the tool stop by itself after three seconds, which ends the read loop below.
    // "2>&1" adds its error text to the output that a failed check prints.
    FILE* tool = popen("/usr/bin/gssdp-discover -i ssdpgs -n 3 -t upnp:rootdevice 2>&1", "r");
    if (tool == nullptr) {
        return output;
    }
    char line[512];
    while (fgets(line, sizeof(line), tool) != nullptr) {
        output += line;
    }
    (void)pclose(tool);
    return output;
}

// An independent SSDP implementation, run only inside this test's own namespace, finds a
// root device once through the announcements of our writers alone and once through the
// search responses of our listener alone.
class SsdpInterop : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // scripts/setup installs it; a skip here would let CI pass without the check.
        ASSERT_EQ(0, access(kGssdpDiscover, X_OK)) << "gssdp-discover (gupnp-tools) is missing: run scripts/setup";
        ASSERT_TRUE(IsolateNetwork());
        iVeth.reset(new VethPair("ssdpgs", "192.0.2.1/24"));
        ASSERT_TRUE(iVeth->Ok());
        iEnv = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog));
    }
    void TearDown() override
    {
        // gtest calls TearDown even after a failed ASSERT in SetUp, so iEnv may still be null.
        if (iEnv != nullptr) {
            delete iEnv;
            gEnv = nullptr;
        }
        iVeth.reset();
    }
    static void ExpectListed(const std::string& aOutput)
    {
        EXPECT_NE(std::string::npos, aOutput.find("resource available")) << aOutput;
        EXPECT_NE(std::string::npos, aOutput.find("USN:      uuid:" + kUuid + "::upnp:rootdevice")) << aOutput;
        EXPECT_NE(std::string::npos, aOutput.find("Location: " + kLocation)) << aOutput;
    }
protected:
    const uint32_t kInterface = Addr(192, 0, 2, 1);
    std::unique_ptr<VethPair> iVeth;
    Env* iEnv = nullptr;
};

TEST_F(SsdpInterop, GssdpDiscoverListsARootDeviceFromOurAnnouncements)
{
    FakeBootId bootId;
    SsdpMulticastWriter writer(*iEnv, bootId);
    writer.Start(kInterface, 1);
    SsdpNotifierAlive alive(writer);
    std::atomic<bool> stop{false};
    std::thread announcer([&] {
        // Announcements repeat because the tool cannot hear one sent before it started. 100 rounds
        // of 200 ms last about 20 seconds, well past the tool's run, and stop ends them early.
        for (uint32_t i = 0; i < 100 && !stop; i++) {
            try {
                alive.NotifyRoot(Bn(kUuid), Bn(kLocation));
            }
            catch (Exception&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    const std::string output = RunGssdpDiscover();
    stop = true;
    // The thread uses locals by reference, and destroying a joinable std::thread terminates the
    // process.
    announcer.join();
    ExpectListed(output);
}

TEST_F(SsdpInterop, GssdpDiscoverListsARootDeviceFromOurSearchResponses)
{
    SsdpListenerMulticast& listener = iEnv->ClaimMulticastListener(kInterface);
    RootResponder responder(*iEnv, kInterface);
    const int32_t id = listener.AddMsearchHandler(&responder);
    const std::string output = RunGssdpDiscover();
    // The handler is a local object, so it leaves the listener before the listener is released and
    // the handler is destroyed.
    listener.RemoveMsearchHandler(id);
    iEnv->ReleaseMulticastListener(kInterface);
    EXPECT_LE(1u, responder.iCalls.Count());
    ExpectListed(output);
}

} // namespace

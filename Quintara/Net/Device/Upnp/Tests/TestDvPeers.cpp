// Independent control points use a device hosted here through its provider: a GUPnP
// control point (from Python) finds it by search and by announcement, calls every action
// with every argument type, checks outputs and faults, follows its events and sees it go;
// a libupnp control point searches, calls, subscribes and follows events; gssdp-discover
// lists its USNs and LOCATION. Each runs in a network namespace of its own.

#include <Quintara/Buffer.h>
#include <Quintara/Converter.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Stream.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Tests a hosted device against control points built on other UPnP stacks, each run as a child
// process and judged by what it prints and, for the two control points, by its exit status.
// DvPeersTest isolates the network, lets a subclass add links, and only then starts the stack and
// creates the device with its PeerProvider; the device stays disabled until a test enables it.
// RunPeer hands over output line by line, which lets GupnpPeerTest enable and disable the device
// when the script asks for it. GupnpPlan lists the calls and expected results, so it must be
// changed together with PeerProvider.
const uint32_t kLoopback = Addr(127, 0, 0, 1);
const char* const kUdn = "kelvo-peers-device";
// Must match what PeerProvider passes to DvProvider; UPnP writes the dots of a vendor domain as
// hyphens, so "kelvo.org" becomes "kelvo-org".
const char* const kServiceType = "urn:kelvo-org:service:Peer:1";
const char* const kDeviceType = "urn:kelvo-org:device:PeerDevice:1";
const char* const kGssdpDiscover = "/usr/bin/gssdp-discover";
const char* const kPython = "/usr/bin/python3";
#ifndef KELVO_UPNP_CP
#define KELVO_UPNP_CP ""
#endif
const char* const kUpnpCp = KELVO_UPNP_CP;

std::string PeerDir()
{
    std::string file(__FILE__);
    // Finds the peer scripts next to this source file, so the path the compiler was given must
    // still be reachable from the working directory of the test.
    return file.substr(0, file.rfind('/')) + "/Peer";
}

std::string Base64(const std::string& aBytes)
{
    WriterBwh writer(64);
    Converter::ToBase64(writer, B(aBytes));
    return Str(writer.Buffer());
}

// The service every peer uses: Echo returns each input of each type, Fail reports the
// fault it is given, SetCounter changes the evented Counter.
class PeerProvider : public DvProvider
{
public:
    explicit PeerProvider(DviDevice& aDevice) : DvProvider(aDevice, "kelvo.org", "Peer", 1)
    {
        iCounter = new PropertyUint(new ParameterUint("Counter", 0, UINT32_MAX, 1));
        iLabel = new PropertyString(new ParameterString("Label"));
        iService->AddProperty(iCounter);
        iService->AddProperty(iLabel);
        // Both properties have their values before the device can be enabled. GupnpPlan expects
        // exactly these at the start, and the markup characters in the label check the escaping in
        // events.
        SetPropertyUint(*iCounter, 0);
        SetPropertyString(*iLabel, Brn("kelvo & <peers>"));

        Action* echo = new Action("Echo");
        // The full 32-bit ranges are needed by the plan, which sends -2147483648 as Int and
        // 4000000000 as Uint.
        echo->AddInputParameter(new ParameterInt("Int", INT32_MIN, INT32_MAX, 1));
        echo->AddInputParameter(new ParameterUint("Uint", 0, UINT32_MAX, 1));
        echo->AddInputParameter(new ParameterBool("Bool"));
        echo->AddInputParameter(new ParameterString("Text"));
        echo->AddInputParameter(new ParameterBinary("Data"));
        echo->AddOutputParameter(new ParameterInt("IntOut", INT32_MIN, INT32_MAX, 1));
        echo->AddOutputParameter(new ParameterUint("UintOut", 0, UINT32_MAX, 1));
        echo->AddOutputParameter(new ParameterBool("BoolOut"));
        echo->AddOutputParameter(new ParameterString("TextOut"));
        echo->AddOutputParameter(new ParameterBinary("DataOut"));
        iService->AddAction(echo, MakeFunctorDviInvocation(*this, &PeerProvider::Echo));

        Action* fail = new Action("Fail");
        fail->AddInputParameter(new ParameterUint("Code", 0, UINT32_MAX, 1));
        iService->AddAction(fail, MakeFunctorDviInvocation(*this, &PeerProvider::Fail));

        Action* set = new Action("SetCounter");
        // Argument and result are tied to the Counter property, so they share its type and range.
        set->AddInputParameter(new ParameterRelated("Value", *iCounter));
        set->AddOutputParameter(new ParameterRelated("Result", *iCounter));
        iService->AddAction(set, MakeFunctorDviInvocation(*this, &PeerProvider::SetCounter));
    }
private:
    void Echo(IDviInvocation& aInvocation)
    {
        // All inputs are read before the first output is written, so a call that lacks an argument
        // can still be answered with a fault. The plan expects 402 when only Int is given.
        aInvocation.ReadStart();
        const int32_t value = aInvocation.ReadInt("Int");
        const uint32_t number = aInvocation.ReadUint("Uint");
        const bool flag = aInvocation.ReadBool("Bool");
        Brhz text;
        aInvocation.ReadString("Text", text);
        Brh data;
        aInvocation.ReadBinary("Data", data);
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteInt("IntOut", value);
        aInvocation.WriteUint("UintOut", number);
        aInvocation.WriteBool("BoolOut", flag);
        aInvocation.WriteStringStart("TextOut");
        aInvocation.WriteString(text);
        aInvocation.WriteStringEnd("TextOut");
        // In pieces of one byte, then two, then the rest, so the encoding crosses pieces.
        aInvocation.WriteBinaryStart("DataOut");
        uint32_t offset = 0;
        // The 70 bytes of the plan go out as 1, 2 and 67. Base64 encodes groups of three, so the
        // first group spans two pieces. A single byte ends the loop after one piece, and empty
        // data writes none between start and end.
        for (uint32_t piece = 1; piece <= 2 && offset < data.Bytes(); piece++) {
            const uint32_t bytes = std::min(piece, data.Bytes() - offset);
            aInvocation.WriteBinary(Brn(data.Ptr() + offset, bytes));
            offset += bytes;
        }
        if (offset < data.Bytes()) {
            aInvocation.WriteBinary(data.Split(offset));
        }
        aInvocation.WriteBinaryEnd("DataOut");
        aInvocation.WriteEnd();
    }
    void Fail(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        const uint32_t code = aInvocation.ReadUint("Code");
        aInvocation.ReadEnd();
        // The caller picks the code, so a peer can check that it arrives unchanged. The markup
        // characters in the text check the escaping in the fault.
        aInvocation.ReportError(code, Brn("failed <&> on purpose"));
    }
    void SetCounter(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        const uint32_t value = aInvocation.ReadUint("Value");
        aInvocation.ReadEnd();
        // The property changes before the reply is written, so a subscriber may get the event
        // ahead of the response and has to cope with either order.
        SetPropertyUint(*iCounter, value);
        aInvocation.WriteStart();
        aInvocation.WriteUint("Result", value);
        aInvocation.WriteEnd();
    }
private:
    // Kept only to set the values; both objects are handed to iService and not deleted by this
    // class.
    PropertyUint* iCounter;
    PropertyString* iLabel;
};

// Runs a peer through sh with a time limit of its own, handing each line of its output
// to aOnLine as it comes; the exit status, or -1 when it could not run.
int RunPeer(const std::string& aCommand, std::string& aOutput,
            const std::function<void(const std::string&)>& aOnLine = nullptr)
{
    // timeout ends a stuck peer after 90 s with status 124, which fails a test that expects 0.
    // Errors are merged into the output so that a failed check can show them, and the encoding
    // lets Python print the non-ASCII text of the plan.
    const std::string command = "PYTHONIOENCODING=utf-8 timeout 90 " + aCommand + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        aOutput = "could not run " + aCommand;
        return -1;
    }
    char buffer[1024];
    // A line longer than 1023 characters arrives in several parts, each handed over as a line. The
    // pipe is not read while aOnLine runs, so the peer's further output waits meanwhile.
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        std::string line(buffer);
        aOutput += line;
        // aOutput keeps the line ends, while the callback gets the bare line and can compare it
        // with a word such as "READY".
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            line.pop_back();
        }
        if (aOnLine) {
            aOnLine(line);
        }
    }
    const int status = pclose(pipe);
    // A peer killed by a signal, or a failing pclose, also gives -1. A command that sh cannot find
    // gives 127.
    return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

class DvPeersTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Peers search and announce: in a namespace of its own no other test hears them.
        ASSERT_TRUE(IsolateNetwork());
        // Links are added before the stack starts, so it finds them among its adapters. A failed
        // ASSERT leaves only the function it stands in, which is why the check for fatal failures
        // follows here and after the base SetUp.
        AddLinks();
        if (HasFatalFailure()) {
            return;
        }
        DvStackTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        iDevice = new DviDeviceStandard(Stack(), Brn(kUdn));
        // Domain, type and version together form kDeviceType: "kelvo.org", "PeerDevice" and "1"
        // give "urn:kelvo-org:device:PeerDevice:1".
        iDevice->SetAttribute("Upnp.Domain", "kelvo.org");
        iDevice->SetAttribute("Upnp.Type", "PeerDevice");
        iDevice->SetAttribute("Upnp.Version", "1");
        iDevice->SetAttribute("Upnp.FriendlyName", "kelvo peers");
        iDevice->SetAttribute("Upnp.Manufacturer", "kelvo");
        iDevice->SetAttribute("Upnp.ModelName", "peers");
        iProvider.reset(new PeerProvider(*iDevice));
    }
    void TearDown() override
    {
        // The provider was built on the device, so it goes first, and the device goes before the
        // stack. After a SetUp that stopped early both are still null.
        iProvider.reset();
        if (iDevice != nullptr) {
            iDevice->Destroy();
            iDevice = nullptr;
        }
        DvStackTest::TearDown();
    }
    virtual void AddLinks() {}
    // Disables the device and waits until that has completed.
    bool Disable()
    {
        Semaphore done("DPDS", 0);
        iDevice->SetDisabled(MakeFunctor(done, &Semaphore::Signal));
        try {
            // The bounded wait turns a disable that never completes into false, which then shows
            // up as a failed iDisabled check in the GUPnP tests.
            done.Wait(20000);
        }
        catch (Timeout&) {
            return false;
        }
        return true;
    }
    std::string DescriptionUrl()
    {
        // The port is asked from the running server, so this works only while the stack is up.
        return "http://127.0.0.1:" + std::to_string(Stack().ServerUpnp().Port(kLoopback)) + "/" + kUdn
             + "/Upnp/device.xml";
    }
protected:
    DviDeviceStandard* iDevice = nullptr;
    std::unique_ptr<PeerProvider> iProvider;
};

// The plan the GUPnP control point follows: every argument type both ways, the faults a
// handler or the transport gives, and the Counter events.
std::string GupnpPlan()
{
    // The bytes start 255, 36, 73, as i * 37 + 255 wraps at 256, and all 70 differ. 70 is 23 * 3 +
    // 1, so the Base64 text ends in padding.
    std::string bytes;
    for (uint32_t i = 0; i < 70; i++) {
        bytes += (char)(uint8_t)(i * 37 + 255);
    }
    const std::string data = Base64(bytes);
    std::string plan = std::string("{\"udn\":\"") + kUdn + "\",\"serviceType\":\"" + kServiceType + "\",\"actions\":[";
    // 4000000000 is above the signed 32-bit maximum and fails if handled as signed. The text mixes
    // markup, quotes and a two-byte UTF-8 character; its quotes are escaped once for JSON and
    // again for C++.
    plan += "{\"name\":\"Echo\",\"in\":[[\"Int\",\"i4\",-123456],[\"Uint\",\"ui4\",4000000000],[\"Bool\",\"boolean\",true],"
            "[\"Text\",\"string\",\"a <b> & \\\"c\\\" \xc3\xbc\"],[\"Data\",\"bin.base64\",\"" + data + "\"]],"
            "\"out\":[[\"IntOut\",\"i4\",-123456],[\"UintOut\",\"ui4\",4000000000],[\"BoolOut\",\"boolean\",true],"
            "[\"TextOut\",\"string\",\"a <b> & \\\"c\\\" \xc3\xbc\"],[\"DataOut\",\"bin.base64\",\"" + data + "\"]]},";
    // The same action at its edges: the smallest Int, zero, false, and an empty string and empty
    // data.
    plan += "{\"name\":\"Echo\",\"in\":[[\"Int\",\"i4\",-2147483648],[\"Uint\",\"ui4\",0],[\"Bool\",\"boolean\",false],"
            "[\"Text\",\"string\",\"\"],[\"Data\",\"bin.base64\",\"\"]],"
            "\"out\":[[\"IntOut\",\"i4\",-2147483648],[\"UintOut\",\"ui4\",0],[\"BoolOut\",\"boolean\",false],"
            "[\"TextOut\",\"string\",\"\"],[\"DataOut\",\"bin.base64\",\"\"]]},";
    // Three faults follow: a call with missing arguments, a code chosen by the handler, and an
    // action the service does not have.
    plan += "{\"name\":\"Echo\",\"in\":[[\"Int\",\"i4\",1]],\"fault\":402},";
    plan += "{\"name\":\"Fail\",\"in\":[[\"Code\",\"ui4\",714]],\"fault\":714},";
    plan += "{\"name\":\"Nope\",\"in\":[],\"fault\":501}],";
    // Counter starts at 0 and each of the 20 values differs from the one before, so each call is a
    // real change.
    plan += "\"events\":{\"variable\":\"Counter\",\"type\":\"ui4\",\"initial\":0,\"action\":\"SetCounter\","
            "\"argument\":\"Value\",\"values\":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20],"
            "\"others\":[[\"Label\",\"string\",\"kelvo & <peers>\"]]}}";
    return plan;
}

class GupnpPeerTest : public DvPeersTest
{
protected:
    // Runs the GUPnP control point; the device is enabled on "READY" and disabled on
    // "AWAIT-BYEBYE".
    int Run(const char* aMode, const std::string& aTarget, std::string& aOutput)
    {
        // mkstemp writes the final name into this array, so it cannot be a pointer to a literal.
        char path[] = "/tmp/kelvo-peers-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            aOutput = "no temporary file";
            return -1;
        }
        // A short write counts as a failure: the peer is not started and the status stays -1.
        const std::string plan = GupnpPlan();
        const bool written = write(fd, plan.data(), plan.size()) == (ssize_t)plan.size();
        close(fd);
        int status = -1;
        if (written) {
            const std::string command = std::string(kPython) + " '" + PeerDir() + "/gupnp_control_point.py' " + aMode
                                      + " '" + aTarget + "' '" + path + "'";
            // Runs on the test's own thread, inside RunPeer's read loop. In the announcement test
            // this is the only place that enables the device, so nothing is announced before the
            // peer has printed "READY".
            status = RunPeer(command, aOutput, [this](const std::string& aLine) {
                if (aLine == "READY") {
                    iDevice->SetEnabled();
                }
                else if (aLine == "AWAIT-BYEBYE") {
                    iDisabled = Disable();
                }
            });
        }
        // The peer reads the plan by its path, so the file may go only after RunPeer has returned.
        unlink(path);
        return status;
    }
protected:
    // Stays false when the peer never asks for the disable or when it times out, so the tests
    // check it besides the exit status.
    bool iDisabled = false;
};

TEST_F(GupnpPeerTest, FindsTheDeviceBySearchAndUsesEveryAction)
{
    iDevice->SetEnabled();
    // The first announcements are over by then, so only a search response finds it.
    Thread::Sleep(3000);
    std::string output;
    EXPECT_EQ(0, Run("search", kDeviceType, output)) << output;
    EXPECT_TRUE(iDisabled) << output;
    // The line break makes sure that OK starts a line of its own and is not part of another
    // message.
    EXPECT_NE(std::string::npos, output.find("\nOK")) << output;
}

TEST_F(GupnpPeerTest, FindsTheDeviceByItsAnnouncementsOnceEnabled)
{
    std::string output;
    EXPECT_EQ(0, Run("announce", "upnp:rootdevice", output)) << output;
    EXPECT_TRUE(iDisabled) << output;
    // Checks how the device was found, since an exit status of 0 alone would not tell an
    // announcement from a search response.
    EXPECT_NE(std::string::npos, output.find("found uuid:kelvo-peers-device by announce")) << output;
}

// libupnp does not hear its own multicast, so its control point runs in a namespace of its
// own at the far end of a link.
class UpnpPeerTest : public DvPeersTest
{
protected:
    void ConfigureParams(InitParams& aParams) override { aParams.SetIncludeLoopbackNetworkAdapter(); }
    void AddLinks() override
    {
        ASSERT_NE(std::string(kUpnpCp), "") << "libupnp control point not built: install libupnp-dev (scripts/setup)";
        ASSERT_EQ(0, access(kUpnpCp, X_OK)) << kUpnpCp;
        iLink.reset(new VethPair("kpeer", "192.0.2.1/24"));
        ASSERT_TRUE(iLink->Ok());
    }
protected:
    // Owned by the fixture, so the link is still there while TearDown stops the device and the
    // stack.
    std::unique_ptr<VethPair> iLink;
};

TEST_F(UpnpPeerTest, SearchesCallsAndFollowsEvents)
{
    iDevice->SetEnabled();
    std::string output;
    // The script gets the interface, its address and the program; what follows are the program's
    // eight arguments, from the interface to the evented variable.
    const std::string command = "sh '" + PeerDir() + "/in_peer_netns.sh' kpeerp 192.0.2.2/24 '" + kUpnpCp
                              + "' kpeerp upnp:rootdevice " + kUdn + " " + kServiceType
                              + " SetCounter Value Result Counter";
    EXPECT_EQ(0, RunPeer(command, output)) << output;
    EXPECT_NE(std::string::npos, output.find("found uuid:kelvo-peers-device at http://192.0.2.1:")) << output;
    // Its first call sets 7, then it counts up from what the initial event said.
    EXPECT_NE(std::string::npos, output.find("initial event: SEQ 0, Counter 7")) << output;
    // Three steps up from 7 make 10, and the initial event was SEQ 0, so the last one is SEQ 3.
    EXPECT_NE(std::string::npos, output.find("event: SEQ 3, Counter 10")) << output;
    EXPECT_NE(std::string::npos, output.find("\nOK")) << output;
}

class GssdpPeerTest : public DvPeersTest
{
};

TEST_F(GssdpPeerTest, GssdpDiscoverListsEveryUsnAndTheLocation)
{
    ASSERT_EQ(0, access(kGssdpDiscover, X_OK)) << "gssdp-discover (gupnp-tools) is missing: run scripts/setup";
    iDevice->SetEnabled();
    // The exit status of gssdp-discover is ignored; only the list it prints within its 5 s
    // decides.
    std::string output;
    (void)RunPeer(std::string(kGssdpDiscover) + " -i lo -n 5 -t ssdp:all", output);
    const std::string uuid = std::string("uuid:") + kUdn;
    // A root device with one service answers ssdp:all with four USNs: as root device, by its UUID
    // alone, by device type and by service type.
    for (const std::string& usn : {uuid + "::upnp:rootdevice", uuid, uuid + "::" + kDeviceType,
                                   uuid + "::" + kServiceType}) {
        // The line break at the end matters for the bare UUID, which would otherwise be found at
        // the start of the three longer USNs.
        EXPECT_NE(std::string::npos, output.find("USN:      " + usn + "\n")) << usn << "\n" << output;
    }
    EXPECT_NE(std::string::npos, output.find("Location: " + DescriptionUrl())) << output;
}

} // namespace

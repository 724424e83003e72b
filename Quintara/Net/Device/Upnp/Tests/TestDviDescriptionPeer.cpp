// An independent control point (GUPnP 1.6, from Python) reads the description of a device
// hosted here, through the device's HTTP server, and introspects every service: what it
// finds must be what the device declared.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Tests/HttpWire.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Ssdp/Ssdp.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Builds a UPnP device tree, writes what it declared as JSON, and has an outside Python process
// read the same tree over HTTP and compare. The Json functions nest: DeviceJson calls ServiceJson
// for its services and itself for embedded devices, and ServiceJson calls VariableJson for state
// variables. PeerTest owns the devices and runs the peer with the description URL and a temporary
// file that holds the expected JSON. Services, properties and actions must be complete before the
// devices are enabled and before DeviceJson runs, since it reads the live objects.
const uint32_t kLoopback = Addr(127, 0, 0, 1);

// The peer script is found relative to this source file, so the source tree must still be in place
// at the path it was compiled from.
std::string SourceDir()
{
    std::string file(__FILE__);
    return file.substr(0, file.rfind('/'));
}

// Quotes a value for JSON, escaping just the quote and the backslash: a"b becomes "a\"b". Other
// bytes pass unchanged, so names and values declared here must hold no control characters.
std::string Json(const Brx& aText)
{
    std::string out = "\"";
    for (uint32_t i = 0; i < aText.Bytes(); i++) {
        const char c = (char)aText.At(i);
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

// Maps a parameter to its UPnP data type. A related argument has no type of its own; ServiceJson
// leaves those out before it calls VariableJson, so "related" does not reach the expected text for
// them.
const char* TypeName(const Parameter& aParameter)
{
    switch (aParameter.Type()) {
    case eParameterTypeBool:
        return "boolean";
    case eParameterTypeInt:
        return "i4";
    case eParameterTypeUint:
        return "ui4";
    case eParameterTypeString:
        return "string";
    case eParameterTypeBinary:
        return "bin.base64";
    default:
        return "related";
    }
}

// One state variable as the peer should report it, from the declared parameter.
std::string VariableJson(const Parameter& aParameter, bool aEvented)
{
    std::string out = std::string("{\"evented\":") + (aEvented ? "true" : "false") + ",\"type\":\""
                    + TypeName(aParameter) + "\"";
    if (aParameter.Type() == eParameterTypeInt) {
        const ParameterInt& p = static_cast<const ParameterInt&>(aParameter);
        // A range is written unless it is the full one with step 1. Volume (-10 to 10, step 1)
        // gives minimum, maximum and step; Result (INT32_MIN to INT32_MAX, step 1) gives none of
        // the three.
        if (p.MinValue() != INT32_MIN || p.MaxValue() != INT32_MAX || p.Step() != 1) {
            out += ",\"minimum\":" + std::to_string(p.MinValue()) + ",\"maximum\":" + std::to_string(p.MaxValue())
                 + ",\"step\":" + std::to_string(p.Step());
        }
    }
    else if (aParameter.Type() == eParameterTypeUint) {
        const ParameterUint& p = static_cast<const ParameterUint&>(aParameter);
        // The same rule for unsigned values, whose full range starts at 0: InstanceID gets no
        // range, while Start (1 to 9, step 2) gets all three numbers.
        if (p.MinValue() != 0 || p.MaxValue() != UINT32_MAX || p.Step() != 1) {
            out += ",\"minimum\":" + std::to_string(p.MinValue()) + ",\"maximum\":" + std::to_string(p.MaxValue())
                 + ",\"step\":" + std::to_string(p.Step());
        }
    }
    else if (aParameter.Type() == eParameterTypeString) {
        const ParameterString& p = static_cast<const ParameterString&>(aParameter);
        // A string carries the list even when it has no allowed values: Unit gives "allowed":[].
        out += ",\"allowed\":[";
        bool first = true;
        for (const auto& value : p.AllowedValues()) {
            out += (first ? "" : ",") + Json(value.first);
            first = false;
        }
        out += "]";
    }
    return out + "}";
}

// Names the state variable behind an argument. A related argument uses its property's name, so
// CurrentVolume refers to Volume. Others get a name made of action and argument, such as
// A_ARG_TYPE_Play_InstanceID, which keeps the InstanceID of Play apart from that of GetVolume.
std::string ArgumentVariable(const Action& aAction, const Parameter& aParameter)
{
    if (aParameter.Type() == eParameterTypeRelated) {
        return Str(static_cast<const ParameterRelated&>(aParameter).Related().Parameter().Name());
    }
    return "A_ARG_TYPE_" + Str(aAction.Name()) + "_" + Str(aParameter.Name());
}

std::string ServiceJson(const DviService& aService)
{
    const ServiceType& type = aService.ServiceType();
    std::string actions;
    std::string variables;
    // Properties are the evented variables and come first; variables made for arguments are
    // appended to the same JSON object below.
    for (const Property* property : aService.Properties()) {
        variables += (variables.empty() ? "" : ",") + Json(property->Parameter().Name()) + ":"
                   + VariableJson(property->Parameter(), true);
    }
    for (uint32_t i = 0; i < aService.ActionCount(); i++) {
        const Action& action = aService.GetAction(i);
        std::string arguments;
        // Inputs are listed before outputs, whatever order they were added to the action in.
        for (uint32_t direction = 0; direction < 2; direction++) {
            const std::vector<Parameter*>& parameters =
                (direction == 0) ? action.InputParameters() : action.OutputParameters();
            for (const Parameter* parameter : parameters) {
                const std::string variable = ArgumentVariable(action, *parameter);
                arguments += std::string(arguments.empty() ? "" : ",") + "[" + Json(parameter->Name()) + ","
                           + (direction == 0 ? "\"in\"" : "\"out\"") + "," + Json(B(variable)) + "]";
                // A related argument points at a property already written above; writing it here
                // again would repeat its key.
                if (parameter->Type() != eParameterTypeRelated) {
                    variables += (variables.empty() ? "" : ",") + Json(B(variable)) + ":"
                               + VariableJson(*parameter, false);
                }
            }
        }
        actions += std::string(actions.empty() ? "" : ",") + "{\"name\":" + Json(action.Name())
                 + ",\"arguments\":[" + arguments + "]}";
    }
    return "{\"serviceType\":" + Json(type.UpnpUrn()) + ",\"serviceId\":" + Json(type.ServiceId())
         + ",\"actions\":[" + actions + "],\"stateVariables\":{" + variables + "}}";
}

// Describes a device and, by calling itself, the devices embedded in it. For the test's root this
// yields two services and one child, whose own device list is empty.
std::string DeviceJson(DviDevice& aDevice)
{
    const char* domain = nullptr;
    const char* type = nullptr;
    const char* version = nullptr;
    const char* name = nullptr;
    // The four attributes must have been set: the pointers start as null and are used below as C
    // strings. NewDevice sets them on each device it makes.
    aDevice.GetAttribute("Upnp.Domain", &domain);
    aDevice.GetAttribute("Upnp.Type", &type);
    aDevice.GetAttribute("Upnp.Version", &version);
    aDevice.GetAttribute("Upnp.FriendlyName", &name);
    Bws<64> urn;
    // UPnP writes a vendor domain in a URN with hyphens for dots, so kelvo.org appears as
    // kelvo-org in the device type.
    Ssdp::DottedDomainToUrn(Brn(domain), urn);
    const std::string deviceType = "urn:" + Str(urn) + ":device:" + type + ":" + version;
    std::string services;
    for (uint32_t i = 0; i < aDevice.ServiceCount(); i++) {
        services += (i == 0 ? "" : ",") + ServiceJson(aDevice.Service(i));
    }
    std::string devices;
    for (uint32_t i = 0; i < aDevice.DeviceCount(); i++) {
        devices += (i == 0 ? "" : ",") + DeviceJson(aDevice.Device(i));
    }
    return "{\"udn\":" + Json(aDevice.Udn()) + ",\"deviceType\":" + Json(B(deviceType))
         + ",\"friendlyName\":" + Json(Brn(name)) + ",\"services\":[" + services + "],\"devices\":[" + devices
         + "]}";
}

// Fixture that owns the devices of a test and runs the peer against them. When SetUp skips, it
// returns before the base fixture is set up, yet googletest still calls TearDown, with no devices
// to destroy.
class PeerTest : public DvStackTest
{
protected:
    void SetUp() override
    {
        if (!InPrivateNetns()) {
            GTEST_SKIP() << "needs the private network namespace of scripts/netns";
        }
        // The peer announces on lo: in a namespace of its own no other test hears it.
        ASSERT_TRUE(IsolateNetwork());
        DvStackTest::SetUp();
    }
    void TearDown() override
    {
        // Destroys in reverse order of creation, so the child goes before the root it was added
        // to. The index is compared before it is decremented, so an empty list ends the loop at
        // once.
        for (size_t i = iDevices.size(); i-- > 0;) {
            iDevices[i]->Destroy();
        }
        iDevices.clear();
        DvStackTest::TearDown();
    }
    DviDevice& NewDevice(const char* aUdn, const char* aFriendlyName)
    {
        // A standard device, as applications get: the UPnP protocol comes attached.
        DviDevice* device = new DviDeviceStandard(Stack(), Brn(aUdn));
        // Recorded as soon as it exists, so that TearDown destroys it even if a later assertion
        // ends the test.
        iDevices.push_back(device);
        device->SetAttribute("Upnp.Domain", "kelvo.org");
        device->SetAttribute("Upnp.Type", "PeerDevice");
        device->SetAttribute("Upnp.Version", "1");
        device->SetAttribute("Upnp.FriendlyName", aFriendlyName);
        device->SetAttribute("Upnp.Manufacturer", "Kelvo");
        device->SetAttribute("Upnp.ModelName", "Peer");
        return *device;
    }
    DviService& AddService(DviDevice& aDevice, const char* aDomain, const char* aName, uint32_t aVersion)
    {
        DviService* service = new DviService(Stack(), aDomain, aName, aVersion);
        aDevice.AddService(service);
        // Gives up the creator's reference. The one returned below stays usable because the device
        // holds the service, so it must not be used after the device is destroyed.
        service->RemoveRef();
        return *service;
    }
    // Runs the peer; its exit status, and its output in aOutput.
    int RunPeer(const std::string& aUrl, const std::string& aExpected, std::string& aOutput)
    {
        // A writable array, because mkstemp replaces the X characters in place with the name it
        // chose.
        char path[] = "/tmp/kelvo-peer-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            aOutput = "no temporary file";
            return -1;
        }
        // A short write counts as a failure: the peer is then not started and the result is -1.
        const bool written = write(fd, aExpected.data(), aExpected.size()) == (ssize_t)aExpected.size();
        close(fd);
        int status = -1;
        if (written) {
            // Bounded twice: the script gives up on its own, and timeout ends it regardless.
            const std::string command = "timeout 90 /usr/bin/python3 '" + SourceDir()
                                      + "/Peer/read_device.py' '" + aUrl + "' '" + path + "' 2>&1";
            FILE* pipe = popen(command.c_str(), "r");
            char buffer[512];
            // Reads to the end of the output before pclose, so the peer cannot block on a full
            // pipe. Lines longer than the buffer arrive in pieces and are joined by the append.
            while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
                aOutput += buffer;
            }
            status = (pipe == nullptr) ? -1 : pclose(pipe);
        }
        // pclose has waited for the peer by now, so the file is no longer being read.
        unlink(path);
        // Turns the wait status into an exit code; a failed start or a death by signal becomes -1.
        // When timeout ends the script, its own code 124 comes back here.
        return (status >= 0 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    }
protected:
    std::vector<DviDevice*> iDevices;
};

} // namespace

// The tree covers the shapes a description can take: limited and full ranges, allowed values,
// related and free arguments, an action without arguments, a service without events and one
// without actions.
TEST_F(PeerTest, GupnpIntrospectsWhatTheDeviceDeclared)
{
    // The ampersand has to be escaped in the XML and come back from the peer as a plain character.
    DviDevice& root = NewDevice("kelvo-peer-root", "Peer & Root");
    DviService& player = AddService(root, "kelvo.org", "Player", 1);
    PropertyInt* volume = new PropertyInt(new ParameterInt("Volume", -10, 10, 1));
    volume->SetValue(0);
    player.AddProperty(volume);
    const char* const kStates[] = {"STOPPED", "PLAYING", "PAUSED_PLAYBACK"};
    PropertyString* state = new PropertyString(new ParameterString("TransportState", kStates, 3));
    state->SetValue(Brn("STOPPED"));
    player.AddProperty(state);
    PropertyBinary* art = new PropertyBinary(new ParameterBinary("Art"));
    art->SetValue(Brn("png"));
    player.AddProperty(art);
    Action* play = new Action("Play");
    play->AddInputParameter(new ParameterUint("InstanceID", 0, UINT32_MAX, 1));
    const char* const kSpeeds[] = {"1", "2", "1/2"};
    play->AddInputParameter(new ParameterString("Speed", kSpeeds, 3));
    // This test does not invoke the actions itself, so default-constructed functors are enough as
    // handlers.
    player.AddAction(play, FunctorDviInvocation());
    Action* getVolume = new Action("GetVolume");
    getVolume->AddInputParameter(new ParameterUint("InstanceID", 0, UINT32_MAX, 1));
    // Two outputs tied to properties: the expected JSON names Volume and TransportState as their
    // variables and adds no new ones.
    getVolume->AddOutputParameter(new ParameterRelated("CurrentVolume", *volume));
    getVolume->AddOutputParameter(new ParameterRelated("State", *state));
    player.AddAction(getVolume, FunctorDviInvocation());
    Action* setMute = new Action("SetMute");
    setMute->AddInputParameter(new ParameterBool("DesiredMute"));
    setMute->AddInputParameter(new ParameterInt("Channel", -100, 100, 5));
    player.AddAction(setMute, FunctorDviInvocation());
    Action* getArt = new Action("GetArt");
    getArt->AddOutputParameter(new ParameterRelated("Art", *art));
    // Unlike Art beside it, this output has no property, so it gets the variable
    // A_ARG_TYPE_GetArt_Thumbnail, not evented.
    getArt->AddOutputParameter(new ParameterBinary("Thumbnail"));
    player.AddAction(getArt, FunctorDviInvocation());
    player.AddAction(new Action("Stop"), FunctorDviInvocation());

    // A domain and a name that hold '-'; actions only, so no event URL.
    DviService& counter = AddService(root, "kelvo-test.org", "My-Counter", 2);
    Action* count = new Action("Count");
    count->AddInputParameter(new ParameterUint("Start", 1, 9, 2));
    count->AddOutputParameter(new ParameterInt("Result", INT32_MIN, INT32_MAX, 1));
    count->AddOutputParameter(new ParameterString("Unit"));
    counter.AddAction(count, FunctorDviInvocation());

    // An embedded device whose service has properties only, so no actionList.
    DviDevice& child = NewDevice("kelvo-peer-child", "Peer Child");
    DviService& meter = AddService(child, "kelvo.org", "Meter", 1);
    PropertyUint* level = new PropertyUint(new ParameterUint("Level", 0, 100, 5));
    level->SetValue(0);
    meter.AddProperty(level);
    PropertyBool* on = new PropertyBool(new ParameterBool("On"));
    on->SetValue(false);
    meter.AddProperty(on);
    // The child joins the root before either is enabled, so the description served for the root
    // already includes it.
    root.AddDevice(&child);
    root.SetEnabled();
    child.SetEnabled();

    const uint32_t port = Stack().ServerUpnp().Port(kLoopback);
    ASSERT_NE(port, 0u);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/kelvo-peer-root/Upnp/device.xml";

    // What the peer is about to fetch, and that an unknown service gives 404.
    const HttpReply description = ParseReply(
        Exchange(GetEnv(), kLoopback, port,
                 "GET /kelvo-peer-root/Upnp/device.xml HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            .iBytes);
    // Fatal, because running the peer against a description that cannot be fetched would only
    // repeat the failure less clearly.
    ASSERT_EQ(description.iStatus, 200u) << description.iStatusLine;
    EXPECT_NE(description.Header("Content-Type").find("text/xml"), std::string::npos);
    EXPECT_NE(description.iBody.find("<UDN>uuid:kelvo-peer-child</UDN>"), std::string::npos);
    const HttpReply unknown = ParseReply(Exchange(GetEnv(), kLoopback, port,
                                                  "GET /kelvo-peer-root/Upnp/kelvo.org-Nope-1/service.xml "
                                                  "HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
                                             .iBytes);
    EXPECT_EQ(unknown.iStatus, 404u) << unknown.iStatusLine;

    std::string output;
    const int status = RunPeer(url, DeviceJson(root), output);
    EXPECT_EQ(status, 0) << output;
    // Both the exit status and the word are required, so a peer that ends early with status 0 does
    // not pass. The output holds its error text too, as stderr is merged into it.
    EXPECT_NE(output.find("OK"), std::string::npos) << output;
}

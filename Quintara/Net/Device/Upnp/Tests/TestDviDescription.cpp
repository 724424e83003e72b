// Device and service description documents: exact texts for small devices, escaping of
// hostile values, the raw fragments, and a well-formedness and structure check of every
// document by xmllint against schemas of the document layout kept beside this test.

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Device/AttributeMap.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Upnp/DviDescription.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Device/Upnp/Tests/UpnpDeviceTest.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Builds small devices on a running stack, fetches their description documents and compares them
// with texts spelled out in the tests. Get has a device write a resource into a recording writer
// and checks how the writer was used; DeviceXml and ServiceXml add a schema check through Lint. A
// document shows the device as it is when fetched, so attributes, services and embedded devices
// have to be set up first. The two DviXml suites need no device and run the fragment check and the
// escaping on tables of cases.
const uint32_t kLoopback = Addr(127, 0, 0, 1);
// Opens the root element, so an expected text that starts with it has to end in "</root>".
const std::string kHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                          "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
                          "<specVersion><major>1</major><minor>0</minor></specVersion>";
// Leaves the scpd element open in the same way; the expected texts close it.
const std::string kScpdHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
                              "<scpd xmlns=\"urn:schemas-upnp-org:service-1-0\">"
                              "<specVersion><major>1</major><minor>0</minor></specVersion>";
const std::string kDeviceType = "<deviceType>urn:kelvo-org:device:TestDevice:1</deviceType>";

std::string DataDir()
{
    // The schemas are found through the path this source was compiled under, so it has to be valid
    // when the test runs; a relative one counts from the working directory.
    std::string file(__FILE__);
    return file.substr(0, file.rfind('/')) + "/Data/";
}

// xmllint's verdict on a document: empty when it is well-formed and valid to the schema
// (well-formed alone when aSchema is null).
std::string Lint(const std::string& aDocument, const char* aSchema)
{
    // mkstemp writes the real name over the six X characters, so this has to be an array of its
    // own and not a pointer to a literal.
    char path[] = "/tmp/kelvo-description-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        return "no temporary file";
    }
    // A short write counts as a failure too, since xmllint would then judge a cut-off document.
    // The file is closed before the tool reads it.
    const bool written = write(fd, aDocument.data(), aDocument.size()) == (ssize_t)aDocument.size();
    close(fd);
    std::string output;
    if (!written) {
        output = "temporary file not written";
    }
    else {
        const std::string schema = (aSchema == nullptr) ? "" : "--schema '" + DataDir() + aSchema + "' ";
        // Error output is merged into the pipe, as that is where xmllint explains what is wrong.
        const std::string command = "xmllint --noout " + schema + "'" + path + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[512];
        std::string text;
        while (pipe != nullptr && fgets(buffer, sizeof(buffer), pipe) != nullptr) {
            text += buffer;
        }
        // Also nonzero when the shell cannot find xmllint, so a missing tool fails the tests
        // instead of passing them.
        const int status = (pipe == nullptr) ? -1 : pclose(pipe);
        if (status != 0) {
            // The fixed prefix keeps the result from being empty, and so from looking like
            // success, when the tool fails without a word.
            output = "xmllint failed: " + text;
        }
    }
    // Reached whether or not the write worked; the only earlier return is the one where no file
    // was made.
    unlink(path);
    return output;
}

class DescriptionTest : public UpnpDeviceTest
{
protected:
    DviDevice& NewDevice(const char* aUdn, bool aResourceManager = false)
    {
        return NewUpnpDevice(aUdn, aResourceManager, "1");
    }
    static void Set(DviDevice& aDevice, const char* aKey, const char* aValue)
    {
        // Set(device, "FriendlyName", ...) writes the attribute "Upnp.FriendlyName". The key is a
        // named string so that its characters outlive the call.
        const std::string key = std::string("Upnp.") + aKey;
        aDevice.SetAttribute(key.c_str(), aValue);
    }
    DviService& AddService(DviDevice& aDevice, const char* aName)
    {
        // Fixes domain and version for every service here, which is what lets ServiceXml build its
        // path from the name alone.
        return UpnpDeviceTest::AddService(aDevice, "kelvo.org", aName, 1);
    }
    static std::string Get(DviDevice& aDevice, const std::string& aTail, uint32_t aAdapter = kLoopback)
    {
        RecordingResourceWriter writer;
        const std::vector<char*> languages;
        // The language list is empty, so no test here depends on a preferred language.
        aDevice.WriteResource(B("Upnp/" + aTail), aAdapter, languages, writer);
        const std::string body = writer.Body();
        // A device that wrote nothing gives an empty body and skips these checks, leaving the
        // verdict to the caller. Otherwise the writer must be begun and ended exactly once, and
        // the announced size must match the bytes that came.
        if (!writer.Untouched()) {
            EXPECT_EQ(writer.BeginCount(), 1u);
            EXPECT_EQ(writer.EndCount(), 1u);
            EXPECT_EQ(writer.MimeType(), "text/xml");
            EXPECT_EQ(writer.TotalBytes(), body.size());
        }
        return body;
    }
    static std::string DeviceXml(DviDevice& aDevice)
    {
        // Meant for root devices, whose document is complete. An embedded device gives only a
        // part, which is fetched with Get instead.
        const std::string document = Get(aDevice, "device.xml");
        EXPECT_EQ(Lint(document, "device.xsd"), "") << document;
        return document;
    }
    static std::string ServiceXml(DviDevice& aDevice, const char* aName)
    {
        // For "Player" the path is "kelvo.org-Player-1/service.xml".
        const std::string document = Get(aDevice, std::string("kelvo.org-") + aName + "-1/service.xml");
        EXPECT_EQ(Lint(document, "service.xsd"), "") << document;
        return document;
    }
    std::string Port()
    {
        // The port is known only once the server runs, so expected URLs have to be put together at
        // run time.
        return std::to_string(Stack().ServerUpnp().Port(kLoopback));
    }
};

} // namespace

TEST_F(DescriptionTest, RootWithoutServicesHasNoServiceList)
{
    DviDevice& device = NewDevice("kelvo-root");
    Set(device, "FriendlyName", "A&B");
    Set(device, "PresentationUrl", ":8080/index.html");
    // Friendly name, manufacturer and model name are written even when unset, as empty elements;
    // other unset attributes, such as the serial number, are left out.
    EXPECT_EQ(DeviceXml(device),
              kHead + "<device>" + kDeviceType
                  + "<friendlyName>A&amp;B</friendlyName><manufacturer/><modelName/>"
                    "<UDN>uuid:kelvo-root</UDN>"
                    "<presentationURL>http://127.0.0.1:8080/index.html</presentationURL></device></root>");
}

TEST_F(DescriptionTest, EveryAttributeInDocumentOrder)
{
    DviDevice& device = NewDevice("kelvo-full");
    // The UDN is not among these: it comes from the device and stands between serial number and
    // UPC in the document.
    const char* const kAttributes[][2] = {
        {"FriendlyName", "Kitchen"},  {"Manufacturer", "Kelvo"},          {"ManufacturerUrl", "http://kelvo.org/"},
        {"ModelDescription", "Test"}, {"ModelName", "K1"},                {"ModelNumber", "7"},
        {"ModelUrl", "http://kelvo.org/k1"}, {"SerialNumber", "0042"},   {"Upc", "123456789012"},
        {"PresentationUrl", "http://kelvo.org/ui"},
    };
    for (const auto& attribute : kAttributes) {
        Set(device, attribute[0], attribute[1]);
    }
    // The presentation URL is already absolute here and goes into the document unchanged.
    EXPECT_EQ(DeviceXml(device),
              kHead + "<device>" + kDeviceType
                  + "<friendlyName>Kitchen</friendlyName><manufacturer>Kelvo</manufacturer>"
                    "<manufacturerURL>http://kelvo.org/</manufacturerURL><modelDescription>Test</modelDescription>"
                    "<modelName>K1</modelName><modelNumber>7</modelNumber><modelURL>http://kelvo.org/k1</modelURL>"
                    "<serialNumber>0042</serialNumber><UDN>uuid:kelvo-full</UDN><UPC>123456789012</UPC>"
                    "<presentationURL>http://kelvo.org/ui</presentationURL></device></root>");
}

// Player has an action and no property, Meter a property and no action. Each therefore has one URL
// filled in, while the element of the other stays in place, empty.
TEST_F(DescriptionTest, ServiceUrlsFollowActionsAndProperties)
{
    DviDevice& device = NewDevice("kelvo-root");
    DviService& player = AddService(device, "Player");
    Action* play = new Action("Play");
    // The range covers the whole type, so the document has no allowedValueRange for it; Level,
    // from -10 to 10, gets one.
    play->AddInputParameter(new ParameterUint("InstanceID", 0, UINT32_MAX, 1));
    // The functor is empty, as the action is only described and never invoked.
    player.AddAction(play, FunctorDviInvocation());
    DviService& meter = AddService(device, "Meter");
    meter.AddProperty(new PropertyInt(new ParameterInt("Level", -10, 10, 1)));

    EXPECT_EQ(DeviceXml(device),
              kHead + "<device>" + kDeviceType
                  + "<friendlyName/><manufacturer/><modelName/><UDN>uuid:kelvo-root</UDN><serviceList>"
                    "<service><serviceType>urn:kelvo-org:service:Player:1</serviceType>"
                    "<serviceId>urn:kelvo-org:serviceId:Player</serviceId>"
                    "<SCPDURL>/kelvo-root/Upnp/kelvo.org-Player-1/service.xml</SCPDURL>"
                    "<controlURL>/kelvo-root/kelvo.org-Player-1/control</controlURL>"
                    "<eventSubURL></eventSubURL></service>"
                    "<service><serviceType>urn:kelvo-org:service:Meter:1</serviceType>"
                    "<serviceId>urn:kelvo-org:serviceId:Meter</serviceId>"
                    "<SCPDURL>/kelvo-root/Upnp/kelvo.org-Meter-1/service.xml</SCPDURL>"
                    "<controlURL></controlURL>"
                    "<eventSubURL>/kelvo-root/kelvo.org-Meter-1/event</eventSubURL></service>"
                    "</serviceList></device></root>");
    // A parameter not tied to a property gets a state variable made up from action and parameter
    // name, here A_ARG_TYPE_Play_InstanceID. It is marked as not evented, unlike the variable of a
    // real property.
    EXPECT_EQ(ServiceXml(device, "Player"),
              kScpdHead + "<actionList><action><name>Play</name><argumentList>"
                          "<argument><name>InstanceID</name><direction>in</direction>"
                          "<relatedStateVariable>A_ARG_TYPE_Play_InstanceID</relatedStateVariable></argument>"
                          "</argumentList></action></actionList><serviceStateTable>"
                          "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Play_InstanceID</name>"
                          "<dataType>ui4</dataType></stateVariable></serviceStateTable></scpd>");
    // No actionList at all: one needs an action inside.
    EXPECT_EQ(ServiceXml(device, "Meter"),
              kScpdHead + "<serviceStateTable><stateVariable sendEvents=\"yes\"><name>Level</name>"
                          "<dataType>i4</dataType><allowedValueRange><minimum>-10</minimum><maximum>10</maximum>"
                          "<step>1</step></allowedValueRange></stateVariable></serviceStateTable></scpd>");
}

TEST_F(DescriptionTest, StateVariablesOfEveryKind)
{
    DviDevice& device = NewDevice("kelvo-root");
    DviService& transport = AddService(device, "Transport");
    // Given in this order on purpose to the check below: the document lists them sorted, as
    // PAUSED, PLAYING, STOPPED.
    const char* const kStates[] = {"STOPPED", "PLAYING", "PAUSED"};
    // The pointer is kept because an output parameter of GetState refers to this property further
    // down.
    Property* state = new PropertyString(new ParameterString("TransportState", kStates, 3));
    transport.AddProperty(state);
    transport.AddProperty(new PropertyBool(new ParameterBool("Mute")));
    transport.AddProperty(new PropertyBinary(new ParameterBinary("Art")));
    Action* get = new Action("GetState");
    // The full range of a signed 32-bit value; like the full unsigned range, it leads to no
    // allowedValueRange.
    get->AddInputParameter(new ParameterInt("Channel", INT32_MIN, INT32_MAX, 1));
    // Points at the existing TransportState variable, so no A_ARG_TYPE variable is made for it.
    get->AddOutputParameter(new ParameterRelated("CurrentState", *state));
    // A range narrower than the type is written out, together with its step of 2.
    get->AddOutputParameter(new ParameterUint("Count", 1, 9, 2));
    transport.AddAction(get, FunctorDviInvocation());
    Action* seek = new Action("Seek");
    // The action's name inside the variable's name keeps the two apart:
    // A_ARG_TYPE_GetState_Channel is an i4, A_ARG_TYPE_Seek_Channel a ui4.
    seek->AddInputParameter(new ParameterUint("Channel", 0, UINT32_MAX, 1)); // same name, other action
    transport.AddAction(seek, FunctorDviInvocation());

    EXPECT_EQ(ServiceXml(device, "Transport"),
              kScpdHead
                  + "<actionList>"
                    "<action><name>GetState</name><argumentList>"
                    "<argument><name>Channel</name><direction>in</direction>"
                    "<relatedStateVariable>A_ARG_TYPE_GetState_Channel</relatedStateVariable></argument>"
                    "<argument><name>CurrentState</name><direction>out</direction>"
                    "<relatedStateVariable>TransportState</relatedStateVariable></argument>"
                    "<argument><name>Count</name><direction>out</direction>"
                    "<relatedStateVariable>A_ARG_TYPE_GetState_Count</relatedStateVariable></argument>"
                    "</argumentList></action>"
                    "<action><name>Seek</name><argumentList>"
                    "<argument><name>Channel</name><direction>in</direction>"
                    "<relatedStateVariable>A_ARG_TYPE_Seek_Channel</relatedStateVariable></argument>"
                    "</argumentList></action></actionList>"
                    "<serviceStateTable>"
                    "<stateVariable sendEvents=\"yes\"><name>TransportState</name><dataType>string</dataType>"
                    "<allowedValueList><allowedValue>PAUSED</allowedValue><allowedValue>PLAYING</allowedValue>"
                    "<allowedValue>STOPPED</allowedValue></allowedValueList></stateVariable>"
                    "<stateVariable sendEvents=\"yes\"><name>Mute</name><dataType>boolean</dataType></stateVariable>"
                    "<stateVariable sendEvents=\"yes\"><name>Art</name><dataType>bin.base64</dataType>"
                    "</stateVariable>"
                    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_GetState_Channel</name>"
                    "<dataType>i4</dataType></stateVariable>"
                    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_GetState_Count</name>"
                    "<dataType>ui4</dataType><allowedValueRange><minimum>1</minimum><maximum>9</maximum>"
                    "<step>2</step></allowedValueRange></stateVariable>"
                    "<stateVariable sendEvents=\"no\"><name>A_ARG_TYPE_Seek_Channel</name>"
                    "<dataType>ui4</dataType></stateVariable>"
                    "</serviceStateTable></scpd>");
    // Three properties and three made-up variables: GetState_Channel, GetState_Count and
    // Seek_Channel. CurrentState adds none.
    EXPECT_EQ(DviServiceDescription::StateVariableCount(transport), 6u);
}

TEST_F(DescriptionTest, EmbeddedDevicesInsideTheRootDocument)
{
    DviDevice& root = NewDevice("kelvo-root");
    // With a resource manager and no presentation URL set, the device is expected to point to its
    // own resource directory.
    DviDevice& child = NewDevice("kelvo-child", true);
    DviDevice& grandchild = NewDevice("kelvo-grandchild");
    Set(child, "FriendlyName", "Child");
    AddService(child, "Meter").AddProperty(new PropertyBool(new ParameterBool("On")));
    // The grandchild is hung under the child before the child goes under the root; the document
    // has to show both levels.
    child.AddDevice(&grandchild);
    root.AddDevice(&child);

    // Used twice: nested in the root's document and as the whole answer when the child is asked
    // itself. It has neither an XML declaration nor a root element.
    const std::string childPart =
        "<device>" + kDeviceType
        + "<friendlyName>Child</friendlyName><manufacturer/><modelName/><UDN>uuid:kelvo-child</UDN>"
          "<serviceList><service><serviceType>urn:kelvo-org:service:Meter:1</serviceType>"
          "<serviceId>urn:kelvo-org:serviceId:Meter</serviceId>"
          "<SCPDURL>/kelvo-child/Upnp/kelvo.org-Meter-1/service.xml</SCPDURL><controlURL></controlURL>"
          "<eventSubURL>/kelvo-child/kelvo.org-Meter-1/event</eventSubURL></service></serviceList>"
          "<deviceList><device>"
        + kDeviceType
        + "<friendlyName/><manufacturer/><modelName/><UDN>uuid:kelvo-grandchild</UDN></device></deviceList>"
          // An embedded device's resources live under its own UDN.
          "<presentationURL>http://127.0.0.1:"
        + Port() + "/kelvo-child/Upnp/resource/</presentationURL></device>";
    // The root has no services, so its deviceList follows the UDN directly, without an empty
    // serviceList.
    EXPECT_EQ(DeviceXml(root), kHead + "<device>" + kDeviceType
                                   + "<friendlyName/><manufacturer/><modelName/><UDN>uuid:kelvo-root</UDN>"
                                     "<deviceList>"
                                   + childPart + "</deviceList></device></root>");
    // Asked for itself, an embedded device gives its part only.
    EXPECT_EQ(Get(child, "device.xml"), childPart);
}

TEST_F(DescriptionTest, DestroyedEmbeddedDeviceLeavesTheRootDocument)
{
    DviDevice& root = NewDevice("kelvo-root");
    DviDevice& child = NewDevice("kelvo-gone");
    root.AddDevice(&child);
    // The root's list keeps it (a write on the root may be reading it), the document not.
    child.Destroy();
    // The child was made last, so this takes the destroyed device off the fixture's list.
    iDevices.pop_back();
    // Counts the destroyed child still, which is why the document has to be checked separately.
    EXPECT_EQ(root.DeviceCount(), 1u);
    // With its only embedded device gone, the root has no deviceList element at all, not an empty
    // one.
    EXPECT_EQ(DeviceXml(root), kHead + "<device>" + kDeviceType
                                   + "<friendlyName/><manufacturer/><modelName/><UDN>uuid:kelvo-root</UDN>"
                                     "</device></root>");
}

TEST_F(DescriptionTest, HostileValuesAreEscaped)
{
    // This UDN ends up both as element text and inside URLs, which are escaped differently.
    DviDevice& device = NewDevice("a&b<c>'\"");
    // Mixes markup, control bytes, a CR LF, a lone 0xff and a valid two-byte character, so that
    // what is escaped, dropped, changed and kept all show in one value.
    Set(device, "FriendlyName", "<b>&\"'</b>]]>\x01\x1f\t\r\nend\xff\xc3\xa9");
    // Attribute values are plain text: an entity already in one is escaped again, to "&amp;amp;".
    Set(device, "Manufacturer", "&amp;");
    Set(device, "Type", "Test<Device>");
    Set(device, "Version.Minor", "0<");
    // A value that starts with a slash gets scheme and address but no port.
    Set(device, "PresentationUrl", "/a?b=1&c=<2>");
    DviService& service = AddService(device, "Player");
    Action* play = new Action("Play&Go");
    play->AddInputParameter(new ParameterString("Mode<"));
    service.AddAction(play, FunctorDviInvocation());
    // The expected order z, a<, b&c shows that sorting uses the raw values: the control byte puts
    // "z" first, though it is dropped in the output.
    const char* const kModes[] = {"b&c", "a<", "\x02z"};
    service.AddProperty(new PropertyString(new ParameterString("Mode\"", kModes, 3)));

    // Fetched with Get, since DeviceXml would also hold the document against the schema.
    const std::string document = Get(device, "device.xml");
    // In the URLs, angle brackets and the double quote are percent-encoded, while ampersand and
    // apostrophe stay characters of the path and are only escaped for XML.
    EXPECT_EQ(document,
              "<?xml version=\"1.0\" encoding=\"utf-8\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
              "<specVersion><major>1</major><minor>0&lt;</minor></specVersion><device>"
              "<deviceType>urn:kelvo-org:device:Test&lt;Device&gt;:1</deviceType>"
              // Control bytes and broken UTF-8 cannot be carried at all; CR LF becomes LF.
              "<friendlyName>&lt;b&gt;&amp;&quot;&apos;&lt;/b&gt;]]&gt;\t\nend\xc3\xa9</friendlyName>"
              "<manufacturer>&amp;amp;</manufacturer><modelName/><UDN>uuid:a&amp;b&lt;c&gt;&apos;&quot;</UDN>"
              "<serviceList><service><serviceType>urn:kelvo-org:service:Player:1</serviceType>"
              "<serviceId>urn:kelvo-org:serviceId:Player</serviceId>"
              "<SCPDURL>/a&amp;b%3cc%3e&apos;%22/Upnp/kelvo.org-Player-1/service.xml</SCPDURL>"
              "<controlURL>/a&amp;b%3cc%3e&apos;%22/kelvo.org-Player-1/control</controlURL>"
              "<eventSubURL>/a&amp;b%3cc%3e&apos;%22/kelvo.org-Player-1/event</eventSubURL></service>"
              "</serviceList>"
              "<presentationURL>http://127.0.0.1/a?b=1&amp;c=&lt;2&gt;</presentationURL></device></root>");
    // Hostile values break the schema's types, not the document.
    EXPECT_EQ(Lint(document, nullptr), "") << document;
    // The made-up variable joins two hostile names, so both have to come out escaped within it.
    const std::string scpd = Get(device, "kelvo.org-Player-1/service.xml");
    EXPECT_NE(scpd.find("<name>Play&amp;Go</name>"), std::string::npos) << scpd;
    EXPECT_NE(scpd.find("<name>Mode&lt;</name>"), std::string::npos) << scpd;
    EXPECT_NE(scpd.find("<name>A_ARG_TYPE_Play&amp;Go_Mode&lt;</name>"), std::string::npos) << scpd;
    EXPECT_NE(scpd.find("<name>Mode&quot;</name>"), std::string::npos) << scpd;
    EXPECT_NE(scpd.find("<allowedValue>z</allowedValue><allowedValue>a&lt;</allowedValue>"
                        "<allowedValue>b&amp;c</allowedValue>"),
              std::string::npos)
        << scpd;
    EXPECT_EQ(Lint(scpd, nullptr), "") << scpd;
}

TEST_F(DescriptionTest, RawFragmentsOnlyWhenWellFormed)
{
    const std::string kIcon = "<icon><mimetype>image/png</mimetype><width>48</width><height>48</height>"
                              "<depth>24</depth><url>/icon.png</url></icon>";
    const std::string kExtension = "<k:X_Kind xmlns:k=\"urn:kelvo-org:x-1-0\">Speaker</k:X_Kind>";
    // Two raw fragments and, for each, whether it is expected in the document. They are judged
    // separately: a bad one must not take the good one with it.
    struct Case
    {
        const char* iIconList;
        const char* iExtension;
        bool iIconKept;
        bool iExtensionKept;
    };
    // The last icon list would balance once put between the iconList tags, so it shows that a
    // fragment has to be well-formed by itself.
    const Case kCases[] = {
        {kIcon.c_str(), kExtension.c_str(), true, true},
        {"<icon><mimetype>image/png</mimetype>", kExtension.c_str(), false, true},
        {kIcon.c_str(), "<k:X_Kind>Speaker</k:X_Kind>", true, false}, // prefix never declared
        {"</iconList><iconList>", "<x>&nbsp;</x>", false, false},
    };
    uint32_t index = 0;
    for (const Case& c : kCases) {
        // A UDN for each round, "kelvo-raw-0" and so on, keeps the log lines of one device from
        // being counted for another.
        const std::string udn = "kelvo-raw-" + std::to_string(index++);
        DviDevice& device = NewDevice(udn.c_str());
        Set(device, "IconList", c.iIconList);
        Set(device, "DeviceXmlExtension", c.iExtension);
        // Taken just before the document is written, so that only lines logged by that write make
        // up the difference.
        const uint32_t before = iRecorder.CountPrefix("DvDevice " + udn);
        const std::string document = DeviceXml(device);
        // The extension belongs right after the device type and the icon list after the UDN. A
        // fragment left out leaves no empty element behind.
        const std::string expected = kHead + "<device>" + kDeviceType + (c.iExtensionKept ? kExtension : "")
                                   + "<friendlyName/><manufacturer/><modelName/><UDN>uuid:" + udn + "</UDN>"
                                   + (c.iIconKept ? "<iconList>" + kIcon + "</iconList>" : "")
                                   + "</device></root>";
        EXPECT_EQ(document, expected) << udn;
        // One log line is expected for each fragment left out, so none for the first case and two
        // for the last.
        const uint32_t leftOut = (c.iIconKept ? 0 : 1) + (c.iExtensionKept ? 0 : 1);
        EXPECT_EQ(iRecorder.CountPrefix("DvDevice " + udn) - before, leftOut) << udn;
    }
}

TEST(DviXml, WellFormedFragments)
{
    // A fragment is looser than a document, as empty text, bare text and several elements side by
    // side all pass. It is also stricter: a DOCTYPE or a processing instruction is refused. The
    // prefix xml needs no declaration, other prefixes do.
    const struct
    {
        const char* iText;
        bool iWellFormed;
    } kCases[] = {
        {"", true},
        {"text only &amp; &#233; &#xE9;", true},
        {"<a/><b x=\"1\" y='2'>t</b>", true},
        {"<a><!-- note --><![CDATA[<raw>]]></a>", true},
        {"<p:a xmlns:p=\"urn:x\"><p:b p:c=\"1\"/></p:a>", true},
        {"<xml:a/>", true},
        {"<a>", false},
        {"</a>", false},
        {"<a></b>", false},
        {"<a><b></a></b>", false},
        {"<a x=1/>", false},
        {"<a x=\"1\"x=\"2\"/>", false},
        {"<a x=\"1\" x=\"2\"/>", false},
        {"<a x=\"<\"/>", false},
        {"a & b", false},
        {"&nbsp;", false},
        {"&#0;", false},
        {"&#x110000;", false},
        {"]]>", false},
        {"<!-- a -- b -->", false},
        {"<!DOCTYPE a>", false},
        {"<?pi x?>", false},
        {"<p:a/>", false},
        {"<a xmlns:p=\"urn:x\"/><p:b/>", false}, // the declaration ended with its element
        {"<a xmlns:p=\"\"/>", false},
        {"<:a/>", false},
        {"<a:/>", false},
        {"<1a/>", false},
        {"x\x01y", false},
        {"x\xffy", false},
        {"x\xc0\xafy", false}, // overlong
        {"x\xed\xa0\x80y", false}, // surrogate
        {"caf\xc3\xa9 <\xc3\xa9l\xc3\xa9ment/>", true},
    };
    for (const auto& c : kCases) {
        // The table holds plain C strings, which cannot carry a zero byte; that case is in the
        // escaping table.
        EXPECT_EQ(DviXml::IsWellFormedFragment(Brn(c.iText)), c.iWellFormed) << c.iText;
    }
}

TEST(DviXml, EscapingDropsWhatXmlCannotCarry)
{
    // Uses std::string so that a zero byte can stand inside a value, with the length given
    // explicitly as in the third case.
    const struct
    {
        std::string iIn;
        std::string iOut;
    } kCases[] = {
        {"plain", "plain"},
        {"<&>\"'", "&lt;&amp;&gt;&quot;&apos;"},
        {std::string("a\0b", 3), "ab"},
        {"\x01\x08\x0b\x0c\x1f", ""},
        {"tab\there\nline", "tab\there\nline"},
        {"cr\r\nlf\rx", "cr\nlf\nx"},
        {"\xef\xbf\xbe\xef\xbf\xbd", "\xef\xbf\xbd"}, // U+FFFE goes, U+FFFD stays
        {"\xf0\x9f\x8e\xb5 \xe2\x82", "\xf0\x9f\x8e\xb5 "},
    };
    for (const auto& c : kCases) {
        // A new writer for each case, since the text would otherwise pile up from one to the next.
        StringWriter writer;
        // The last case ends in the first two bytes of a three-byte character: these are dropped,
        // while the complete four-byte character before them stays.
        DviXml::WriteEscaped(writer, B(c.iIn));
        EXPECT_EQ(writer.iText, c.iOut) << c.iIn;
    }
}

// Reading description documents: the device stack's own output, documents written
// the way devices in the field write them, the device tree search and its depth bound,
// and the service version lookup behind the Service attribute.

#include <Quintara/Net/ControlPoint/Upnp/DeviceXml.h>

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Net/Device/Upnp/Tests/UpnpDeviceTest.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/TestData.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

std::string FriendlyName(const DeviceXml& aDevice)
{
    Brh name;
    aDevice.FriendlyName(name);
    return Str(name);
}

std::string PresentationUrl(const DeviceXml& aDevice)
{
    Brh url;
    aDevice.PresentationUrl(url);
    return Str(url);
}

std::string ServiceVersion(const DeviceXml& aDevice, const std::string& aKey)
{
    Brn version;
    aDevice.ServiceVersion(version, B(aKey));
    return Str(version);
}

// The UDN of the element Find answers for aUdn, or "XmlError".
std::string FoundUdn(const std::string& aDocument, const std::string& aUdn)
{
    try {
        DeviceXmlDocument document(B(aDocument));
        DeviceXml device(document.Find(B(aUdn)));
        return Str(device.Udn());
    }
    catch (XmlError&) {
        return "XmlError";
    }
}

// aLevels devices, each the only one in its parent's deviceList, named "level-<n>".
std::string Chain(uint32_t aLevels)
{
    std::string open;
    std::string close;
    for (uint32_t i = 1; i <= aLevels; i++) {
        open += "<device><UDN>uuid:level-" + std::to_string(i) + "</UDN>";
        if (i < aLevels) {
            open += "<deviceList>";
            close = "</deviceList></device>" + close;
        }
        else {
            open += "</device>";
        }
    }
    return "<root>" + open + close + "</root>";
}

class DeviceStackDocumentTest : public UpnpDeviceTest
{
protected:
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        UpnpDeviceTest::SetUp();
    }
};

} // namespace

// The document kelvo's own device stack serves for a root with embedded devices.
TEST_F(DeviceStackDocumentTest, RootWithEmbeddedDevicesIsRead)
{
    DviDevice& root = NewUpnpDevice("kelvo-root", false, "1");
    DviDevice& child = NewUpnpDevice("kelvo-child", true, "1");
    DviDevice& grandchild = NewUpnpDevice("kelvo-grandchild", false, "1");
    root.SetAttribute("Upnp.FriendlyName", "Hall & <Stairs>");
    child.SetAttribute("Upnp.FriendlyName", "Child");
    AddService(child, "kelvo.org", "Meter", 3);
    AddService(grandchild, "upnp.org", "RenderingControl", 2);
    child.AddDevice(&grandchild);
    root.AddDevice(&child);

    RecordingResourceWriter writer;
    const std::vector<char*> languages;
    root.WriteResource(Brn("Upnp/device.xml"), Addr(127, 0, 0, 1), languages, writer);
    const std::string xml = writer.Body();
    ASSERT_FALSE(xml.empty());

    DeviceXmlDocument document(B(xml));
    const DeviceXml& top = *document.Root();
    EXPECT_EQ(Str(top.Udn()), "kelvo-root");
    EXPECT_EQ(FriendlyName(top), "Hall & <Stairs>");
    // The root has neither services nor a presentation URL of its own; its children's
    // must not stand in for them.
    EXPECT_THROW(ServiceVersion(top, "kelvo.org.Meter"), XmlError);
    EXPECT_THROW(PresentationUrl(top), XmlError);

    DeviceXml middle(document.Find(Brn("kelvo-child")));
    EXPECT_EQ(FriendlyName(middle), "Child");
    EXPECT_EQ(ServiceVersion(middle, "kelvo.org.Meter"), "3");
    EXPECT_THROW(ServiceVersion(middle, "upnp.org.RenderingControl"), XmlError);
    EXPECT_NE(PresentationUrl(middle).find("/kelvo-child/Upnp/resource/"), std::string::npos);

    DeviceXml bottom(document.Find(Brn("kelvo-grandchild")));
    EXPECT_EQ(FriendlyName(bottom), ""); // written as the empty element
    EXPECT_EQ(ServiceVersion(bottom, "upnp.org.RenderingControl"), "2");
    EXPECT_EQ(FoundUdn(xml, "kelvo-absent"), "XmlError");
}

TEST(DeviceXml, FieldDocumentWithPrefixesCommentsCdataAndCrlf)
{
    const std::string xml = DataFile("BridgeCrlf.xml");
    ASSERT_NE(xml.find("\r\n"), std::string::npos);
    DeviceXmlDocument document(B(xml));
    const DeviceXml& root = *document.Root();
    // UDN and friendlyName stand after the deviceList; a vendor element's UDN and a
    // commented-out one are not the device's.
    EXPECT_EQ(Str(root.Udn()), "bridge-root");
    EXPECT_EQ(FriendlyName(root), "Bridge");
    EXPECT_EQ(ServiceVersion(root, "upnp.org.ContentDirectory"), "2");
    EXPECT_EQ(ServiceVersion(root, "example.com.Bridge"), "7");
    EXPECT_THROW(ServiceVersion(root, "upnp.org.RenderingControl"), XmlError);
    EXPECT_THROW(PresentationUrl(root), XmlError);

    DeviceXml renderer(document.Find(Brn("bridge-renderer")));
    EXPECT_EQ(FriendlyName(renderer), "Renderer \xE2\x98\xBA & co");
    EXPECT_EQ(PresentationUrl(renderer), "/renderer/");
    EXPECT_EQ(ServiceVersion(renderer, "upnp.org.RenderingControl"), "3");

    DeviceXml zone(document.Find(Brn("bridge-zone")));
    EXPECT_EQ(FriendlyName(zone), "Zone <1> & more"); // CDATA as it stands
    EXPECT_EQ(PresentationUrl(zone), "http://192.0.2.10/zone?a=1&b=2");
    EXPECT_THROW(ServiceVersion(zone, "upnp.org.RenderingControl"), XmlError);

    EXPECT_EQ(FoundUdn(xml, "vendor-decoy"), "XmlError");
    EXPECT_EQ(FoundUdn(xml, "commented"), "XmlError");
}

TEST(DeviceXml, FindAcrossDocumentShapes)
{
    struct Case
    {
        const char* iLabel;
        std::string iDocument;
        const char* iUdn;
        const char* iFound; // the UDN of the element answered, or "XmlError"
    };
    const std::vector<Case> cases = {
        {"root itself", "<root><device><UDN>uuid:a</UDN></device></root>", "a", "a"},
        {"prefixed, any case", "<?xml version=\"1.0\"?><s:ROOT xmlns:s=\"urn:x\"><s:Device><s:udn>uuid:a</s:udn>"
                               "</s:Device></s:ROOT>", "a", "a"},
        {"padded with CR LF and tabs", "<root>\r\n<device>\r\n\t<UDN>\r\n\t uuid:a \t\r\n</UDN>\r\n</device></root>",
         "a", "a"},
        {"comments around the value", "<root><device><UDN><!-- old --> uuid:a <!-- x --></UDN></device></root>",
         "a", "a"},
        {"CDATA value", "<root><device><UDN><![CDATA[uuid:a]]></UDN></device></root>", "a", "a"},
        {"prefix in upper case", "<root><device><UDN>UUID:a</UDN></device></root>", "a", "a"},
        {"unknown elements before and between", "<root><x:meta a=\"1\"/><device><icon><UDN>uuid:no</UDN></icon>"
                                                "<y:ext/><UDN>uuid:a</UDN></device></root>", "a", "a"},
        {"two levels down", "<root><device><UDN>uuid:r</UDN><deviceList><device><UDN>uuid:c</UDN><deviceList>"
                            "<device><UDN>uuid:g</UDN></device></deviceList></device></deviceList></device></root>",
         "g", "g"},
        {"second embedded device", "<root><device><UDN>uuid:r</UDN><deviceList><device><UDN>uuid:c1</UDN></device>"
                                   "<device><UDN>uuid:c2</UDN></device></deviceList></device></root>", "c2", "c2"},
        // The root's own UDN follows its deviceList: the embedded device's is not taken for it.
        {"root UDN after its deviceList", "<root><device><deviceList><device><UDN>uuid:c</UDN></device></deviceList>"
                                          "<UDN>uuid:r</UDN></device></root>", "r", "r"},
        {"embedded device found though root UDN comes last",
         "<root><device><deviceList><device><UDN>uuid:c</UDN></device></deviceList><UDN>uuid:r</UDN></device></root>",
         "c", "c"},
        // An embedded device without a UDN is passed over, its sibling still found.
        {"embedded device without UDN skipped", "<root><device><UDN>uuid:r</UDN><deviceList><device><x/></device>"
                                                "<device><UDN>uuid:c</UDN></device></deviceList></device></root>",
         "c", "c"},
        {"embedded UDN without uuid skipped", "<root><device><UDN>uuid:r</UDN><deviceList><device><UDN>c</UDN>"
                                              "</device><device><UDN>uuid:d</UDN></device></deviceList></device>"
                                              "</root>", "d", "d"},
        {"not present", "<root><device><UDN>uuid:r</UDN></device></root>", "x", "XmlError"},
        {"no deviceList to search", "<root><device><UDN>uuid:r</UDN><serviceList/></device></root>", "c",
         "XmlError"},
        {"root UDN without uuid", "<root><device><UDN>r</UDN></device></root>", "r", "XmlError"},
        {"root UDN with another prefix", "<root><device><UDN>urn:r</UDN></device></root>", "r", "XmlError"},
        {"root UDN only the prefix", "<root><device><UDN>uuid:</UDN></device></root>", "", "XmlError"},
        {"root without device", "<root><specVersion/></root>", "r", "XmlError"},
        {"device outside root only", "<other><device><UDN>uuid:r</UDN></device></other>", "r", "XmlError"},
        {"document cut off", "<root><device><UDN>uuid:r</UDN><deviceList><device><UDN>uuid:c</U", "c",
         "XmlError"},
        {"empty document", "", "r", "XmlError"},
        {"sixteen levels", Chain(16), "level-16", "level-16"},
        {"seventeen levels", Chain(17), "level-17", "XmlError"},
        {"seventeen levels, shallow one still found", Chain(17), "level-3", "level-3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FoundUdn(c.iDocument, c.iUdn), c.iFound) << c.iLabel;
    }
}

TEST(DeviceXml, SingleValueTexts)
{
    struct Case
    {
        const char* iLabel;
        const char* iDevice; // the content of one device element
        const char* iFriendlyName; // or "XmlError"
        const char* iPresentationUrl;
    };
    const Case cases[] = {
        {"plain", "<UDN>uuid:a</UDN><friendlyName>Kitchen</friendlyName>"
                  "<presentationURL>http://h/</presentationURL>", "Kitchen", "http://h/"},
        {"references decoded", "<UDN>uuid:a</UDN><friendlyName>A&amp;B &lt;&#65;&gt;</friendlyName>"
                               "<PRESENTATIONURL>/x?a=1&amp;b=2</PRESENTATIONURL>", "A&B <A>", "/x?a=1&b=2"},
        {"padded and commented", "<UDN>uuid:a</UDN><friendlyName>\r\n <!-- n -->Den\t\r\n</friendlyName>"
                                 "<presentationURL>\n /p \n</presentationURL>", "Den", "/p"},
        {"CDATA kept as it stands", "<UDN>uuid:a</UDN><friendlyName><![CDATA[ a&amp;b ]]></friendlyName>"
                                    "<presentationURL><![CDATA[/p?x<y]]></presentationURL>", " a&amp;b ", "/p?x<y"},
        {"text and CDATA mixed", "<UDN>uuid:a</UDN><friendlyName>x&amp;<![CDATA[&amp;]]>y</friendlyName>"
                                 "<presentationURL/>", "x&&amp;y", ""},
        {"missing", "<UDN>uuid:a</UDN>", "XmlError", "XmlError"},
        {"only in an embedded device", "<UDN>uuid:a</UDN><deviceList><device><UDN>uuid:b</UDN>"
                                       "<friendlyName>Child</friendlyName><presentationURL>/c</presentationURL>"
                                       "</device></deviceList>", "XmlError", "XmlError"},
        {"after the deviceList", "<UDN>uuid:a</UDN><deviceList><device><UDN>uuid:b</UDN>"
                                 "<friendlyName>Child</friendlyName></device></deviceList>"
                                 "<friendlyName>Parent</friendlyName><presentationURL>/p</presentationURL>",
         "Parent", "/p"},
        {"malformed reference", "<UDN>uuid:a</UDN><friendlyName>&#xZZ;</friendlyName>", "XmlError", "XmlError"},
    };
    for (const Case& c : cases) {
        DeviceXml device{Brn(c.iDevice)};
        std::string name;
        try {
            name = FriendlyName(device);
        }
        catch (XmlError&) {
            name = "XmlError";
        }
        std::string url;
        try {
            url = PresentationUrl(device);
        }
        catch (XmlError&) {
            url = "XmlError";
        }
        EXPECT_EQ(name, c.iFriendlyName) << c.iLabel;
        EXPECT_EQ(url, c.iPresentationUrl) << c.iLabel;
    }
}

TEST(DeviceXml, ServiceVersionByKey)
{
    const std::string kLong64(64, 'd');
    const std::string kLong65(65, 'd');
    const std::string services =
        "<UDN>uuid:a</UDN><serviceList>"
        "<service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:2</serviceType></service>"
        "<service><serviceId>no type here</serviceId></service>"
        "<service><serviceType>urn:kelvo-org:service:Meter:3</serviceType></service>"
        "<service><serviceType>urn:kelvo-org:service:Meter:9</serviceType></service>"
        "<service><serviceType>\r\n urn:sub-kelvo-org:service:Volume:1.5 \r\n</serviceType></service>"
        "<service><serviceType>urn:kelvo-org:service:Unversioned</serviceType></service>"
        "<service><serviceType>urn:" + kLong64 + ":service:T:4</serviceType></service>"
        "<service><serviceType>urn:" + kLong65 + ":service:T:5</serviceType></service>"
        "</serviceList>"
        "<deviceList><device><UDN>uuid:b</UDN><serviceList>"
        "<service><serviceType>urn:kelvo-org:service:Hidden:1</serviceType></service>"
        "</serviceList></device></deviceList>";
    struct Case
    {
        const char* iLabel;
        std::string iKey;
        const char* iVersion; // or "XmlError"
    };
    const std::vector<Case> cases = {
        {"upnp.org becomes schemas-upnp-org", "upnp.org.ConnectionManager", "2"},
        {"the first of two wins", "kelvo.org.Meter", "3"},
        {"dots of other domains become dashes", "sub.kelvo.org.Volume", "1.5"},
        {"type name compared whole", "kelvo.org.Mete", "XmlError"},
        {"another domain", "other.org.Meter", "XmlError"},
        {"a service of an embedded device", "kelvo.org.Hidden", "XmlError"},
        {"no version field", "kelvo.org.Unversioned", "XmlError"},
        {"no dot", "Meter", "XmlError"},
        {"no type name", "kelvo.org.", "XmlError"},
        {"no domain", ".Meter", "XmlError"},
        {"domain of 64 bytes", kLong64 + ".T", "4"},
        {"domain over 64 bytes", kLong65 + ".T", "XmlError"},
        {"type over 64 bytes", "kelvo.org." + kLong65, "XmlError"},
    };
    DeviceXml device{B(services)};
    for (const Case& c : cases) {
        std::string version;
        try {
            version = ServiceVersion(device, c.iKey);
        }
        catch (XmlError&) {
            version = "XmlError";
        }
        EXPECT_EQ(version, c.iVersion) << c.iLabel;
    }
    DeviceXml bare{Brn("<UDN>uuid:a</UDN>")};
    EXPECT_THROW(ServiceVersion(bare, "kelvo.org.Meter"), XmlError);
}

// Every prefix of a document is read or refused with XmlError, never anything else.
TEST(DeviceXml, TruncatedDocumentsRaiseOnlyXmlError)
{
    const std::string xml = DataFile("BridgeCrlf.xml");
    ASSERT_FALSE(xml.empty());
    for (size_t bytes = 0; bytes < xml.size(); bytes += 7) {
        const std::string prefix = xml.substr(0, bytes);
        try {
            DeviceXmlDocument document(B(prefix));
            Brh name;
            Brn version;
            DeviceXml zone(document.Find(Brn("bridge-zone")));
            zone.FriendlyName(name);
            document.Root()->ServiceVersion(version, Brn("upnp.org.ContentDirectory"));
        }
        catch (XmlError&) {
        }
    }
}

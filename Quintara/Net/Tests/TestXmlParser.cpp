/*
 * Drives XmlParser with tables of small documents, each row labelled so that a failure names its
 * case. Find yields the content between an element's tags, FindElement the element with its tags,
 * FindAttribute a quoted value and NextTag the parts of a single tag; missing or malformed input
 * raises XmlError. The text left after a match can be fed back in as the next input, which is how
 * the tests walk through lists. Further tests cut documents at every length, nest them deeply and
 * hide decoy tags in comments and CDATA sections.
 */
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// One successful lookup: iContent is the expected result and iRemaining the text expected after
// the element. The texts are std::string so that a row can hold NUL bytes.
struct FindCase
{
    const char* iLabel;
    const char* iTag;
    std::string iDocument;
    std::string iContent;
    std::string iRemaining;
};

// A lookup that must raise XmlError, whichever overload is used.
struct ErrorCase
{
    const char* iLabel;
    const char* iTag;
    std::string iDocument;
};

// A device description with two traps: a comment holding a decoy friendlyName ahead of the real
// one, and two services with the same tag names. The name also contains an escaped ampersand.
const std::string kDescription =
    "<?xml version=\"1.0\"?>\n"
    "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
    "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
    "  <!-- a comment with <friendlyName>not this</friendlyName> -->\n"
    "  <device>\n"
    "    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
    "    <friendlyName>Kitchen &amp; Hall</friendlyName>\n"
    "    <serviceList>\n"
    "      <service><serviceId>urn:upnp-org:serviceId:AVTransport</serviceId></service>\n"
    "      <service><serviceId>urn:upnp-org:serviceId:RenderingControl</serviceId></service>\n"
    "    </serviceList>\n"
    "  </device>\n"
    "</root>\n";

} // namespace

TEST(XmlParser, Finds)
{
    // Nested elements of the same name are matched by depth: for device, the tags take it to 1, 2,
    // 1 and 0, so the inner end tag does not close the outer element. A name must match as a
    // whole, so deviceList does not count. Comments and CDATA sections are skipped in the search
    // but kept in the returned content.
    const std::vector<FindCase> cases = {
        { "prefix ignored, case ignored", "envelope",
          "<s:Envelope xmlns:s=\"x\"><s:Body>b</s:Body></s:Envelope>", "<s:Body>b</s:Body>", "" },
        { "nested elements of the same name", "device",
          "<device><deviceList><device>inner</device></deviceList></device>tail",
          "<deviceList><device>inner</device></deviceList>", "tail" },
        { "empty element first", "b", "<a><b/><b>x</b></a>", "", "<b>x</b></a>" },
        { "empty element with space", "b", "<b /><b>x</b>", "", "<b>x</b>" },
        { "empty element inside the element", "a", "<a><a/>x</a>", "<a/>x", "" },
        { "XML declaration skipped", "root", "<?xml version=\"1.0\"?><root>r</root>", "r", "" },
        { "text between tags skipped, content untrimmed", "a", "  text <a>  x y  </a>", "  x y  ", "" },
        { "attributes and spaces in tags", "a", "<a  x=\"1\" >v</a >", "v", "" },
        { "element name case", "FRIENDLYNAME", "<friendlyName>n</friendlyName>", "n", "" },
        { "empty content", "a", "<a></a>rest", "", "rest" },
        { "other elements passed over", "c", "<a><b>1</b><c>2</c></a>", "2", "</a>" },
        { "line breaks inside tags", "a", "<a\n  x=\"1\"\n>v</a\n>", "v", "" },
        { "regression: greater-than in character data", "friendlyName", "<friendlyName>A > B</friendlyName>",
          "A > B", "" },
        { "regression: comment hides an element", "service",
          "<root><!-- <service>fake</service> --><service>real</service></root>", "real", "</root>" },
        { "regression: comment stays in content", "root",
          "<root><!-- <service>fake</service> --><service>real</service></root>",
          "<!-- <service>fake</service> --><service>real</service>", "" },
        { "regression: greater-than in a comment", "a", "<a><!-- x > y --></a>", "<!-- x > y -->", "" },
        { "regression: CDATA stays in content", "a", "<a><![CDATA[<b>x</b> ]] >]]></a>",
          "<![CDATA[<b>x</b> ]] >]]>", "" },
        { "document type declaration passed over", "a", "<!DOCTYPE x><a>1</a>", "1", "" },
        { "matching prefixes", "x", "<p:x>1</p:x>", "1", "" },
    };
    for (const FindCase& c : cases) {
        Brn remaining;
        const Brn content = XmlParser::Find(c.iTag, B(c.iDocument), remaining);
        EXPECT_EQ(c.iContent, Str(content)) << c.iLabel;
        EXPECT_EQ(c.iRemaining, Str(remaining)) << c.iLabel;
        // The overload without a remainder, called with a Brn tag, must give the same content.
        EXPECT_EQ(c.iContent, Str(XmlParser::Find(Brn(c.iTag), B(c.iDocument)))) << c.iLabel;
    }
}

TEST(XmlParser, FindRaisesOnMalformedOrMissing)
{
    // Any prefix is accepted when looking for a name, but the end tag must repeat the one its
    // start tag used, so a:x closed by b:x or by plain x raises. A stray end tag raises as well,
    // even though a complete element follows it. In the last row the depth goes 1, 2, 1 and the
    // text ends before it reaches 0.
    const std::vector<ErrorCase> cases = {
        { "not found", "b", "<a>1</a>" },
        { "empty document", "a", "" },
        { "text only", "a", "hello" },
        { "trailing text after other elements", "b", "<a>1</a> \n" },
        { "unclosed element", "a", "<a>1" },
        { "truncated end tag", "a", "<a>1</a" },
        { "truncated start tag", "a", "<a" },
        { "lone less-than", "a", "<" },
        { "missing comment end", "a", "<a><!-- x</a>" },
        { "missing CDATA end", "a", "<a><![CDATA[x</a>" },
        { "processing instruction too short", "a", "<?><a/>" },
        { "processing instruction without closing question mark", "a", "<?xml><a/>" },
        { "empty prefix", "a", "<:a>1</:a>" },
        { "empty tag", "a", "<>" },
        { "space before name", "a", "< a>1</a>" },
        { "empty end tag", "a", "<a></>" },
        { "empty local name", "a", "<p:>" },
        { "stray end tag", "b", "</b><b>x</b>" },
        { "prefix mismatch", "x", "<a:x>1</b:x>" },
        { "prefix missing at the end", "x", "<a:x>1</x>" },
        { "cut inside nested element", "a", "<a><a>1</a>" },
    };
    for (const ErrorCase& c : cases) {
        try {
            Brn remaining;
            XmlParser::Find(c.iTag, B(c.iDocument), remaining);
            // Reached only when Find returned instead of raising.
            ADD_FAILURE() << c.iLabel;
        }
        catch (XmlError& e) {
            EXPECT_STREQ("Quintara/Net/XmlParser", e.File()) << c.iLabel;
        }
        // FindElement must refuse the same documents.
        EXPECT_THROW(XmlParser::FindElement(c.iTag, B(c.iDocument)), XmlError) << c.iLabel;
    }
}

TEST(XmlParser, RegressionWalkingListWithEmptyElementEnds)
{
    // The list opens with an empty element. If the remainder did not move past it, every later
    // call would find it again and the walk would not end.
    const std::string list = "<serviceList><service/><service><id>1</id></service><service><id>2</id></service>"
                             "</serviceList>";
    const std::vector<std::string> expected = { "", "<id>1</id>", "<id>2</id>" };
    const Brn services = XmlParser::Find("serviceList", B(list));
    // The first pass uses Find and the second FindElement, over the same list.
    for (int element = 0; element < 2; element++) {
        std::vector<std::string> found;
        Brn remaining(services);
        // The bound turns an endless walk into a failed comparison with ten entries instead of a
        // hang.
        for (uint32_t i = 0; i < 10; i++) {
            try {
                // The same variable is both input and output, so the parser must be done with the
                // input before it writes the new remainder.
                const Brn service = element == 0 ? XmlParser::Find("service", remaining, remaining)
                                                 : XmlParser::FindElement("service", remaining, remaining);
                found.push_back(Str(service));
            }
            catch (XmlError&) {
                break;
            }
        }
        if (element == 0) {
            EXPECT_EQ(expected, found);
        }
        else {
            // For an empty element FindElement also returns an empty text and not the tag itself.
            const std::vector<std::string> elements = { "", "<service><id>1</id></service>",
                                                        "<service><id>2</id></service>" };
            EXPECT_EQ(elements, found);
        }
    }
}

TEST(XmlParser, HostileInputFindsOrRaises)
{
    // A comment ends at the first "-->", whatever it contains, so in the first row the second
    // "-->" is plain text. Comment and CDATA openings have no meaning inside each other. The
    // explicit lengths, 10 and 9 bytes, are needed because a string built from the literal alone
    // would stop at the NUL.
    const std::vector<FindCase> cases = {
        { "comment start inside a comment", "a", "<a><!-- <!-- --> --></a>", "<!-- <!-- --> -->", "" },
        { "comment closed by three dashes", "a", "<a><!-- x ---></a>", "<!-- x --->", "" },
        { "comment start inside CDATA", "a", "<a><![CDATA[<!--]]></a>", "<![CDATA[<!--]]>", "" },
        { "CDATA start inside a comment", "a", "<a><!--<![CDATA[--></a>", "<!--<![CDATA[-->", "" },
        { "CDATA hides an end tag", "a", "<a><![CDATA[</a>]]></a>x", "<![CDATA[</a>]]>", "x" },
        { "NUL bytes in content", "a", std::string("<a>x\0y</a>", 10), std::string("x\0y", 3), "" },
        { "NUL after the tag name", "a", std::string("<a\0>1</a>", 9), "1", "" },
        { "lone lead bytes in content", "a", "<a>\xc3<b/>\xf0</a>", "\xc3<b/>\xf0", "" },
        { "stray greater-than between tags", "a", "> >><a>1</a>", "1", "" },
    };
    for (const FindCase& c : cases) {
        Brn remaining;
        try {
            const Brn content = XmlParser::Find(c.iTag, B(c.iDocument), remaining);
            EXPECT_EQ(c.iContent, Str(content)) << c.iLabel;
            EXPECT_EQ(c.iRemaining, Str(remaining)) << c.iLabel;
        }
        catch (XmlError&) {
            // Caught for each row, so one wrongly refused document does not keep the rest of the
            // table from running.
            ADD_FAILURE() << c.iLabel << ": XmlError";
        }
    }

    // A bare less-than starts a tag, so "1 < 2" raises. An end tag within a comment, or an element
    // within CDATA, does not count, and both searches run off the end of the text.
    const std::vector<ErrorCase> errors = {
        { "CDATA cut off", "a", "<a><![CDATA[x]]" },
        { "comment start cut off", "a", "<a><!-" },
        { "comment end cut off", "a", "<a><!-- x --" },
        { "less-than in character data", "a", "<a>1 < 2</a>" },
        { "end tag only inside a comment", "a", "<a>1<!-- </a> -->" },
        { "element only inside CDATA", "b", "<a><![CDATA[<b>1</b>]]></a>" },
        { "NUL bytes only", "a", std::string(8, '\0') },
        { "lone lead bytes only", "a", "\xc3\xf0\xe2" },
        { "less-than at the very end", "a", "<a>1<" },
    };
    for (const ErrorCase& c : errors) {
        EXPECT_THROW(XmlParser::Find(c.iTag, B(c.iDocument)), XmlError) << c.iLabel;
        EXPECT_THROW(XmlParser::FindElement(c.iTag, B(c.iDocument)), XmlError) << c.iLabel;
    }

    // Every prefix of a document whose decoys sit in a comment and a CDATA section
    // finds the real element once it is complete, and raises before.
    const std::string doc = "<r><!-- <x>no</x> --><![CDATA[<x>no</x>]]><x>yes</x></r>";
    // The prefix length at which the real end tag is complete: the marker starts at 48, and the 4
    // characters of "</x>" make 52 of the 56 in all. The decoy end tags are not followed by
    // "</r>", so the search passes them by.
    const size_t complete = doc.find("</x></r>") + 4;
    // Runs from the empty text up to and including the whole document.
    for (size_t n = 0; n <= doc.size(); n++) {
        const std::string prefix = doc.substr(0, n);
        try {
            EXPECT_EQ("yes", Str(XmlParser::Find("x", B(prefix)))) << n;
            // Also guards against finding the element too early, before its end tag has fully
            // arrived.
            EXPECT_GE(n, complete);
        }
        catch (XmlError&) {
            EXPECT_LT(n, complete) << n;
        }
    }
}

TEST(XmlParser, DeepNestingAndLongListsEnd)
{
    // Deep enough to show trouble in a parser that uses stack space for each level.
    const uint32_t kDepth = 5000;
    std::string nested;
    for (uint32_t i = 0; i < kDepth; i++) {
        nested += "<a>";
    }
    for (uint32_t i = 0; i < kDepth; i++) {
        nested += "</a>";
    }
    // The content is everything but the outermost pair, 3 characters of "<a>" and 4 of "</a>":
    // 35000 - 7 = 34993.
    EXPECT_EQ(nested.size() - 7, XmlParser::Find("a", B(nested)).Bytes());
    // Without the last character the outermost end tag is incomplete, so the whole text is read
    // and then refused.
    EXPECT_THROW(XmlParser::Find("a", B(nested.substr(0, nested.size() - 1))), XmlError);

    std::string list = "<l>";
    for (uint32_t i = 0; i < kDepth; i++) {
        list += "<s/>";
    }
    list += "</l>";
    Brn remaining = B(list);
    uint32_t found = 0;
    for (;;) {
        try {
            // Each call finds one empty element and moves the remainder past it; once just "</l>"
            // is left, the call raises and ends the loop.
            EXPECT_EQ(0u, XmlParser::Find("s", remaining, remaining).Bytes());
        }
        catch (XmlError&) {
            break;
        }
        // Stops the otherwise unbounded loop if the remainder ever fails to advance.
        ASSERT_LE(++found, kDepth);
    }
    EXPECT_EQ(kDepth, found);
}

TEST(XmlParser, WalksDescription)
{
    // Later searches run within this content, which leaves out the comment with the decoy name.
    const Brn device = XmlParser::Find("device", B(kDescription));
    // Entities are returned as written; turning &amp; back into a plain ampersand is left to the
    // caller.
    EXPECT_EQ("Kitchen &amp; Hall", Str(XmlParser::Find("friendlyName", device)));
    // Starts as the content of the list and is then replaced by what follows each service.
    Brn remaining = XmlParser::Find("serviceList", device);
    std::vector<std::string> ids;
    // The limit lies above the two services expected, so surplus results would show in the
    // comparison while a stuck walk still ends.
    while (ids.size() < 5) {
        try {
            const Brn service = XmlParser::Find("service", remaining, remaining);
            ids.push_back(Str(XmlParser::Find("serviceId", service)));
        }
        catch (XmlError&) {
            break;
        }
    }
    const std::vector<std::string> expected = { "urn:upnp-org:serviceId:AVTransport",
                                                "urn:upnp-org:serviceId:RenderingControl" };
    EXPECT_EQ(expected, ids);
}

TEST(XmlParser, TruncatedPrefixesFindOrRaise)
{
    const std::string marker = "</friendlyName>";
    // The search starts at "Kitchen" because the same end tag appears earlier, in the comment. The
    // sum is the shortest prefix length that holds the whole element.
    const size_t complete = kDescription.find(marker, kDescription.find("Kitchen")) + marker.size();
    for (size_t n = 0; n <= kDescription.size(); n++) {
        const std::string prefix = kDescription.substr(0, n);
        try {
            const Brn name = XmlParser::Find("friendlyName", B(prefix));
            EXPECT_GE(n, complete);
            EXPECT_EQ("Kitchen &amp; Hall", Str(name)) << n;
        }
        catch (XmlError&) {
            EXPECT_LT(n, complete) << n;
        }
        // Either outcome is accepted here, as the point is that a cut document raises nothing but
        // XmlError.
        try {
            XmlParser::FindAttribute("root", "xmlns", B(prefix));
        }
        catch (XmlError&) {
        }
    }
}

TEST(XmlParser, FindElement)
{
    // The result starts where the last passed-over tag ended, so the space after </x> belongs to
    // it while <r> and <x> do not. A declaration is not counted as such a tag and is therefore
    // included.
    const std::vector<FindCase> cases = {
        { "text before the element included", "a", "<r><x>1</x> <a>v</a></r>", " <a>v</a>", "</r>" },
        { "declaration before the element included", "a", "<?xml?>\n<a>v</a>", "<?xml?>\n<a>v</a>", "" },
        { "with attributes and prefix", "a", "<p:a x=\"1\">v</p:a>tail", "<p:a x=\"1\">v</p:a>", "tail" },
        { "nested", "d", "<d><d>1</d></d>x", "<d><d>1</d></d>", "x" },
        { "empty element first", "b", "<b/><b>x</b>", "", "<b>x</b>" },
    };
    for (const FindCase& c : cases) {
        Brn remaining;
        const Brn element = XmlParser::FindElement(c.iTag, B(c.iDocument), remaining);
        EXPECT_EQ(c.iContent, Str(element)) << c.iLabel;
        EXPECT_EQ(c.iRemaining, Str(remaining)) << c.iLabel;
    }
}

TEST(XmlParser, FindsAttributes)
{
    // Has spaces around the equals sign and inside the quotes; the value comes back trimmed, so "
    // s1 " is read as "s1".
    const std::string doc = "<root><device type=\"x\"/><service id = \" s1 \" name=\"n\"></service></root>";
    EXPECT_EQ("n", Str(XmlParser::FindAttribute("service", "name", B(doc))));
    EXPECT_EQ("s1", Str(XmlParser::FindAttribute("service", "id", B(doc))));
    EXPECT_EQ("x", Str(XmlParser::FindAttribute("device", "type", B(doc))));
    EXPECT_EQ("x", Str(XmlParser::FindAttribute(Brn("DEVICE"), Brn("type"), B(doc))));
    EXPECT_EQ("1", Str(XmlParser::FindAttribute("a", "x", B("<s:A x=\"1\"/>"))));
    // A matching tag without the attribute does not end the search; the next tag of that name is
    // tried. The same holds below for an attribute with no value, an unclosed quote and a value
    // without quotes.
    EXPECT_EQ("2", Str(XmlParser::FindAttribute("a", "x", B("<a y=\"1\"/><a x=\"2\"/>"))));
    EXPECT_EQ("", Str(XmlParser::FindAttribute("a", "x", B("<a x=\"\"/>"))));
    EXPECT_EQ("2", Str(XmlParser::FindAttribute("a", "x", B("<a x y/><a x=\"2\"/>"))));
    EXPECT_EQ("2", Str(XmlParser::FindAttribute("a", "x", B("<a x=\"1/><a x=\"2\"/>"))));
    EXPECT_EQ("2", Str(XmlParser::FindAttribute("a", "x", B("<a x=1/><a x=\"2\"/>"))));
    // The start tag is enough: the element need not be closed. The attribute's prefix is part of
    // the name that is asked for.
    EXPECT_EQ("v", Str(XmlParser::FindAttribute("a", "xmlns:dt", B("<a xmlns:dt=\"v\">"))));

    // Unlike tag names, attribute names must match in case. Values are read in double quotes only,
    // and attributes on an end tag are ignored.
    const std::vector<ErrorCase> errors = {
        { "single quotes not read", "a", "<a x='1'/>" },
        { "attribute name case counts", "a", "<A X=\"1\"/>" },
        { "only an end tag carries it", "a", "<a></a x=\"1\">" },
        { "no such tag", "b", "<a x=\"1\"/>" },
        { "empty document", "a", "" },
        { "unclosed quote", "a", "<a x=\"1/>" },
        { "no equals sign", "a", "<a x/>" },
        { "truncated tag", "a", "<a x=\"1\"" },
    };
    for (const ErrorCase& c : errors) {
        EXPECT_THROW(XmlParser::FindAttribute(c.iTag, "x", B(c.iDocument)), XmlError) << c.iLabel;
    }
}

TEST(XmlParser, NextTag)
{
    // One call of NextTag with the value expected in each of its outputs.
    struct TagCase
    {
        const char* iLabel;
        std::string iDocument;
        std::string iName;
        std::string iAttributes;
        std::string iNamespace;
        // Offset of the tag's less-than sign in the whole document, skipped parts included. In the
        // first row 2 spaces, 7 characters of declaration and 1 space put it at 10.
        uint32_t iIndex;
        std::string iRemaining;
        XmlParser::ETagKind iKind;
    };
    const std::vector<TagCase> cases = {
        { "start tag after declaration", "  <?xml?> <s:Body a=\"1\">x", "Body", "a=\"1\"", "s", 10, "x",
          XmlParser::eTagStart },
        { "end tag", "text</p:x>", "x", "", "p", 4, "", XmlParser::eTagEnd },
        { "empty-element tag", "<x y=\"2\" />z", "x", "y=\"2\"", "", 0, "z", XmlParser::eTagEmpty },
        { "comment skipped", "<!-- <a> -->\n<b>", "b", "", "", 13, "", XmlParser::eTagStart },
        { "CDATA skipped", "<![CDATA[<a>]]><b/>", "b", "", "", 15, "", XmlParser::eTagEmpty },
    };
    for (const TagCase& c : cases) {
        // Filled with junk so that an output the parser leaves untouched, such as attributes that
        // should be empty, is noticed.
        Brn name("junk"), attributes("junk"), ns("junk"), remaining("junk");
        // No row expects 99, so an index that is not written fails the comparison.
        uint32_t index = 99;
        XmlParser::ETagKind kind = XmlParser::eTagEnd;
        XmlParser::NextTag(B(c.iDocument), name, attributes, ns, index, remaining, kind);
        EXPECT_EQ(c.iName, Str(name)) << c.iLabel;
        EXPECT_EQ(c.iAttributes, Str(attributes)) << c.iLabel;
        EXPECT_EQ(c.iNamespace, Str(ns)) << c.iLabel;
        EXPECT_EQ(c.iIndex, index) << c.iLabel;
        EXPECT_EQ(c.iRemaining, Str(remaining)) << c.iLabel;
        EXPECT_EQ(c.iKind, kind) << c.iLabel;
    }
    // Documents with no complete tag outside a declaration or comment. The outputs are left unset
    // because a call that raises gives nothing to read.
    for (const std::string doc : { "", "  ", "text", "<?xml?>", "<!-- x -->", "<a", "<!-- x" }) {
        Brn name, attributes, ns, remaining;
        uint32_t index;
        XmlParser::ETagKind kind;
        EXPECT_THROW(XmlParser::NextTag(B(doc), name, attributes, ns, index, remaining, kind), XmlError) << doc;
    }
}

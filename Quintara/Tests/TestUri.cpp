/*
 * Drives Uri with tables of strings: parsing and normalising, resolving a reference against a
 * base, escaping, length limits and the state left by a failure. Rows turn std::string values into
 * buffers with B(), run a constructor or Replace, and compare the resulting views through Str().
 * Bad input must raise UriError, and the error tables that inspect it also want it to carry the
 * path "Quintara/Uri". Rows carry labels or their input text into the failure messages, because
 * one loop covers many inputs. Limits come from Uri::kMaxUriBytes and Uri::kMaxParentSegments
 * where possible, but several rows spell out 1024 bytes or fifty parents and must change along
 * with those constants.
 */
#include <Quintara/Uri.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Test;

namespace {

// One input with the value wanted from each accessor. The texts are the normalised, escaped forms,
// so they can differ from the matching part of iInput.
struct ParseCase
{
    const char* iLabel;
    std::string iInput;
    std::string iAbsolute;
    std::string iScheme;
    std::string iHost;
    // -1 stands for "no port given", which keeps it apart from an explicit port 0.
    int32_t iPort;
    std::string iHostAndPort;
    std::string iPath;
    // Includes the leading '?', so a bare "?" (query present but empty) differs from "" (no
    // query).
    std::string iQuery;
    // Includes the leading '#' in its escaped form: "#frag" is expected as "%23frag".
    std::string iFragment;
};

// Passes only if construction throws UriError. A successful parse is recorded with ADD_FAILURE,
// which does not stop the test, so the remaining rows of a table still run. Another exception type
// is not caught here and ends the calling test as failed.
void ExpectUriError(const std::string& aInput, const char* aLabel)
{
    try {
        Uri uri(B(aInput));
        ADD_FAILURE() << aLabel << ": parsed \"" << aInput << "\" as " << Str(uri.AbsoluteUri());
    }
    catch (UriError& e) {
        // Compares the text of the path, so a UriError raised under another path does not count as
        // the expected rejection.
        EXPECT_STREQ("Quintara/Uri", e.File()) << aLabel;
    }
}

} // namespace

TEST(Uri, ParsesAbsoluteUris)
{
    // The rows fix the normalising rules. A '%' survives only in front of two hex digits: "a%20b"
    // is unchanged, while "100%" becomes "100%25" and "a%zz" becomes "a%25zz". Escapes that are
    // added use lower-case hex, but existing ones keep their case, as "%2F" shows. A missing path
    // becomes "/", and the port is rewritten from its number, so ":0080" reads back as ":80".
    const std::vector<ParseCase> cases = {
        { "host, port and path", "http://192.168.0.2:49152/desc.xml", "http://192.168.0.2:49152/desc.xml", "http",
          "192.168.0.2", 49152, "192.168.0.2:49152", "/desc.xml", "", "" },
        { "no path, no port", "http://host", "http://host/", "http", "host", -1, "host", "/", "", "" },
        { "spaces and angle brackets escaped", "http://h/a b?x=<1>", "http://h/a%20b?x=%3c1%3e", "http", "h", -1, "h",
          "/a%20b", "?x=%3c1%3e", "" },
        { "existing escape kept", "http://h/a%20b", "http://h/a%20b", "http", "h", -1, "h", "/a%20b", "", "" },
        { "existing upper-case escape kept", "http://h/a%2Fb", "http://h/a%2Fb", "http", "h", -1, "h", "/a%2Fb", "", "" },
        { "lone percent escaped", "http://h/100%", "http://h/100%25", "http", "h", -1, "h", "/100%25", "", "" },
        { "percent without two hex digits", "http://h/a%zz", "http://h/a%25zz", "http", "h", -1, "h", "/a%25zz", "", "" },
        { "fragment", "http://h/p#frag", "http://h/p%23frag", "http", "h", -1, "h", "/p", "", "%23frag" },
        { "query and fragment", "http://h/p?q=1#f#g", "http://h/p?q=1%23f%23g", "http", "h", -1, "h", "/p", "?q=1",
          "%23f%23g" },
        { "query without path", "http://h?q", "http://h/?q", "http", "h", -1, "h", "/", "?q", "" },
        { "empty query kept", "http://h/p?", "http://h/p?", "http", "h", -1, "h", "/p", "?", "" },
        { "second question mark in query", "http://h/x?a?b", "http://h/x?a?b", "http", "h", -1, "h", "/x", "?a?b", "" },
        { "underscore in host", "http://h_x.y/", "http://h_x.y/", "http", "h_x.y", -1, "h_x.y", "/", "", "" },
        { "port normalised", "http://h:0080/x", "http://h:80/x", "http", "h", 80, "h:80", "/x", "", "" },
        { "highest port", "http://h:65535/", "http://h:65535/", "http", "h", 65535, "h:65535", "/", "", "" },
        { "port zero", "http://h:0/", "http://h:0/", "http", "h", 0, "h:0", "/", "", "" },
        { "whitespace round scheme and authority", " http :// h /x", "http://h/x", "http", "h", -1, "h", "/x", "", "" },
        { "letter case kept", "HTTP://Host/P", "HTTP://Host/P", "HTTP", "Host", -1, "Host", "/P", "", "" },
        { "UTF-8 escaped", "http://h/\xc3\xa9", "http://h/%c3%a9", "http", "h", -1, "h", "/%c3%a9", "", "" },
        { "reserved characters kept", "http://h/!$&'()*+,;=:@~-._", "http://h/!$&'()*+,;=:@~-._", "http", "h", -1, "h",
          "/!$&'()*+,;=:@~-._", "", "" },
        { "file scheme without host", "file:///etc/hosts", "file:///etc/hosts", "file", "", -1, "", "/etc/hosts", "", "" },
        { "scheme with digits and signs", "a1+-.://h/", "a1+-.://h/", "a1+-.", "h", -1, "h", "/", "", "" },
        { "colon in path", "http://h/urn:x:y", "http://h/urn:x:y", "http", "h", -1, "h", "/urn:x:y", "", "" },
        { "double slash in path", "http://h//x", "http://h//x", "http", "h", -1, "h", "//x", "", "" },
    };
    for (const ParseCase& c : cases) {
        Uri uri(B(c.iInput));
        EXPECT_EQ(c.iAbsolute, Str(uri.AbsoluteUri())) << c.iLabel;
        EXPECT_EQ(c.iScheme, Str(uri.Scheme())) << c.iLabel;
        EXPECT_EQ(c.iHost, Str(uri.Host())) << c.iLabel;
        EXPECT_EQ(c.iPort, uri.Port()) << c.iLabel;
        EXPECT_EQ(c.iHostAndPort, Str(uri.HostAndPort())) << c.iLabel;
        EXPECT_EQ(c.iPath, Str(uri.Path())) << c.iLabel;
        EXPECT_EQ(c.iQuery, Str(uri.Query())) << c.iLabel;
        // PathAndQuery has no column of its own: "/p" and "?q=1" must give "/p?q=1", and the
        // fragment stays out of it.
        EXPECT_EQ(c.iPath + c.iQuery, Str(uri.PathAndQuery())) << c.iLabel;
        EXPECT_EQ(c.iFragment, Str(uri.Fragment())) << c.iLabel;
        // Parsing the normalised text again changes nothing.
        Uri again(uri.AbsoluteUri());
        // Guards against double escaping: "100%25" must stay as it is and not grow into
        // "100%2525".
        EXPECT_EQ(c.iAbsolute, Str(again.AbsoluteUri())) << c.iLabel;
    }
}

TEST(Uri, RejectsMalformedUris)
{
    const std::vector<std::pair<const char*, std::string>> cases = {
        { "empty", "" },
        { "no colon", "http" },
        { "nothing after colon", "http:" },
        { "colon only in fragment", "http#://h/" },
        { "empty hierarchical part", "http:?x" },
        { "no slash", "http:h" },
        { "single slash at end", "http:/" },
        { "single slash", "http:/h" },
        { "nothing after slashes", "http://" },
        { "user information", "http://user@h/" },
        { "user information with password", "http://u:p@h/" },
        { "port not a number", "http://h:x/" },
        { "empty port", "http://h:/" },
        { "negative port", "http://h:-1/" },
        { "port above 65535", "http://h:65536/" },
        { "port that wraps 32 bits", "http://h:4294967297/" },
        { "two ports", "http://h:80:90/" },
        { "bracketed IPv6 host", "http://[::1]:80/" },
        { "bad host character", "http://h!/" },
        { "space in host", "http://a b/" },
        { "empty host", "http:// /" },
        { "empty host before port", "http://:80/" },
        { "empty scheme", "://h/" },
        { "scheme starts with a digit", "1http://h/" },
        { "space in scheme", "ht tp://h/" },
        { "bad scheme character", "h*p://h/" },
        { "control byte in host", std::string("http://h\x01x/") },
        { "NUL in host", std::string("http://h\0x/", 11) },
    };
    // The pair holds the label first and the input second, the reverse of the helper's parameter
    // order.
    for (const auto& c : cases) {
        ExpectUriError(c.second, c.first);
    }
}

// Cuts a full URI at each possible length. A prefix may parse or raise UriError, but any other
// exception fails the test.
TEST(Uri, TruncatedPrefixesParseOrRaise)
{
    const std::string full = "http://host:8080/dir/a%20b?x=1&y=<2>#frag";
    // The bound is inclusive, so both the empty string and the whole URI are tried.
    for (size_t n = 0; n <= full.size(); n++) {
        const std::string prefix = full.substr(0, n);
        try {
            Uri uri(B(prefix));
            EXPECT_GE(uri.Path().Bytes(), 1u) << prefix;
        }
        catch (UriError&) {
        }
    }
    ExpectUriError("http://host:", "port cut off");
    ExpectUriError("http:/", "slashes cut off");
    Uri uri(B("http://host:8"));
    EXPECT_EQ(8, uri.Port());
}

// The limit is inclusive and applies to the escaped text: exactly kMaxUriBytes is accepted and one
// byte more is refused.
TEST(Uri, LengthLimit)
{
    const std::string head = "http://h/";
    // The head is 9 bytes, so 1015 letters fill the URI to 1024.
    Uri uri(B(head + std::string(Uri::kMaxUriBytes - head.size(), 'a')));
    EXPECT_EQ(Uri::kMaxUriBytes, uri.AbsoluteUri().Bytes());
    ExpectUriError(head + std::string(Uri::kMaxUriBytes - head.size() + 1, 'a'), "1025 bytes");

    // Each space becomes three bytes.
    const uint32_t spaces = (Uri::kMaxUriBytes - (uint32_t)head.size()) / 3; // 338 spaces: 1014 bytes
    // 9 + 338 * 3 = 1023 bytes, and the final "a" brings it to exactly 1024.
    Uri escaped(B(head + std::string(spaces, ' ') + "a"));
    EXPECT_EQ(Uri::kMaxUriBytes, escaped.AbsoluteUri().Bytes());
    // The raw input here is only 349 bytes long, so a check on the input length alone would let it
    // through.
    ExpectUriError(head + std::string(spaces, ' ') + "ab", "1025 bytes after escaping");
    // 339 spaces give 9 + 1017 = 1026 bytes, so the limit is passed in the middle of a run of
    // escapes.
    ExpectUriError(head + std::string(spaces + 1, ' '), "1026 bytes after escaping");
    ExpectUriError(head + std::string(100000, ' '), "very long input");
}

// A failed Replace does not keep the earlier value: the object ends up empty. A caller that needs
// the old URI after an error must hold its own copy.
TEST(Uri, FailureLeavesUriCleared)
{
    Uri uri(B("http://h:80/x"));
    EXPECT_THROW(uri.Replace(B("http://h:x/")), UriError);
    EXPECT_EQ(0u, uri.AbsoluteUri().Bytes());
    EXPECT_EQ(0u, uri.Host().Bytes());
    EXPECT_EQ(-1, uri.Port());
}

// A default-constructed Uri and a cleared one look the same: empty views and port -1. The empty
// path marks this state, because a parsed URI has at least "/".
TEST(Uri, EmptyAndCleared)
{
    Uri empty;
    EXPECT_EQ(0u, empty.AbsoluteUri().Bytes());
    EXPECT_EQ(-1, empty.Port());
    EXPECT_EQ(0u, empty.Path().Bytes());

    Uri uri(B("http://h:80/p?q#f"));
    uri.Clear();
    // The accessors return references, so their addresses can be collected and checked in one
    // loop.
    const Brx* views[] = { &uri.AbsoluteUri(), &uri.Scheme(), &uri.Host(), &uri.HostAndPort(), &uri.Path(),
                           &uri.Query(), &uri.PathAndQuery(), &uri.Fragment() };
    for (const Brx* view : views) {
        EXPECT_EQ(0u, view->Bytes());
    }
    EXPECT_EQ(-1, uri.Port());
}

namespace {

// A base, a reference and the absolute text they should give. The tables of failing references use
// the same type, leave iExpected empty and do not read it.
struct ResolveCase
{
    const char* iLabel;
    std::string iBase;
    std::string iRelative;
    std::string iExpected;
};

} // namespace

// Each row runs through both the two-argument constructor and the two-argument Replace, which must
// agree.
TEST(Uri, ResolvesReferences)
{
    // The base path is treated as a directory even without a final slash: "/dev/desc.xml" with
    // "ctl" gives "/dev/desc.xml/ctl", where RFC 3986 would drop the last segment. "../ctl"
    // therefore removes "desc.xml" and gives "/dev/ctl". Only dot segments at the front of the
    // reference are worked off, so "x/../y" stays as written. A colon makes a scheme only when
    // scheme characters alone precede it, which leaves "a/urn:x" and "ctl?a=b:c" relative.
    const std::vector<ResolveCase> cases = {
        { "relative to a file counts the file as a directory", "http://h:80/dev/desc.xml", "ctl",
          "http://h:80/dev/desc.xml/ctl" },
        { "relative to a directory", "http://h:80/dev/", "ctl", "http://h:80/dev/ctl" },
        { "one parent", "http://h/a/b/", "../ctl", "http://h/a/ctl" },
        { "parents stop at the root", "http://h/a/b/", "../../../ctl", "http://h/ctl" },
        { "parent of a file path", "http://h/dev/desc.xml", "../ctl", "http://h/dev/ctl" },
        { "parent only", "http://h/a/", "..", "http://h/" },
        { "absolute path", "http://h/a/b/", "/ctl", "http://h/ctl" },
        { "absolute path keeps the port", "http://h:8080/a", "/ctl", "http://h:8080/ctl" },
        { "network path", "http://h/a/b/", "//other:8080/x", "http://other:8080/x" },
        { "absolute reference", "http://h/a", "http://other/x", "http://other/x" },
        { "absolute reference needs no valid base", "not a uri", "http://other/x", "http://other/x" },
        { "dot segment", "http://h/a/", "./ctl", "http://h/a/ctl" },
        { "empty segments between dot segments", "http://h/a/b/", ".//..//ctl", "http://h/a/ctl" },
        { "later dot segments kept", "http://h/a/", "x/../y", "http://h/a/x/../y" },
        { "backslashes", "http:\\\\h\\a\\", "b\\c", "http://h/a/b/c" },
        { "reference trimmed", "http://h:80/", "\n    /ctl\n  ", "http://h:80/ctl" },
        { "reference escaped", "http://h/a b/", "c d", "http://h/a%20b/c%20d" },
        { "regression: colon in absolute path", "http://h:80/", "/upnp/control/urn:x", "http://h:80/upnp/control/urn:x" },
        { "regression: colon in relative query", "http://h/d", "ctl?a=b:c", "http://h/d/ctl?a=b:c" },
        { "regression: colon in relative path segment", "http://h/d/", "a/urn:x", "http://h/d/a/urn:x" },
        { "regression: base query not joined", "http://h/d?x=1", "ctl", "http://h/d/ctl" },
        { "regression: base query and fragment with parent", "http://h/a/d?x=1#f", "../ctl", "http://h/a/ctl" },
        { "reference with query and fragment", "http://h/", "ctl?x#y", "http://h/ctl?x%23y" },
    };
    for (const ResolveCase& c : cases) {
        Uri uri(B(c.iBase), B(c.iRelative));
        EXPECT_EQ(c.iExpected, Str(uri.AbsoluteUri())) << c.iLabel;
        // Starts from an unrelated URI, so anything left over from the old value would show in the
        // result.
        Uri replaced(B("http://old/"));
        replaced.Replace(B(c.iBase), B(c.iRelative));
        EXPECT_EQ(c.iExpected, Str(replaced.AbsoluteUri())) << c.iLabel;
    }
}

// The limit counts the parent segments in the reference, not the directories actually removed.
TEST(Uri, ParentSegmentLimit)
{
    std::string fifty;
    for (uint32_t i = 0; i < Uri::kMaxParentSegments; i++) {
        fifty += "../";
    }
    // The base has a single directory, so 49 of the 50 parents find nothing to remove. They are
    // accepted and the path stays at the root.
    Uri uri(B("http://h/a/"), B(fifty + "x"));
    EXPECT_EQ("http://h/x", Str(uri.AbsoluteUri()));
    // One more makes 51. The reference is only 154 bytes long, so it is the count that raises and
    // not the length limit.
    EXPECT_THROW(Uri(B("http://h/a/"), B(fifty + "../x")), UriError);
}

TEST(Uri, RejectsBadReferences)
{
    // A first segment that starts with a dot but is neither "." nor ".." is refused, also after a
    // parent. The length rows hit the limit at different stages: a base of 9 + 1000 bytes and a
    // reference of 100 each fit, but not joined, and "x", 400 spaces and "x" are 402 bytes that
    // escape to 1202.
    const std::vector<ResolveCase> cases = {
        { "empty reference", "http://h/", "", "" },
        { "blank reference", "http://h/", " \r\n", "" },
        { "segment starting with a dot", "http://h/", ".ctl", "" },
        { "three dots", "http://h/", ".../x", "" },
        { "hidden segment after parent", "http://h/a/", "../.x", "" },
        { "relative against a bad base", "http:/h", "ctl", "" },
        { "absolute path against a bad base", "garbage", "/ctl", "" },
        { "network path against an empty base", "", "//h/x", "" },
        { "reference not a valid URI", "http://h/", "http://u@h/", "" },
        { "reference longer than 1024 bytes", "http://h/", std::string(1025, 'a'), "" },
        { "base longer than 1024 bytes", "http://h/" + std::string(1020, 'a'), "x", "" },
        { "joined text longer than 1024 bytes", "http://h/" + std::string(1000, 'a'), std::string(100, 'b'), "" },
        { "joined absolute path longer than 1024 bytes", "http://" + std::string(1000, 'h'), "/" + std::string(100, 'b'),
          "" },
        { "escaped result longer than 1024 bytes", "http://h/", "x" + std::string(400, ' ') + "x", "" },
    };
    for (const ResolveCase& c : cases) {
        try {
            Uri uri(B(c.iBase), B(c.iRelative));
            ADD_FAILURE() << c.iLabel << ": gave " << Str(uri.AbsoluteUri());
        }
        catch (UriError& e) {
            EXPECT_STREQ("Quintara/Uri", e.File()) << c.iLabel;
        }
    }
}

// Extreme references: first those that must still resolve, then those that must raise, then each
// prefix of one reference.
TEST(Uri, HostileReferences)
{
    std::string fifty;
    for (uint32_t i = 0; i < Uri::kMaxParentSegments; i++) {
        fifty += "../";
    }
    // Sixty one-letter directories make a path of 120 bytes, deeper than the permitted number of
    // parents can climb.
    std::string sixty;
    for (uint32_t i = 0; i < 60; i++) {
        sixty += "s/";
    }
    // Fifty parents leave ten of the sixty directories, which is 10 * 2 = 20 characters, hence
    // substr(0, 20). In "..//.././/x" the empty and "." segments do not count, so two parents take
    // "/a/b/c/" to "/a/".
    const std::vector<ResolveCase> cases = {
        { "fifty parents under a long base path", "http://h/" + sixty, fifty + "x",
          "http://h/" + sixty.substr(0, 20) + "x" },
        { "parents with empty segments in between", "http://h/a/b/c/", "..//.././/x", "http://h/a/x" },
        { "parent with a trailing slash only", "http://h/a/b/", "../", "http://h/a/" },
        { "backslash network path", "http://h/a/", "\\\\other\\x", "http://other/x" },
        { "NUL in a reference is escaped", "http://h/", std::string("a\0b", 3), "http://h/a%00b" },
        { "colon first is no scheme", "http://h/a/", ":x", "http://h/a/:x" },
        { "reference of exactly 1024 bytes", "http://h/", "http://h/" + std::string(1015, 'a'),
          "http://h/" + std::string(1015, 'a') },
    };
    for (const ResolveCase& c : cases) {
        try {
            Uri uri(B(c.iBase), B(c.iRelative));
            EXPECT_EQ(c.iExpected, Str(uri.AbsoluteUri())) << c.iLabel;
        }
        catch (UriError&) {
            // Reported by hand so that one row that raises does not hide the rows after it.
            ADD_FAILURE() << c.iLabel << ": UriError";
        }
    }

    // 400 * 3 = 1200 bytes, so this reference breaks the length limit as well as the parent limit.
    std::string manyParents;
    for (uint32_t i = 0; i < 400; i++) {
        manyParents += "../";
    }
    // 4294967376 is 2^32 + 80 and would pass as port 80 if the sum wrapped. "C:/x" has scheme
    // characters before its colon, so it is taken as absolute and then fails for lack of "//". The
    // 51-parent row shows that an empty segment does not restart the count.
    const std::vector<ResolveCase> errors = {
        { "400 parents, over 1024 bytes", "http://h/a/", manyParents + "x", "" },
        { "51 parents between empty segments", "http://h/a/", "..//" + fifty + "x", "" },
        { "a scheme but no absolute URI", "http://h/", "urn:x", "" },
        { "drive letter reads as a scheme", "http://h/", "C:/x", "" },
        { "network path with a wrapping port", "http://h/", "//h:4294967376/x", "" },
        { "reference of 1025 bytes", "http://h/", "http://h/" + std::string(1016, 'a'), "" },
        { "very long reference", "http://h/", std::string(100000, '/'), "" },
    };
    for (const ResolveCase& c : errors) {
        EXPECT_THROW(Uri(B(c.iBase), B(c.iRelative)), UriError) << c.iLabel;
    }

    // Every prefix of a reference resolves under the base or raises.
    const std::string reference = "../a/b:c?d=e:f#g";
    for (size_t n = 0; n <= reference.size(); n++) {
        const std::string prefix = reference.substr(0, n);
        try {
            Uri uri(B("http://h:80/x/y/"), B(prefix));
            // A find result of 0 means "starts with". The reference has one parent, so no prefix
            // may climb above "/x/": ".." gives "/x/" itself.
            EXPECT_EQ(0u, Str(uri.AbsoluteUri()).find("http://h:80/x/")) << prefix;
        }
        catch (UriError&) {
            // Only the empty prefix may raise, as an empty reference is an error.
            EXPECT_EQ(0u, n) << prefix;
        }
    }
}

// Passes Replace views of the very object it rewrites. The arguments have to be read before the
// old text is cleared or overwritten, otherwise the result would be built from damaged input.
TEST(Uri, RegressionReplaceWithOwnViews)
{
    Uri uri(B("http://h:80/dev/desc.xml?x=1"));
    uri.Replace(uri.AbsoluteUri(), B("ctl"));
    EXPECT_EQ("http://h:80/dev/desc.xml/ctl", Str(uri.AbsoluteUri()));
    uri.Replace(uri.AbsoluteUri());
    EXPECT_EQ("http://h:80/dev/desc.xml/ctl", Str(uri.AbsoluteUri()));
    // Here the reference is the object's own view while the base is separate, so both argument
    // positions are covered.
    uri.Replace(B("http://h:80/"), uri.Path());
    EXPECT_EQ("http://h:80/dev/desc.xml/ctl", Str(uri.AbsoluteUri()));
    Uri other(B("http://h/a/b"));
    other.Replace(B("http://x/"), other.Path());
    EXPECT_EQ("http://x/a/b", Str(other.AbsoluteUri()));
}

// Checks Escape into a buffer and into a writer, which must give the same text, and then Unescape.
TEST(Uri, EscapeAndUnescape)
{
    // '%' is kept only as part of a complete escape: "%41" is unchanged but "%4" becomes "%254".
    const std::vector<std::pair<std::string, std::string>> escapes = {
        { "", "" },
        { "a b", "a%20b" },
        { "%41", "%41" },
        { "%4", "%254" },
        { "100%", "100%25" },
        { "\"#%<>[\\]^`{|}", "%22%23%25%3c%3e%5b%5c%5d%5e%60%7b%7c%7d" },
        { std::string("\0\x1f\x7f\xff", 4), "%00%1f%7f%ff" },
        { "!$&'()*+,-./:;=?@_~azAZ09", "!$&'()*+,-./:;=?@_~azAZ09" },
    };
    for (const auto& c : escapes) {
        Bws<256> out;
        Uri::Escape(out, B(c.first));
        EXPECT_EQ(c.second, Str(out)) << c.first;
        StringWriter writer;
        Uri::Escape(writer, B(c.first));
        EXPECT_EQ(c.second, writer.iText) << c.first;
    }

    // Incomplete escapes pass through unchanged. In "%%41" the first '%' is followed by "%4", not
    // two hex digits, so it is copied, and "%41" then decodes to 'A', giving "%A".
    const std::vector<std::pair<std::string, std::string>> unescapes = {
        { "", "" },
        { "a%20b", "a b" },
        { "%41%4a%4A", "AJJ" },
        { "%", "%" },
        { "a%2", "a%2" },
        { "%zz", "%zz" },
        { "%%41", "%A" },
        { "%00", std::string("\0", 1) },
        { "%ff", "\xff" },
    };
    for (const auto& c : unescapes) {
        Bws<256> out;
        Uri::Unescape(out, B(c.first));
        EXPECT_EQ(c.second, Str(out)) << c.first;
    }
}

TEST(Uri, CharacterClasses)
{
    // Offsets 1, 4 and 7 hold the '%' signs: a full escape, one with a bad second digit, and one
    // at the very end with no digits.
    const Brn text("a%41%4g%");
    EXPECT_FALSE(Uri::IsEscaped(text, 0));
    EXPECT_TRUE(Uri::IsEscaped(text, 1));
    EXPECT_FALSE(Uri::IsEscaped(text, 4));
    EXPECT_FALSE(Uri::IsEscaped(text, 7));
    EXPECT_FALSE(Uri::IsEscaped(text, 8));
    // Adding 2 to this index in 32 bits wraps round to 1, so a bounds check written that way would
    // accept it.
    EXPECT_FALSE(Uri::IsEscaped(text, 0xffffffffu));

    const std::string unreserved = "!'()*-._~";
    const std::string excluded = "\"#%<>[\\]^`{|}";
    // The counter is wider than a byte so that it can reach 256 and end the loop, and so that a
    // failure prints a number and not a character.
    for (uint32_t b = 0; b < 256; b++) {
        const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
        const bool isUnreserved = alnum || (b != 0 && unreserved.find((char)b) != std::string::npos);
        EXPECT_EQ(isUnreserved, Uri::IsUnreserved((uint8_t)b)) << b;
        // The two classes do not cover every byte: '/' and '?' are neither unreserved nor
        // excluded.
        const bool isExcluded = b < 33 || b > 126 || excluded.find((char)b) != std::string::npos;
        EXPECT_EQ(isExcluded, Uri::IsExcluded((uint8_t)b)) << b;
    }
}

/*
 * Tests the GENA header parsers on two levels. The GenaHeaders tests feed single values straight
 * into a header object through the Process helper and compare the outcome with a table. The
 * GenaReaderTest tests send whole requests through a ReaderHttpRequest with the headers
 * registered, which shows that values do not carry over between messages and that a malformed
 * value surfaces as HttpError from Read.
 */
#include <Quintara/Net/Subscription/Subscription.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Http.h>
#include <Quintara/Stream.h>
#include <Quintara/Tests/HttpTestSource.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

void DiscardLog(const char* /*aText*/) {}

// Expected as the File() of a caught HttpError. It shows that the header parser itself threw, and
// not some other code that raises the same type.
const char* const kFile = "Quintara/Net/Subscription/Subscription";
// The readers keep pointers to their methods.
const Brn kSubscribe("SUBSCRIBE");
const Brn kNotify("NOTIFY");

enum EOutcome
{
    eReceived,
    eHttpError
};

// Resets the header first, as for a new message, so that one object can serve a whole table. An
// exception other than HttpError is not caught here and fails the test.
EOutcome Process(HttpHeader& aHeader, const std::string& aValue)
{
    aHeader.Reset();
    try {
        aHeader.Process(B(aValue));
    }
    catch (HttpError& e) {
        EXPECT_STREQ(kFile, e.File());
        return eHttpError;
    }
    return eReceived;
}

// One row of either table. The SID rows leave iTimeout at 0 and the TIMEOUT rows leave iSid empty,
// since each test compares just its own field.
struct Case
{
    const char* iLabel;
    std::string iValue;
    EOutcome iOutcome;
    std::string iSid;
    uint32_t iTimeout;
};

TEST(GenaHeaders, SidDropsItsPrefix)
{
    const std::vector<Case> cases = {
        {"uuid", "uuid:1234", eReceived, "1234", 0},
        {"long id", "uuid:" + std::string(200, 'a'), eReceived, std::string(200, 'a'), 0},
        {"prefix in capitals", "UUID:1234", eHttpError, "", 0},
        {"prefix alone", "uuid:", eHttpError, "", 0},
        {"no prefix", "1234", eHttpError, "", 0},
        {"empty", "", eHttpError, "", 0},
    };
    HeaderSid header;
    for (const Case& c : cases) {
        EXPECT_EQ(c.iOutcome, Process(header, c.iValue)) << c.iLabel;
        // After a refusal the stored id is not part of the expectation, so the getter is checked
        // for accepted values alone.
        if (c.iOutcome == eReceived) {
            EXPECT_EQ(c.iSid, Str(header.Sid())) << c.iLabel;
        }
    }
}

TEST(GenaHeaders, TimeoutIsSecondsOrHttpError)
{
    // In "Second--5" the prefix takes the first dash and leaves "-5", which is no unsigned number.
    // "Second-infinitely" is not equal to "infinite", so it goes on to the number parser and fails
    // there. 4294967297 is 2^32 + 1, of which 32 bits keep 1.
    const std::vector<Case> cases = {
        {"seconds", "Second-1800", eReceived, "", 1800},
        {"zero", "Second-0", eReceived, "", 0},
        {"wraps", "Second-4294967297", eReceived, "", 1},
        {"prefix alone", "Second-", eHttpError, "", 0},
        {"infinite", "Second-infinite", eReceived, "", HeaderTimeout::kTimeoutInfinite},
        {"infinite in capitals", "Second-INFINITE", eReceived, "", HeaderTimeout::kTimeoutInfinite},
        {"infinite and more", "Second-infinitely", eHttpError, "", 0},
        {"negative", "Second--5", eHttpError, "", 0},
        {"prefix case", "second-1800", eHttpError, "", 0},
        {"no prefix", "1800", eHttpError, "", 0},
        {"trailing letters", "Second-18x", eHttpError, "", 0},
    };
    HeaderTimeout header;
    for (const Case& c : cases) {
        EXPECT_EQ(c.iOutcome, Process(header, c.iValue)) << c.iLabel;
        if (c.iOutcome == eReceived) {
            EXPECT_EQ(c.iTimeout, header.Timeout()) << c.iLabel;
        }
    }
    // With the received mark cleared, Timeout returns 0 without looking at the stored number.
    header.Reset();
    EXPECT_EQ(0u, header.Timeout());
}

TEST(GenaHeaders, NamesMatchWithoutCase)
{
    HeaderSid sid;
    HeaderTimeout timeout;
    HeaderNt nt;
    EXPECT_TRUE(sid.Recognise(Brn("sid")));
    EXPECT_TRUE(timeout.Recognise(Brn("Timeout")));
    EXPECT_TRUE(nt.Recognise(Brn("nt")));
    EXPECT_TRUE(nt.Recognise(Brn("NT")));
    // NTS begins with NT, so this row would catch a match on the prefix instead of the whole name.
    EXPECT_FALSE(nt.Recognise(Brn("NTS")));
    EXPECT_FALSE(sid.Recognise(Brn("SEQ")));
}

class GenaReaderTest : public ::testing::Test
{
protected:
    void SetUp() override { iEnv = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog)); }
    void TearDown() override
    {
        delete iEnv;
        gEnv = nullptr;
    }
    // Reads the requests one after another through one reader, as a session does.
    void ReadAll(const std::string& aText, std::vector<std::string>& aSids, std::vector<std::string>& aNts,
                 std::vector<uint32_t>& aTimeouts)
    {
        PieceStream<1024> stream(aText, 7);
        ReaderHttpRequest reader(*iEnv, stream.Reader());
        reader.AddMethod(kSubscribe);
        reader.AddMethod(kNotify);
        HeaderSid sid;
        HeaderNt nt;
        HeaderTimeout timeout;
        reader.AddHeader(sid);
        reader.AddHeader(nt);
        reader.AddHeader(timeout);
        // There is no count of requests: the loop runs until Read finds no further request and
        // raises ReaderError. Any other exception is recorded as a failure and also ends the loop.
        for (;;) {
            try {
                reader.Read(0);
            }
            catch (ReaderError&) {
                return;
            }
            catch (Exception& e) {
                ADD_FAILURE() << e.Message() << " at " << e.File() << ":" << e.Line();
                return;
            }
            // Taken as copies before the next Read, which reuses the same three header objects.
            aSids.push_back(Str(sid.Sid()));
            aNts.push_back(Str(nt.Value()));
            aTimeouts.push_back(timeout.Timeout());
        }
    }
protected:
    Env* iEnv = nullptr;
};

TEST_F(GenaReaderTest, ValuesOfAnEarlierMessageNeverShowInTheNext)
{
    std::vector<std::string> sids;
    std::vector<std::string> nts;
    std::vector<uint32_t> timeouts;
    ReadAll("NOTIFY /e HTTP/1.1\r\nSID: uuid:abc\r\nNT: upnp:event\r\nTIMEOUT: Second-300\r\n\r\n"
            "SUBSCRIBE /e HTTP/1.1\r\n\r\n",
            sids, nts, timeouts);
    // An ASSERT, because the lines below index both entries. The second request carries no headers
    // at all, so whatever it reports beyond empty or 0 would come from the first.
    ASSERT_EQ(2u, sids.size());
    EXPECT_EQ("abc", sids[0]);
    EXPECT_EQ("upnp:event", nts[0]);
    EXPECT_EQ(300u, timeouts[0]);
    EXPECT_EQ("", sids[1]);
    EXPECT_EQ("", nts[1]);
    EXPECT_EQ(0u, timeouts[1]);
}

TEST_F(GenaReaderTest, MalformedTimeoutAbandonsTheRequestWithHttpError)
{
    // "forever" passes the prefix check and is not "infinite", so it is the number parser's error
    // that Process turns into HttpError.
    PieceStream<1024> stream("SUBSCRIBE /e HTTP/1.1\r\nTIMEOUT: Second-forever\r\n\r\n", 1024);
    ReaderHttpRequest reader(*iEnv, stream.Reader());
    reader.AddMethod(kSubscribe);
    HeaderTimeout timeout;
    reader.AddHeader(timeout);
    try {
        reader.Read(0);
        ADD_FAILURE() << "read a request with a malformed time-out";
    }
    catch (HttpError& e) {
        EXPECT_STREQ(kFile, e.File());
    }
}

} // namespace

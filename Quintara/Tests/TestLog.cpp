/*
 * Checks the debug level filter and the Log printing, capture and ring buffer paths by comparing
 * the exact pieces of text that arrive at an output function. The fixture builds an Env around an
 * in-memory sink before each test and deletes it afterwards, so what a test prints is recorded in
 * the sink, one entry per hand-over. Level and severity are process-wide, so the tests that change
 * them set them to fixed values again at their end. Capture and swapping change where text goes in
 * the meantime, and the order of the entries shows when each piece was delivered.
 */
#include <Quintara/Printer.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;

namespace {

// Records each call of Write as an entry of its own, so tests can check how a message was split
// and not just its total text. The mutex lets printing threads and the test use it at once.
class Output
{
public:
    void Write(const char* aText)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iTexts.push_back(aText);
    }
    // Returns a copy taken under the lock, so callers can walk the entries without holding the
    // mutex while other threads still append.
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iTexts;
    }
    std::string Joined()
    {
        std::string all;
        for (const std::string& text : Texts()) {
            all += text;
        }
        return all;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(iLock);
        iTexts.clear();
    }
    // Matches at the start of an entry, not inside it. An entry shorter than the prefix compares
    // unequal, and with no entries the answer is false.
    bool Contains(const std::string& aPrefix)
    {
        for (const std::string& text : Texts()) {
            if (text.compare(0, aPrefix.size(), aPrefix) == 0) {
                return true;
            }
        }
        return false;
    }
    // The functor refers to this object by address, so the Output must outlive the time it is
    // installed as the log's output.
    FunctorMsg Functor() { return MakeFunctorMsg(*this, &Output::Write); }
private:
    std::mutex iLock;
    std::vector<std::string> iTexts;
};

// Gives each test its own Env that logs into iOutput. TearDown deletes the Env while iOutput still
// exists, which matters because a running capture is delivered to iOutput when the Env goes.
class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before the Env is created, so that lines which test the level during its creation do
        // not turn up as entries.
        Debug::SetLevel(Debug::kNone);
        Debug::SetSeverity(Debug::kSeverityError);
        iEnv = Env::CreateMinimal(iOutput.Functor());
    }
    void TearDown() override
    {
        DestroyEnv();
        Debug::SetLevel(Debug::kNone);
        Debug::SetSeverity(Debug::kSeverityError);
    }
    // Clears both pointers, so TearDown can call it again after a test already did: deleting a
    // null pointer does nothing.
    void DestroyEnv()
    {
        delete iEnv;
        iEnv = nullptr;
        gEnv = nullptr;
    }
protected:
    Output iOutput;
    Env* iEnv = nullptr;
};

} // namespace

// Debug levels

TEST(DebugLevels, PrintRule)
{
    // A line is enabled when the mask shares at least one bit with it and its severity is within
    // the threshold. "other bit" fails despite the widest threshold, while "severity above
    // threshold" fails although its bit matches.
    const struct
    {
        const char* iLabel;
        uint64_t iMask;
        uint32_t iThreshold;
        uint64_t iBits;
        uint32_t iSeverity;
        bool iEnabled;
    } cases[] = {
        {"initial settings", Debug::kLevelInitial, Debug::kSeverityInitial, Debug::kThread, Debug::kSeverityCritical,
         false},
        {"bit and severity", Debug::kThread, Debug::kSeverityInfo, Debug::kThread, Debug::kSeverityInfo, true},
        {"severity above threshold", Debug::kThread, Debug::kSeverityWarning, Debug::kThread, Debug::kSeverityInfo,
         false},
        {"other bit", Debug::kTimer, Debug::kSeverityTrace, Debug::kThread, Debug::kSeverityError, false},
        {"any of several bits", Debug::kHttp, Debug::kSeverityError, Debug::kHttp | Debug::kEvent,
         Debug::kSeverityError, true},
        {"top bit", Debug::kAdapterChange, Debug::kSeverityError, Debug::kAdapterChange, Debug::kSeverityError,
         true},
        {"all", Debug::kAll, Debug::kSeverityTrace, Debug::kApplication(44), Debug::kSeverityTrace, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        Debug::SetLevel(c.iMask);
        Debug::SetSeverity(c.iThreshold);
        EXPECT_EQ(Debug::Enabled(c.iBits, c.iSeverity), c.iEnabled);
    }
    Debug::SetLevel(Debug::kLevelInitial);
    Debug::SetSeverity(Debug::kSeverityInitial);
}

TEST(DebugLevels, AddRemoveAndBitValues)
{
    // Application bits start at bit 17, so number 44 is bit 17 + 44 = 61. The two fixed bits
    // checked next lie directly around that range, at 62 and 16.
    EXPECT_EQ(Debug::kApplication(0), 0x20000ULL);
    EXPECT_EQ(Debug::kApplication(44), 0x2000000000000000ULL);
    EXPECT_EQ(Debug::kCpDeviceDv, 0x4000000000000000ULL);
    EXPECT_EQ(Debug::kDvDevice, 0x10000ULL);
    Debug::SetLevel(Debug::kThread);
    Debug::AddLevel(Debug::kTimer | Debug::kHttp);
    EXPECT_EQ(Debug::Level(), Debug::kThread | Debug::kTimer | Debug::kHttp);
    // kEvent was not set; removing it changes nothing, while kThread goes and the two added bits
    // stay.
    Debug::RemoveLevel(Debug::kThread | Debug::kEvent);
    EXPECT_EQ(Debug::Level(), Debug::kTimer | Debug::kHttp);
    EXPECT_TRUE(Debug::TestLevel(Debug::kHttp));
    EXPECT_FALSE(Debug::TestLevel(Debug::kThread));
    Debug::SetLevel(Debug::kLevelInitial);
}

// Four threads each flip their own bit of the shared mask. If AddLevel or RemoveLevel wrote back a
// stale mask, one thread would undo another's change and the final mask would be wrong.
TEST(DebugLevels, ChangesFromOtherThreadsAreSafe)
{
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 10000; i++) {
                Debug::AddLevel(Debug::kApplication(t));
                (void)Debug::Enabled(Debug::kApplication(t), Debug::kSeverityError);
                Debug::RemoveLevel(Debug::kApplication(t));
            }
            // Each pass of the loop ends with the bit removed, so this last add is what the final
            // comparison looks for.
            Debug::AddLevel(Debug::kApplication(t));
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    // Compares the whole mask, so a foreign bit left on by an earlier test would fail here too.
    EXPECT_EQ(Debug::Level(), Debug::kApplication(0) | Debug::kApplication(1) | Debug::kApplication(2) |
                                  Debug::kApplication(3));
    Debug::SetLevel(Debug::kLevelInitial);
}

TEST_F(LogTest, ThreadLinesFollowLevelAndSeverity)
{
    const struct
    {
        const char* iLabel;
        uint64_t iMask;
        uint32_t iSeverity;
        bool iPrinted;
    } cases[] = {
        {"initial settings", Debug::kLevelInitial, Debug::kSeverityInitial, false},
        {"thread bit, info", Debug::kThread, Debug::kSeverityInfo, true},
        {"thread bit, warning", Debug::kThread, Debug::kSeverityWarning, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.iLabel);
        iOutput.Clear();
        Debug::SetLevel(c.iMask);
        Debug::SetSeverity(c.iSeverity);
        {
            // The inner block destroys the thread before the output is checked, so lines logged by
            // its destructor count as well.
            ThreadFunctor thread("Quiet", Quintara::Functor());
            thread.Start();
            thread.Join();
        }
        EXPECT_EQ(iOutput.Contains("Thread::Join() called for thread: "), c.iPrinted);
        if (!c.iPrinted) {
            // A suppressed case must print nothing whatsoever, not merely lack the Join line.
            EXPECT_TRUE(iOutput.Texts().empty());
        }
    }
}

// The counter rises when the macro evaluates its argument. It stays 0 with the level off, and the
// first enabled call prints "value 1", which proves a single evaluation.
TEST_F(LogTest, LogMacroEvaluatesArgumentsOnlyWhenEnabled)
{
    int evaluated = 0;
    auto count = [&] { return ++evaluated; };
    LOG(Debug::kHttp, Debug::kSeverityError, "value %d\n", count());
    EXPECT_EQ(evaluated, 0);
    Debug::SetLevel(Debug::kHttp);
    LOG(Debug::kHttp, Debug::kSeverityError, "value %d\n", count());
    LOG(Debug::kHttp, Debug::kSeverityError, "plain\n");
    EXPECT_EQ(evaluated, 1);
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"value 1\n", "plain\n"}));
}

// LogScope looks at the level bits and ignores the severity threshold, which stays at
// kSeverityCritical throughout the test.
TEST_F(LogTest, LogScopeTestsTheBitAlone)
{
    Debug::SetSeverity(Debug::kSeverityCritical);
    {
        LogScope scope(Debug::kService, "Quiet");
    }
    Debug::SetLevel(Debug::kService);
    {
        // One shared bit, kService, is enough although kEvent is off. The constructor prints the
        // ">" line and the destructor the "<" line, so the inner print lands between them.
        LogScope scope(Debug::kService | Debug::kEvent, "Invoke");
        Log::Print("inside\n");
    }
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{">Invoke\n", "inside\n", "<Invoke\n"}));
}

// Printing

TEST_F(LogTest, PrintFormatsAndReturnsLength)
{
    EXPECT_EQ(Log::Print("%s=%d\n", "x", 42), 5u);
    // An empty message is still handed to the output, as an empty entry, and counts 0 characters.
    EXPECT_EQ(Log::Print("%s", ""), 0u);
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"x=42\n", ""}));
}

// Formatted text is limited to 1023 characters and the rest is dropped, not sent as a second
// piece. The return value is the 1023 handed on, not the 2000 that formatting would have needed.
TEST_F(LogTest, LongMessageIsCutTo1023CharactersAndReturnsWhatWasHandedOn)
{
    const std::string text(2000, 'q');
    EXPECT_EQ(Log::Print("%s", text.c_str()), 1023u);
    const std::vector<std::string> texts = iOutput.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], text.substr(0, 1023));
}

TEST_F(LogTest, UnformattedPrintGoesInSlicesOf1024)
{
    std::string bytes;
    for (int i = 0; i < 2500; i++) {
        // The pattern repeats after 26 bytes and 1024 is no multiple of 26, so slices that were
        // swapped or repeated would not join up to the same text.
        bytes += static_cast<char>('a' + i % 26);
    }
    // The unformatted overload drops nothing: 2500 bytes go out as 1024 + 1024 + 452.
    EXPECT_EQ(Log::Print(Brn(bytes.c_str())), 2500u);
    const std::vector<std::string> texts = iOutput.Texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].size(), 1024u);
    EXPECT_EQ(texts[1].size(), 1024u);
    EXPECT_EQ(texts[2].size(), 452u);
    EXPECT_EQ(texts[0] + texts[1] + texts[2], bytes);
    // A '%' is not a format here.
    iOutput.Clear();
    Log::Print(Brn("100%s done"));
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"100%s done"}));
}

TEST_F(LogTest, PrintHexInBlocksOf128Bytes)
{
    std::vector<uint8_t> bytes(130);
    for (size_t i = 0; i < bytes.size(); i++) {
        // The cast wraps at 256, so byte 128 is 0x120 cut to 0x20 and byte 129 is 0x21. That gives
        // the "2021" of the second block.
        bytes[i] = static_cast<uint8_t>(0xA0 + i);
    }
    Log::PrintHex(Brn(bytes.data(), 130));
    std::vector<std::string> texts = iOutput.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), 256u);
    EXPECT_EQ(texts[0].substr(0, 8), "A0A1A2A3");
    EXPECT_EQ(texts[1], "2021");

    iOutput.Clear();
    Log::PrintHex(Brn(bytes.data(), 128));
    texts = iOutput.Texts();
    // The output ends with a block shorter than 128 bytes. When the length is an exact multiple,
    // that last block is an empty entry.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].size(), 256u);
    EXPECT_EQ(texts[1], "");
}

TEST_F(LogTest, SwapOutputInstallsNewAndReturnsOld)
{
    Output other;
    FunctorMsg old = Log::SwapOutput(other.Functor());
    Log::Print("to other\n");
    // The first output goes back before other leaves its scope, and the functor returned here must
    // be the one that was installed, recognised by its object.
    FunctorMsg back = Log::SwapOutput(old);
    Log::Print("to first\n");
    EXPECT_EQ(other.Texts(), (std::vector<std::string>{"to other\n"}));
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"to first\n"}));
    EXPECT_EQ(back.Object(), &other);
}

TEST_F(LogTest, ExceptionFromOutputIsSwallowed)
{
    struct Throwing
    {
        void Write(const char*) { throw std::runtime_error("output failed"); }
    } throwing;
    FunctorMsg old = Log::SwapOutput(MakeFunctorMsg(throwing, &Throwing::Write));
    EXPECT_NO_THROW(Log::Print("lost\n"));
    EXPECT_NO_THROW(Log::Print(Brn("lost")));
    (void)Log::SwapOutput(old);
    // Shows that the log still delivers after its output threw from both the formatted and the
    // unformatted print.
    Log::Print("after\n");
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"after\n"}));
}

// An output function may print itself. The nested text goes to standard error instead of back into
// the output, so the recursion stops after one level and iOutput receives just the outer message.
TEST_F(LogTest, OutputThatLogsDoesNotRelockTheLog)
{
    struct Nesting
    {
        Output* iInner;
        void Write(const char* aText)
        {
            Log::Print("nested: %s", aText);
            iInner->Write(aText);
        }
    } nesting{&iOutput};
    FunctorMsg old = Log::SwapOutput(MakeFunctorMsg(nesting, &Nesting::Write));
    ::testing::internal::CaptureStderr();
    Log::Print("outer\n");
    const std::string console = ::testing::internal::GetCapturedStderr();
    (void)Log::SwapOutput(old);
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"outer\n"}));
    EXPECT_NE(console.find("nested: outer\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Recursive lock"), std::string::npos) << console;
}

TEST_F(LogTest, ConcurrentPrintsArriveWhole)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++) {
                Log::Print("thread %d line %d\n", t, i);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    const std::vector<std::string> texts = iOutput.Texts();
    ASSERT_EQ(texts.size(), 800u);
    // Holds, per thread, the line number expected next. Lines of different threads may mix, but
    // each thread's own lines must arrive in order.
    std::vector<int> next(4, 0);
    for (const std::string& text : texts) {
        int t = -1;
        int i = -1;
        // Both numbers must parse and t must be in range before it is used as an index, hence the
        // asserts.
        ASSERT_EQ(sscanf(text.c_str(), "thread %d line %d\n", &t, &i), 2) << text;
        ASSERT_TRUE(t >= 0 && t < 4);
        EXPECT_EQ(i, next[t]++);
    }
}

TEST_F(LogTest, WithoutLibraryContextPrintGoesToStandardError)
{
    // Without an Env, printing falls back to standard error and iOutput must stay untouched. The
    // three prints join into one console text.
    DestroyEnv();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Log::Print("before init %d\n", 7), 14u);
    EXPECT_EQ(Log::Print(Brn("raw\n")), 4u);
    Log::PrintHex(Brn("\x01\xff", 2));
    const std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "before init 7\nraw\n01FF");
    EXPECT_TRUE(iOutput.Texts().empty());
}

// Capture

TEST_F(LogTest, CaptureStartNeedsRoomForOneChunk)
{
    // One byte less than a chunk is refused, and the refused start must leave printing direct.
    EXPECT_THROW(Log::CaptureStart(Log::kCaptureChunkBytes - 1), AssertionFailed);
    Log::Print("still direct\n");
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"still direct\n"}));
}

// Stop makes printing direct again but delivers nothing, so "direct" arrives before the captured
// text. The flush hands over both captured prints as one chunk, and the second flush finds nothing
// left.
TEST_F(LogTest, CaptureStopThenFlushDeliversEachChunkOnce)
{
    Log::CaptureStart(4096);
    Log::Print("one\n");
    Log::Print("two\n");
    EXPECT_TRUE(iOutput.Texts().empty());
    Log::CaptureStop();
    Log::Print("direct\n");
    Log::CaptureFlush();
    Log::CaptureFlush();
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"direct\n", "one\ntwo\n"}));
}

// A flush during capture delivers the partly filled chunk and capturing goes on, so "two" needs a
// flush of its own.
TEST_F(LogTest, CaptureFlushThenStopDeliversEachChunkOnce)
{
    Log::CaptureStart(4096);
    Log::Print("one\n");
    Log::CaptureFlush();
    Log::Print("two\n");
    Log::CaptureStop();
    Log::CaptureFlush();
    Log::CaptureFlush();
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"one\n", "two\n"}));
}

TEST_F(LogTest, CaptureKeepsNewestChunks)
{
    Log::CaptureStart(2 * Log::kCaptureChunkBytes);
    // 1000 characters stay below the 1023 limit of a formatted print, so each message enters the
    // capture whole.
    const std::string a(1000, 'a');
    const std::string b(1000, 'b');
    const std::string c(1000, 'c');
    Log::Print("%s", a.c_str());
    Log::Print("%s", b.c_str());
    Log::Print("%s", c.c_str());
    Log::CaptureStop();
    Log::CaptureFlush();
    // 3000 bytes fill chunks of 1024, 1024 and 952; the oldest was dropped.
    const std::string all = a + b + c;
    // The dropped chunk held the 1000 a's and 24 b's. The first entry is therefore the other 976
    // b's with 48 c's, the second the remaining 952 c's.
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{all.substr(1024, 1024), all.substr(2048)}));
}

// Neither stop nor flush is called: deleting the Env has to deliver the text while the output
// still exists.
TEST_F(LogTest, DestroyingLogFlushesCapture)
{
    Log::CaptureStart(4096);
    Log::Print("kept\n");
    DestroyEnv();
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"kept\n"}));
}

// The second start must keep the text captured so far and must not take the capture itself for the
// output to restore. Otherwise "c" would not arrive directly or "a" would be missing from "ab".
TEST_F(LogTest, SecondCaptureStartKeepsTheOriginalOutput)
{
    Log::CaptureStart(4096);
    Log::Print("a");
    Log::CaptureStart(8192);
    Log::Print("b");
    Log::CaptureStop();
    Log::Print("c");
    Log::CaptureFlush();
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"c", "ab"}));
}

// Ring buffer tee

namespace {

using Test::StringWriter;

// Accepts ten digits followed by a colon and a space, such as "0000012345: ". The length is
// checked first, so the indexing below stays in range.
bool IsStamp(const std::string& aText)
{
    if (aText.size() != 12 || aText.compare(10, 2, ": ") != 0) {
        return false;
    }
    for (size_t i = 0; i < 10; i++) {
        if (aText[i] < '0' || aText[i] > '9') {
            return false;
        }
    }
    return true;
}

} // namespace

// The output gets each message in full while the ring keeps the newest 16 of the 20 bytes, losing
// "0123". After the ring is destroyed, printing still reaches the output.
TEST_F(LogTest, RingBufferLoggerTeesAndKeepsNewestBytes)
{
    {
        RingBufferLogger ring(16);
        Log::Print("0123456789");
        Log::Print("abcdefghij");
        StringWriter writer;
        ring.Read(writer);
        EXPECT_EQ(writer.iText, "456789abcdefghij");
    }
    Log::Print("after\n");
    EXPECT_EQ(iOutput.Texts(), (std::vector<std::string>{"0123456789", "abcdefghij", "after\n"}));
}

TEST_F(LogTest, RingBufferLoggerStampsEachLine)
{
    RingBufferLogger ring(1024);
    Log::Print("plain\n");
    ring.SetTimestamps(true);
    Log::Print("a");
    Log::Print("b\n");
    Log::Print("c\n");
    const std::vector<std::string> texts = iOutput.Texts();
    // A stamp is an entry of its own and comes at the start of a line. "b\n" continues the line
    // begun by "a" and gets none, and "plain\n" was printed before stamps were on: 1 + 3 + 2
    // entries.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[0], "plain\n");
    EXPECT_TRUE(IsStamp(texts[1])) << texts[1];
    EXPECT_EQ(texts[2], "a");
    EXPECT_EQ(texts[3], "b\n");
    EXPECT_TRUE(IsStamp(texts[4])) << texts[4];
    EXPECT_EQ(texts[5], "c\n");
    StringWriter writer;
    ring.Read(writer);
    // The ring holds the same stamps as the output, in the same places.
    EXPECT_EQ(writer.iText, "plain\n" + texts[1] + "ab\n" + texts[4] + "c\n");
}

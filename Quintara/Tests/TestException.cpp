/*
 * Checks how exceptions and failed assertions are raised, carried and reported. A recording hook
 * and a recording log take down what the library says, and the tests compare that with texts they
 * build themselves. Tests on the plain fixture run without an Env, so no stack trace is expected;
 * those on the second fixture create a minimal Env first, which brings traces, a log and library
 * threads. The hook and the assert flag outlive a single test, so teardown resets both. Tests that
 * start a thread end its scope, and so join it, before they read what was recorded.
 */
#include <Quintara/Exception.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Os/Os.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <string.h>
#include <string>
#include <vector>

using namespace Quintara;

namespace {

// The file text that ASSERT, THROW and their kin must record here: the path of this source without
// its extension.
static const char kReportFile[] = "Quintara/Tests/TestException";

// Records every step of the unhandled-exception road.
class RecordingHook : public IUnhandledExceptionHook
{
public:
    // The first word of a step tells which overload was called, as in "exception HttpError", so
    // one comparison checks both the choice of overload and the order of the calls.
    void Report(Exception& aException) override
    {
        // Reports from a library thread arrive on that thread while the steps are read on the
        // test's own, so both sides take the lock.
        std::lock_guard<std::mutex> lock(iLock);
        iSteps.push_back(std::string("exception ") + aException.Message());
    }
    void Report(std::exception& aException) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSteps.push_back(std::string("std ") + aException.what());
    }
    void Report(const char* aMessage, const char* aFile, uint32_t aLine) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSteps.push_back(std::string("triple ") + aMessage + " " + aFile + " " + std::to_string(aLine));
    }
    void ReportAssertion(const char* aFile, uint32_t aLine) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSteps.push_back(std::string("assert ") + aFile + " " + std::to_string(aLine));
    }
    // The step is the bare word "text" and the report itself goes to a second list. Steps can then
    // be compared exactly, although a report holds line numbers and frame names that vary.
    void ReportText(const char* aText) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iSteps.push_back("text");
        iTexts.push_back(aText);
    }
    // Returns a copy made under the lock, so the caller can index it after the lock is released.
    std::vector<std::string> Steps()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iSteps;
    }
    std::vector<std::string> Texts()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iTexts;
    }
private:
    // Guards both lists below.
    std::mutex iLock;
    std::vector<std::string> iSteps;
    std::vector<std::string> iTexts;
};

// Joins what it is given without separators, so a message is found by a search even when it came
// in several pieces or between other output.
class LogRecorder
{
public:
    void Write(const char* aText)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iText += aText;
    }
    std::string Text()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iText;
    }
private:
    std::mutex iLock;
    std::string iText;
};

class ExceptionTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The hook is a member of this fixture and dies with it; a pointer left behind would send
        // a later report to a destroyed object.
        SetUnhandledExceptionHook(nullptr);
        SetAssertThrows(false);
    }
    static std::string FirstLine(const char* aMessage, const char* aFile, uint32_t aLine, const char* aThread)
    {
        return std::string("Unhandled exception ") + aMessage + " at " + aFile + ":" + std::to_string(aLine)
             + " in thread " + aThread + "\n";
    }
    RecordingHook iHook;
};

// Library context for the tests that need stack traces or library threads.
class ExceptionEnvTest : public ExceptionTest
{
protected:
    void SetUp() override
    {
        iEnv = Env::CreateMinimal(MakeFunctorMsg(iLog, &LogRecorder::Write));
        // Creation is expected to set the global pointer as well, and to the same object.
        ASSERT_EQ(iEnv, gEnv);
    }
    void TearDown() override
    {
        // Deleted while iLog still exists, because the Env holds a functor that writes to it.
        delete iEnv;
        // The tests on the plain fixture need a null gEnv, and one of them asserts it, so no stale
        // pointer may stay behind.
        gEnv = nullptr;
        ExceptionTest::TearDown();
    }
    LogRecorder iLog;
    // Null until SetUp has run, which keeps the delete in TearDown harmless if creation raises.
    Env* iEnv = nullptr;
};

// Frames with names longer than the OS layer keeps (255 characters), so that a
// deep enough trace outgrows the report buffer.
#define LONG_FRAME_NAME \
    ThrowFromDepth_Padding00xxxxxxxxxxxxxxxxxxxxxxxx_Padding01xxxxxxxxxxxxxxxxxxxxxxxx_Padding02xxxxxxxxxxxxxxxxxxxxxxxx_Padding03xxxxxxxxxxxxxxxxxxxxxxxx_Padding04xxxxxxxxxxxxxxxxxxxxxxxx_Padding05xxxxxxxxxxxxxxxxxxxxxxxx_Padding06xxxxxxxxxxxxxxxxxxxxxxxx_Padding07xxxxxxxxxxxxxxxxxxxxxxxx_Padding08xxxxxxxxxxxxxxxxxxxxxxxx

// A write to a volatile object may not be optimised away, so work remains to be done after the
// recursive call.
volatile uint32_t gDepthSeen = 0;

// Its constructor's frame is long too.
EXCEPTION(ReportPaddingError_Padding00xxxxxxxxxxxxxxxxxxxxxxxx_Padding01xxxxxxxxxxxxxxxxxxxxxxxx_Padding02xxxxxxxxxxxxxxxxxxxxxxxx_Padding03xxxxxxxxxxxxxxxxxxxxxxxx_Padding04xxxxxxxxxxxxxxxxxxxxxxxx_Padding05xxxxxxxxxxxxxxxxxxxxxxxx_Padding06xxxxxxxxxxxxxxxxxxxxxxxx);

// A long file keeps the first line near its limit, so fewer frames are needed.
const std::string kLongFile = "Quintara/" + std::string(449, 'f');

// Calls itself down to depth 0, which throws, so no call returns normally. A start depth of 64
// makes 65 nested calls, 64 down to 0.
__attribute__((noinline)) uint32_t LONG_FRAME_NAME(uint32_t aDepth)
{
    if (aDepth == 0) {
        // The message is given by hand, so the report says "ReaderError" and not the long class
        // name. The file pointer stays valid while the exception travels, because kLongFile has
        // static storage.
        throw ReportPaddingError_Padding00xxxxxxxxxxxxxxxxxxxxxxxx_Padding01xxxxxxxxxxxxxxxxxxxxxxxx_Padding02xxxxxxxxxxxxxxxxxxxxxxxx_Padding03xxxxxxxxxxxxxxxxxxxxxxxx_Padding04xxxxxxxxxxxxxxxxxxxxxxxx_Padding05xxxxxxxxxxxxxxxxxxxxxxxx_Padding06xxxxxxxxxxxxxxxxxxxxxxxx("ReaderError", kLongFile.c_str(), 1);
    }
    const uint32_t seen = LONG_FRAME_NAME(aDepth - 1);
    gDepthSeen = gDepthSeen + 1; // keeps the recursion from becoming a loop
    return seen + 1;
}

class AssertingThread : public Thread
{
public:
    explicit AssertingThread(const char* aName) : Thread(aName) {}
    // Joins here, not in a base destructor: Run is virtual and belongs to this class, so the
    // thread must be finished before this part of the object goes. Leaving the scope of such an
    // object therefore also means that Run has ended.
    ~AssertingThread() override { Join(); }
private:
    // With the assert flag unset this first tells the hook and then raises AssertionFailed, which
    // leaves Run uncaught.
    void Run() override { ASSERTS(); }
};

class ThrowingStdThread : public Thread
{
public:
    ThrowingStdThread() : Thread("StdThrower") {}
    ~ThrowingStdThread() override { Join(); }
private:
    // This type does not derive from Exception, so the report has to come through the
    // std::exception overload, without file or line.
    void Run() override { throw std::runtime_error("std failure"); }
};

} // namespace

TEST_F(ExceptionTest, AssertThrowsCarriesFileAndLine)
{
    SetUnhandledExceptionHook(&iHook);
    SetAssertThrows(true);
    try {
        // Calling the handler directly lets the test choose file and line, and both must come back
        // unchanged.
        CallAssertHandler("x", 7);
    }
    catch (AssertionFailed& e) {
        EXPECT_STREQ("x", e.File());
        EXPECT_EQ(7u, e.Line());
        EXPECT_STREQ("AssertionFailed", e.Message());
    }
    // With the flag set the hook is skipped.
    EXPECT_TRUE(iHook.Steps().empty());
}

TEST_F(ExceptionTest, AssertWithoutFlagNotifiesHookThenRaises)
{
    SetUnhandledExceptionHook(&iHook);
    EXPECT_THROW(CallAssertHandler("y", 9), AssertionFailed);
    // One step and no more: EXPECT_THROW catches the exception, so it never reaches
    // UnhandledExceptionHandler and no "exception" step follows.
    ASSERT_EQ(1u, iHook.Steps().size());
    EXPECT_EQ("assert y 9", iHook.Steps()[0]);
}

TEST_F(ExceptionTest, MacrosCarryThisSourcePath)
{
    SetAssertThrows(true);
    struct Case { const char* label; void (*raise)(); const char* message; };
    // Captureless lambdas convert to plain function pointers, which lets each macro sit in a table
    // row. No Env exists here, so ASSERT_VA must raise even without a log to write to.
    const Case cases[] = {
        {"ASSERT", [] { ASSERT(1 == 2); }, "AssertionFailed"},
        {"ASSERTS", [] { ASSERTS(); }, "AssertionFailed"},
        {"ASSERT_VA", [] { ASSERT_VA(1 == 2, "value %d\n", 3); }, "AssertionFailed"},
        {"ASSERT_AT", [] { ASSERT_AT(false, "Quintara/Elsewhere"); }, "AssertionFailed"},
        {"THROW", [] { THROW(ReaderError); }, "ReaderError"},
        {"THROW_AT", [] { THROW_AT(WriterError, "Quintara/Elsewhere"); }, "WriterError"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            ADD_FAILURE() << c.label << ": nothing raised";
        }
        catch (Exception& e) {
            EXPECT_STREQ(c.message, e.Message()) << c.label;
            // The label selects the expected file: "ASSERT_AT" and "THROW_AT" contain "_AT" and
            // name their own file, while "ASSERT_VA" does not and must carry this source's path.
            const bool elsewhere = std::string(c.label).find("_AT") != std::string::npos;
            EXPECT_STREQ(elsewhere ? "Quintara/Elsewhere" : kReportFile, e.File()) << c.label;
            EXPECT_NE(0u, e.Line()) << c.label;
        }
    }
    // A condition that holds must raise nothing; an exception here would escape and fail the test.
    ASSERT(true);
}

TEST_F(ExceptionTest, EachClassCarriesItsName)
{
    try {
        THROW(NetworkTimeout);
    }
    catch (NetworkError&) {
        // Handlers are tried in order, so this one would take the exception if NetworkTimeout
        // derived from NetworkError.
        ADD_FAILURE() << "classes derive from Exception only";
    }
    catch (NetworkTimeout& e) {
        EXPECT_STREQ("NetworkTimeout", e.Message());
    }
    EXPECT_THROW(THROW(XmlFetchError), XmlFetchError);
    EXPECT_THROW(THROW(BufferFull), Exception);
}

TEST_F(ExceptionTest, NoLibraryContextMeansNoTrace)
{
    // Precondition of the test: with an Env a trace would be captured and the null checks below
    // would fail.
    ASSERT_EQ(nullptr, gEnv);
    try {
        THROW(UriError);
    }
    catch (UriError& e) {
        EXPECT_EQ(nullptr, e.StackTrace());
        UriError copy(e);
        EXPECT_EQ(nullptr, copy.StackTrace());
        // Both streams are captured because logging an absent trace must print nothing on either.
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        e.LogStackTrace();
        EXPECT_EQ("", testing::internal::GetCapturedStdout());
        EXPECT_EQ("", testing::internal::GetCapturedStderr());
    }
}

TEST_F(ExceptionTest, ReportWithoutContextGoesToConsole)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    try {
        THROW(HttpError);
    }
    catch (HttpError& e) {
        UnhandledExceptionHandler(e);
        // The line is taken from the exception, so edits above the THROW do not disturb the test.
        // "____" is the name expected for the test's own thread, which is not a library thread.
        const std::string expected = FirstLine("HttpError", kReportFile, e.Line(), "____") + "\n";
        const std::string console = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, console.find(expected)) << console;
        const std::vector<std::string> steps = iHook.Steps();
        ASSERT_EQ(2u, steps.size());
        EXPECT_EQ("exception HttpError", steps[0]);
        EXPECT_EQ("text", steps[1]);
        // No trace: the first line, its blank line and the closing line feed.
        EXPECT_EQ(expected + "\n", iHook.Texts()[0]);
    }
}

TEST_F(ExceptionTest, StdExceptionAndTripleReports)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    // The "%s" must come out as written; if the text were used as a format, it would be replaced
    // or read a missing argument.
    std::runtime_error error("it broke 100%s");
    UnhandledExceptionHandler(error);
    UnhandledExceptionHandler("Unknown Exception", "Unknown File", 0);
    const std::string console = testing::internal::GetCapturedStderr();
    const std::vector<std::string> steps = iHook.Steps();
    // Two reports with two steps each: first the typed call, then the finished text.
    ASSERT_EQ(4u, steps.size());
    EXPECT_EQ("std it broke 100%s", steps[0]);
    EXPECT_EQ("text", steps[1]);
    EXPECT_EQ("triple Unknown Exception Unknown File 0", steps[2]);
    EXPECT_EQ("text", steps[3]);
    const std::vector<std::string> texts = iHook.Texts();
    // A std::exception has no file and line to show, and its report ends after one line feed,
    // without a blank line.
    EXPECT_EQ("Unhandled exception it broke 100%s in thread ____\n", texts[0]);
    EXPECT_EQ(FirstLine("Unknown Exception", "Unknown File", 0, "____"), texts[1]);
    EXPECT_NE(std::string::npos, console.find(texts[0]));
    EXPECT_NE(std::string::npos, console.find(texts[1]));
}

TEST_F(ExceptionTest, LongWhatIsCut)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    std::runtime_error error(std::string(5000, 'w'));
    UnhandledExceptionHandler(error);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(1u, iHook.Texts().size());
    // The limit covers the whole report, its opening words included, not just the 5000 characters
    // of what().
    EXPECT_EQ(1023u, iHook.Texts()[0].size());
}

TEST_F(ExceptionEnvTest, ReportGoesToFatalErrorHandler)
{
    // Separate from iLog, so text found here must have come through the fatal error handler.
    LogRecorder fatal;
    Net::InitParams* params = Net::InitParams::Create();
    params->SetFatalErrorHandler(MakeFunctorMsg(fatal, &LogRecorder::Write));
    iEnv->SetInitParams(params);
    testing::internal::CaptureStderr();
    try {
        THROW(WriterError);
    }
    catch (WriterError& e) {
        UnhandledExceptionHandler(e);
        const std::string first = FirstLine("WriterError", kReportFile, e.Line(), "____") + "\n";
        // Only the start is compared, since the frames of the trace follow it.
        EXPECT_EQ(first, fatal.Text().substr(0, first.size()));
    }
    std::runtime_error error("std");
    UnhandledExceptionHandler(error);
    EXPECT_NE(std::string::npos, fatal.Text().find("Unhandled exception std in thread ____\n"));
    // With a fatal error handler set, neither report may go to the console too.
    EXPECT_EQ("", testing::internal::GetCapturedStderr());
}

TEST_F(ExceptionEnvTest, AssertVaLogsItsMessage)
{
    SetAssertThrows(true);
    EXPECT_THROW(ASSERT_VA(false, "bad value %d of %s\n", 3, "x"), AssertionFailed);
    // The format alone, with no arguments after it, must also compile and be logged.
    EXPECT_THROW(ASSERT_VA(false, "no arguments\n"), AssertionFailed);
    EXPECT_NE(std::string::npos, iLog.Text().find("bad value 3 of x\n"));
    EXPECT_NE(std::string::npos, iLog.Text().find("no arguments\n"));
}

TEST_F(ExceptionEnvTest, TraceIsCapturedCopiedAndLogged)
{
    try {
        THROW(ReaderError);
    }
    catch (ReaderError& e) {
        THandle trace = e.StackTrace();
        ASSERT_NE(nullptr, trace);
        const uint32_t frames = OsStackTraceNumEntries(trace);
        ASSERT_GT(frames, 0u);
        // Only the capture's own frames are skipped: the function that threw is named.
        bool throwSiteNamed = false;
        for (uint32_t i = 0; i < frames; i++) {
            // Searches within the entry, as it may hold more than the bare function name.
            if (strstr(OsStackTraceEntry(trace, i), "TraceIsCapturedCopiedAndLogged") != nullptr) {
                throwSiteNamed = true;
            }
        }
        EXPECT_TRUE(throwSiteNamed);
        ReaderError copy(e);
        ASSERT_NE(nullptr, copy.StackTrace());
        // Another handle with the same number of frames: the copy has a trace of its own and does
        // not share the original's.
        EXPECT_NE(trace, copy.StackTrace());
        EXPECT_EQ(frames, OsStackTraceNumEntries(copy.StackTrace()));
        try {
            THROW(ReaderError);
        }
        catch (ReaderError& other) {
            copy = other;
            // Assigning through a reference to itself must keep the line and must not leave the
            // copy sharing the trace of the exception it was assigned from.
            ReaderError& self = copy;
            copy = self;
            EXPECT_EQ(other.Line(), copy.Line());
            EXPECT_NE(other.StackTrace(), copy.StackTrace());
        }

        std::string expected;
        for (uint32_t i = 0; i < frames; i++) {
            expected += std::string(OsStackTraceEntry(trace, i)) + "\n";
        }
        e.LogStackTrace();
        EXPECT_NE(std::string::npos, iLog.Text().find(expected)) << iLog.Text();
    }
}

TEST_F(ExceptionEnvTest, ReportListsFramesAfterBlankLine)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    try {
        THROW(ReaderError);
    }
    catch (ReaderError& e) {
        UnhandledExceptionHandler(e);
        (void)testing::internal::GetCapturedStderr();
        // Expected layout: first line, blank line, one line for each frame, then a closing line
        // feed. With no frames this shrinks to the text of the report made without an Env.
        std::string expected = FirstLine("ReaderError", kReportFile, e.Line(), "____") + "\n";
        for (uint32_t i = 0; i < OsStackTraceNumEntries(e.StackTrace()); i++) {
            expected += std::string(OsStackTraceEntry(e.StackTrace(), i)) + "\n";
        }
        expected += "\n";
        ASSERT_EQ(1u, iHook.Texts().size());
        EXPECT_EQ(expected, iHook.Texts()[0]);
    }
}

// Regression: with an unsigned room the stop test never fired and the next
// frame name was copied past the end of the report buffer.
TEST_F(ExceptionEnvTest, ReportOfOversizedTraceStopsAtBufferEnd)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    try {
        (void)LONG_FRAME_NAME(64);
        FAIL() << "no exception";
    }
    catch (Exception& e) {
        THandle trace = e.StackTrace();
        ASSERT_NE(nullptr, trace);
        const std::string first = FirstLine("ReaderError", e.File(), 1, "____");
        // For this report the line has 20 + 11 + 4 + 458 + 2 + 11 + 4 + 1 = 511 characters, where
        // 458 is the length of kLongFile, so it stays just below the limit.
        ASSERT_LT(first.size(), 512u);
        int64_t needed = 0;
        for (uint32_t i = 0; i < OsStackTraceNumEntries(trace); i++) {
            // Charges a frame its length plus 2, the same as the loop that builds the expected
            // text.
            needed += static_cast<int64_t>(strlen(OsStackTraceEntry(trace, i))) + 2;
        }
        // With a first line of 511 characters the frames have 8190 - 511 = 7679 left. The unsigned
        // subtraction cannot wrap, because the size was checked to be below 512.
        if (needed <= static_cast<int64_t>(8190 - first.size())) {
            (void)testing::internal::GetCapturedStderr();
            GTEST_SKIP() << "this build's trace is too short to outgrow the report";
        }
        UnhandledExceptionHandler(e);
        (void)testing::internal::GetCapturedStderr();
        ASSERT_EQ(1u, iHook.Texts().size());
        const std::string text = iHook.Texts()[0];
        EXPECT_LT(text.size(), 8192u);
        // Whole frames, each on its line, then one cut to the room left, without a line feed.
        std::string expected = first + "\n";
        // Signed, so that it can drop below zero and end the loop. With 100 left and a name of 255
        // characters, 100 are taken, the room becomes 100 - 257 = -157, and no line feed follows.
        int64_t room = 8190 - static_cast<int64_t>(first.size());
        for (uint32_t i = 0; i < OsStackTraceNumEntries(trace); i++) {
            const std::string name = OsStackTraceEntry(trace, i);
            expected += name.substr(0, static_cast<size_t>(std::min<int64_t>(room, name.size())));
            room -= static_cast<int64_t>(name.size()) + 2;
            if (room < 0) {
                break;
            }
            expected += "\n";
        }
        // Proves that the loop ended at a cut frame and did not simply run out of frames.
        ASSERT_LT(room, 0);
        EXPECT_EQ(expected, text);
    }
}

TEST_F(ExceptionEnvTest, AssertionEscapingThreadIsReportedWithThreadName)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    struct Case { const char* label; const char* name; };
    const Case cases[] = {
        {"short name", "Worker"},
        {"name of 18 characters", "WorkerWithLongName"},
    };
    for (const Case& c : cases) {
        {
            // The inner scope ends with the destructor's join, so the report is complete when the
            // texts are read.
            AssertingThread thread(c.name);
            thread.Start();
        }
        const std::vector<std::string> texts = iHook.Texts();
        ASSERT_FALSE(texts.empty()) << c.label;
        const std::string text = texts.back();
        // Stops before the line number, which belongs to the ASSERTS in AssertingThread and is not
        // known here.
        const std::string prefix = std::string("Unhandled exception AssertionFailed at ") + kReportFile + ":";
        EXPECT_EQ(prefix, text.substr(0, prefix.size())) << c.label;
        // The full name must appear, the 18 characters of the second case included, directly
        // followed by the blank line.
        const std::string tail = std::string(" in thread ") + c.name + "\n\n";
        EXPECT_NE(std::string::npos, text.find(tail)) << c.label << ": " << text;
    }
    (void)testing::internal::GetCapturedStderr();
    const std::vector<std::string> steps = iHook.Steps();
    // At least three, as both threads report. The first thread is joined before the second starts,
    // so the first three steps are its own: assertion, exception, text.
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(0u, steps[0].find(std::string("assert ") + kReportFile));
    EXPECT_EQ("exception AssertionFailed", steps[1]);
    EXPECT_EQ("text", steps[2]);
}

TEST_F(ExceptionEnvTest, StdExceptionEscapingThreadIsReported)
{
    SetUnhandledExceptionHook(&iHook);
    testing::internal::CaptureStderr();
    {
        ThrowingStdThread thread;
        thread.Start();
    }
    (void)testing::internal::GetCapturedStderr();
    const std::vector<std::string> texts = iHook.Texts();
    // Just one text: the exception is reported once on its way out of the thread.
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ("Unhandled exception std failure in thread StdThrower\n", texts[0]);
}

TEST_F(ExceptionTest, InstallSignalHandlersChangesNothing)
{
    InstallSignalHandlers();
    SetAssertThrows(true);
    // After the call a failed assertion must still raise as the flag demands.
    EXPECT_THROW(ASSERTS(), AssertionFailed);
}

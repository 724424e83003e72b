#include <Quintara/Exception.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Os/Os.h>

#include <atomic>
#include <stdio.h>
#include <string.h>

using namespace Quintara;

static const uint32_t kMaxFirstLineBytes = 512;    // 511 characters and the terminator
static const uint32_t kMaxReportBytes = 8192;
static const uint32_t kMaxShortReportBytes = 1024; // 1023 characters and the terminator
static const char kReleaseModeFile[] = "Release mode. File/line information unavailable";

static std::atomic<bool> gAssertThrows(false);
static std::atomic<IUnhandledExceptionHook*> gHook(nullptr);

// Inlined even without optimisation, so that the trace starts at the constructor.
static inline __attribute__((always_inline)) THandle CaptureStackTrace()
{
    Env* env = gEnv;
    if (env == nullptr || env->OsCtx() == nullptr) {
        return nullptr;
    }
    return OsStackTraceInitialise(env->OsCtx());
}

static THandle CopyStackTrace(THandle aTrace)
{
    return aTrace == nullptr ? nullptr : OsStackTraceCopy(aTrace);
}

// The name as a C string, cut to what a thread name may hold.
static void CurrentThreadName(Bws<Thread::kMaxNameBytes + 1>& aName)
{
    const Brx& name = Thread::CurrentThreadName();
    const uint32_t bytes = name.Bytes() < Thread::kMaxNameBytes ? name.Bytes() : Thread::kMaxNameBytes;
    if (bytes > 0) {
        aName.Replace(name.Ptr(), bytes);
    }
    (void)aName.PtrZ();
}

static void Deliver(const char* aText)
{
    Env* env = gEnv;
    Net::InitParams* params = (env == nullptr ? nullptr : env->InitParams());
    if (params != nullptr) {
        FunctorMsg& handler = params->FatalErrorHandler();
        if (!handler.IsEmpty()) {
            handler(aText);
            return;
        }
    }
    OsConsoleWrite(aText);
}


// Exception

Exception::Exception(const char* aMessage, const char* aFile, uint32_t aLine)
    : iMessage(aMessage)
    , iStackTrace(CaptureStackTrace())
    , iFile(aFile)
    , iLine(aLine)
{
}

Exception::Exception(const char* aMessage)
    : iMessage(aMessage)
    , iStackTrace(CaptureStackTrace())
    , iFile(kReleaseModeFile)
    , iLine(0)
{
}

Exception::Exception(const Exception& aOther)
    : iMessage(aOther.iMessage)
    , iStackTrace(CopyStackTrace(aOther.iStackTrace))
    , iFile(aOther.iFile)
    , iLine(aOther.iLine)
{
}

Exception& Exception::operator=(const Exception& aOther)
{
    if (this != &aOther) {
        THandle trace = CopyStackTrace(aOther.iStackTrace);
        if (iStackTrace != nullptr) {
            OsStackTraceFinalise(iStackTrace);
        }
        iStackTrace = trace;
        iMessage = aOther.iMessage;
        iFile = aOther.iFile;
        iLine = aOther.iLine;
    }
    return *this;
}

Exception::~Exception()
{
    if (iStackTrace != nullptr) {
        OsStackTraceFinalise(iStackTrace);
    }
}

void Exception::LogStackTrace() const
{
    if (iStackTrace == nullptr) {
        return;
    }
    const uint32_t count = OsStackTraceNumEntries(iStackTrace);
    for (uint32_t i = 0; i < count; i++) {
        const char* name = OsStackTraceEntry(iStackTrace, i);
        // One call per frame, so that lines of other threads cannot split it.
        Log::Print("%s\n", name == nullptr ? "" : name);
    }
}


// Assertions

void Quintara::SetAssertThrows(bool aThrows)
{
    gAssertThrows.store(aThrows);
}

void Quintara::CallAssertHandler(const char* aFile, uint32_t aLine)
{
    if (!gAssertThrows.load()) {
        IUnhandledExceptionHook* hook = gHook.load();
        if (hook != nullptr) {
            hook->ReportAssertion(aFile, aLine);
        }
    }
    throw AssertionFailed("AssertionFailed", aFile, aLine);
}

void Quintara::CallAssertHandlerVA(const char* aFile, uint32_t aLine, const char* aFormat, ...)
{
    va_list args;
    va_start(args, aFormat);
    Log::PrintVA(aFormat, args);
    va_end(args);
    CallAssertHandler(aFile, aLine);
}


// Unhandled exception reports

void Quintara::UnhandledExceptionHandler(Exception& aException)
{
    IUnhandledExceptionHook* hook = gHook.load();
    if (hook != nullptr) {
        hook->Report(aException);
    }
    Bws<Thread::kMaxNameBytes + 1> thread;
    CurrentThreadName(thread);

    char firstLine[kMaxFirstLineBytes];
    const int formatted = snprintf(firstLine, sizeof(firstLine), "Unhandled exception %s at %s:%lu in thread %s\n",
                                   aException.Message(), aException.File(),
                                   static_cast<unsigned long>(aException.Line()), thread.PtrZ());
    uint32_t firstBytes = 0;
    if (formatted > 0) {
        firstBytes = static_cast<uint32_t>(formatted) < sizeof(firstLine) - 1
                   ? static_cast<uint32_t>(formatted) : static_cast<uint32_t>(sizeof(firstLine) - 1);
    }

    // The frames fill what the first line leaves, with room for two line feeds
    // and the terminator; room is signed so that running out shows as negative.
    Bws<kMaxReportBytes> report;
    report.Append(reinterpret_cast<const uint8_t*>(firstLine), firstBytes);
    report.Append('\n');
    int64_t room = static_cast<int64_t>(kMaxReportBytes) - 2 - firstBytes;
    THandle trace = aException.StackTrace();
    const uint32_t frames = (trace == nullptr ? 0 : OsStackTraceNumEntries(trace));
    for (uint32_t i = 0; i < frames; i++) {
        const char* name = OsStackTraceEntry(trace, i);
        if (name == nullptr) {
            name = "";
        }
        const int64_t nameBytes = static_cast<int64_t>(strlen(name));
        const int64_t copy = nameBytes < room ? nameBytes : room;
        report.Append(reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(copy));
        room -= nameBytes + 2;
        if (room < 0) {
            break;
        }
        report.Append('\n');
    }
    if (room > 0) {
        report.Append('\n');
    }
    const char* text = report.PtrZ();

    if (hook != nullptr) {
        hook->ReportText(text);
    }
    Deliver(text);
}

void Quintara::UnhandledExceptionHandler(std::exception& aException)
{
    IUnhandledExceptionHook* hook = gHook.load();
    if (hook != nullptr) {
        hook->Report(aException);
    }
    Bws<Thread::kMaxNameBytes + 1> thread;
    CurrentThreadName(thread);
    char text[kMaxShortReportBytes];
    const char* what = aException.what();
    (void)snprintf(text, sizeof(text), "Unhandled exception %s in thread %s\n",
                   what == nullptr ? "" : what, thread.PtrZ());
    if (hook != nullptr) {
        hook->ReportText(text);
    }
    Deliver(text);
}

void Quintara::UnhandledExceptionHandler(const char* aMessage, const char* aFile, uint32_t aLine)
{
    IUnhandledExceptionHook* hook = gHook.load();
    if (hook != nullptr) {
        hook->Report(aMessage, aFile, aLine);
    }
    Bws<Thread::kMaxNameBytes + 1> thread;
    CurrentThreadName(thread);
    char text[kMaxShortReportBytes];
    (void)snprintf(text, sizeof(text), "Unhandled exception %s at %s:%lu in thread %s\n",
                   aMessage == nullptr ? "" : aMessage, aFile == nullptr ? "" : aFile,
                   static_cast<unsigned long>(aLine), thread.PtrZ());
    if (hook != nullptr) {
        hook->ReportText(text);
    }
    Deliver(text);
}

void Quintara::ReportCurrentException()
{
    try {
        throw;
    }
    catch (Exception& aException) {
        UnhandledExceptionHandler(aException);
    }
    catch (std::exception& aException) {
        UnhandledExceptionHandler(aException);
    }
    catch (...) {
        UnhandledExceptionHandler("Unknown Exception", "Unknown File", 0);
    }
}

void Quintara::SetUnhandledExceptionHook(IUnhandledExceptionHook* aHook)
{
    gHook.store(aHook);
}

void Quintara::InstallSignalHandlers()
{
}

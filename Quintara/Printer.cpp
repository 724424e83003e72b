/*
 * Carries log text from the static print functions to one replaceable output functor. A print asks
 * Current for the live log; without one, or inside an output callback, the text goes to the
 * console, otherwise a Do method formats or slices it and calls Output under iLockOutput. Capture
 * swaps that functor for CaptureAppend, which stores the text in chunks until a flush hands them
 * to the output saved at the start. RingBufferLogger hooks in through SwapOutput and passes the
 * text on to the output it replaced.
 */
#include <Quintara/Printer.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Os/Os.h>

#include <atomic>
#include <deque>
#include <stdio.h>
#include <string.h>

namespace Quintara {

namespace {

std::atomic<Log*> sLog{nullptr};

// Set while this thread runs an output callback. A print from inside an output
// would relock "MLG2"; it goes to the console instead.
thread_local bool tInOutput = false;

// A block of captured text. iUsed counts its characters without a terminator, which FlushLocked
// writes just before delivery; the extra byte in iText leaves room for it when the chunk is full.
struct CaptureChunk
{
    char iText[Log::kCaptureChunkBytes + 1];
    uint32_t iUsed;
};

// The earlier value is kept and put back, so a nested guard does not clear the flag while the
// outer callback still runs.
class InOutput
{
public:
    InOutput() : iWas(tInOutput) { tInOutput = true; }
    ~InOutput() { tInOutput = iWas; }
private:
    bool iWas;
};

// Turns a vsnprintf result into the count of characters really stored. vsnprintf returns the
// length the full text would have had: with a buffer of 1024, a result of 1500 means 1023
// characters were kept, and a negative result, an error, counts as 0.
uint32_t Truncated(int aLength, uint32_t aBufferBytes)
{
    if (aLength < 0) {
        return 0;
    }
    if (static_cast<uint32_t>(aLength) >= aBufferBytes) {
        return aBufferBytes - 1;
    }
    return static_cast<uint32_t>(aLength);
}

void ConsoleWriteSlices(const Brx& aMessage)
{
    char slice[Log::kMaxPrintBytes + 1];
    const uint8_t* ptr = aMessage.Ptr();
    uint32_t remaining = aMessage.Bytes();
    while (remaining > 0) {
        const uint32_t bytes = remaining < Log::kMaxPrintBytes ? remaining : Log::kMaxPrintBytes;
        memcpy(slice, ptr, bytes);
        slice[bytes] = '\0';
        OsConsoleWrite(slice);
        ptr += bytes;
        remaining -= bytes;
    }
}

const char kHexDigits[] = "0123456789ABCDEF";

// aHex holds at least 2 * aBytes + 1 characters.
void ToHex(const uint8_t* aPtr, uint32_t aBytes, char* aHex)
{
    for (uint32_t i = 0; i < aBytes; i++) {
        aHex[2 * i] = kHexDigits[aPtr[i] >> 4];
        aHex[2 * i + 1] = kHexDigits[aPtr[i] & 0x0f];
    }
    aHex[2 * aBytes] = '\0';
}

} // namespace

// Text that went to the capture while it was the output, and where it goes when flushed.
class LogCapture
{
public:
    LogCapture() : iActive(false), iMaxChunks(1) {}
    ~LogCapture()
    {
        for (CaptureChunk* chunk : iChunks) {
            delete chunk;
        }
    }
public:
    bool iActive;
    uint32_t iMaxChunks;
    // The output in force when capture started; kept until a flush has delivered to it.
    FunctorMsg iSaved;
    std::deque<CaptureChunk*> iChunks;
};

Log::Log(const FunctorMsg& aOutput)
    : iOutput(aOutput)
    , iLockFormat(new Mutex("MLG1"))
    , iLockOutput(new Mutex("MLG2"))
    , iCapture(new LogCapture())
{
    iBuffer[0] = '\0';
    sLog.store(this);
}

Log::~Log()
{
    // The flush comes first, while both mutexes and the capture still exist, so captured text can
    // reach its saved output.
    DoCaptureFlush();
    Log* self = this;
    // Cleared only if it still points here; a log constructed later has put its own address there
    // and must stay reachable.
    sLog.compare_exchange_strong(self, nullptr);
    delete iCapture;
    delete iLockOutput;
    delete iLockFormat;
}

uint32_t Log::Print(const char* aFormat, ...)
{
    va_list args;
    va_start(args, aFormat);
    const uint32_t bytes = PrintVA(aFormat, args);
    va_end(args);
    return bytes;
}

uint32_t Log::PrintVA(const char* aFormat, va_list aArgs)
{
    Log* log = Current();
    if (log == nullptr) {
        return PrintConsoleVA(aFormat, aArgs);
    }
    return log->DoPrintVA(aFormat, aArgs);
}

uint32_t Log::Print(const Brx& aMessage)
{
    Log* log = Current();
    if (log == nullptr) {
        ConsoleWriteSlices(aMessage);
        return aMessage.Bytes();
    }
    return log->DoPrint(aMessage);
}

void Log::PrintHex(const Brx& aBytes)
{
    Log* log = Current();
    if (log == nullptr) {
        char hex[2 * kHexBlockBytes + 1];
        const uint8_t* ptr = aBytes.Ptr();
        uint32_t remaining = aBytes.Bytes();
        while (remaining >= kHexBlockBytes) {
            ToHex(ptr, kHexBlockBytes, hex);
            OsConsoleWrite(hex);
            ptr += kHexBlockBytes;
            remaining -= kHexBlockBytes;
        }
        ToHex(ptr, remaining, hex);
        OsConsoleWrite(hex);
        return;
    }
    log->DoPrintHex(aBytes);
}

FunctorMsg Log::SwapOutput(FunctorMsg aOutput)
{
    Log* log = Current();
    if (log == nullptr) {
        return FunctorMsg();
    }
    return log->DoSwapOutput(aOutput);
}

void Log::CaptureStart(uint32_t aBytes)
{
    Log* log = Current();
    if (log != nullptr) {
        log->DoCaptureStart(aBytes);
    }
}

void Log::CaptureStop()
{
    Log* log = Current();
    if (log != nullptr) {
        log->DoCaptureStop();
    }
}

void Log::CaptureFlush()
{
    Log* log = Current();
    if (log != nullptr) {
        log->DoCaptureFlush();
    }
}

Log* Log::Current()
{
    // Nested prints from an output callback, and prints with no log, go to the console.
    if (tInOutput) {
        return nullptr;
    }
    return sLog.load();
}

uint32_t Log::PrintConsoleVA(const char* aFormat, va_list aArgs)
{
    char text[kMaxPrintBytes];
    const int length = vsnprintf(text, sizeof(text), aFormat, aArgs);
    if (length < 0) {
        text[0] = '\0';
    }
    OsConsoleWrite(text);
    return Truncated(length, sizeof(text));
}

uint32_t Log::DoPrintVA(const char* aFormat, va_list aArgs)
{
    // Held until the return, because Output reads iBuffer after iLockFormat is released; another
    // print could otherwise overwrite the text first. The order is iLockOutput, then iLockFormat.
    AutoMutex _(*iLockOutput);
    uint32_t bytes;
    {
        AutoMutex __(*iLockFormat);
        const int length = vsnprintf(iBuffer, sizeof(iBuffer), aFormat, aArgs);
        if (length < 0) {
            iBuffer[0] = '\0';
        }
        bytes = Truncated(length, sizeof(iBuffer));
    }
    Output(iBuffer);
    return bytes;
}

uint32_t Log::DoPrint(const Brx& aMessage)
{
    AutoMutex _(*iLockOutput);
    char slice[kMaxPrintBytes + 1];
    const uint8_t* ptr = aMessage.Ptr();
    uint32_t remaining = aMessage.Bytes();
    while (remaining > 0) {
        const uint32_t bytes = remaining < kMaxPrintBytes ? remaining : kMaxPrintBytes;
        memcpy(slice, ptr, bytes);
        slice[bytes] = '\0';
        Output(slice);
        ptr += bytes;
        remaining -= bytes;
    }
    return aMessage.Bytes();
}

void Log::DoPrintHex(const Brx& aBytes)
{
    AutoMutex _(*iLockOutput);
    // 300 bytes give two texts of 256 digits and one of 88. The last call also runs with nothing
    // left over, so an empty input still hands on one empty text.
    char hex[2 * kHexBlockBytes + 1];
    const uint8_t* ptr = aBytes.Ptr();
    uint32_t remaining = aBytes.Bytes();
    while (remaining >= kHexBlockBytes) {
        ToHex(ptr, kHexBlockBytes, hex);
        Output(hex);
        ptr += kHexBlockBytes;
        remaining -= kHexBlockBytes;
    }
    ToHex(ptr, remaining, hex);
    Output(hex);
}

FunctorMsg Log::DoSwapOutput(const FunctorMsg& aOutput)
{
    AutoMutex _(*iLockOutput);
    FunctorMsg old = iOutput;
    iOutput = aOutput;
    return old;
}

void Log::DoCaptureStart(uint32_t aBytes)
{
    // Rounded down to whole chunks: 5000 bytes give 4. Fewer than 1024 give 0 and fail the
    // assertion.
    const uint32_t maxChunks = aBytes / kCaptureChunkBytes;
    ASSERT(maxChunks > 0);
    AutoMutex _(*iLockOutput);
    iCapture->iMaxChunks = maxChunks;
    while (iCapture->iChunks.size() > maxChunks) {
        delete iCapture->iChunks.front();
        iCapture->iChunks.pop_front();
    }
    // When capture is already running, just the limit changes. Saving iOutput again could save
    // CaptureAppend itself, and the real output would be lost.
    if (iCapture->iActive) {
        return;
    }
    iCapture->iSaved = iOutput;
    iCapture->iActive = true;
    iOutput = MakeFunctorMsg(*this, &Log::CaptureAppend);
}

void Log::DoCaptureStop()
{
    AutoMutex _(*iLockOutput);
    if (!iCapture->iActive) {
        return;
    }
    iOutput = iCapture->iSaved;
    iCapture->iActive = false;
}

void Log::DoCaptureFlush()
{
    AutoMutex _(*iLockOutput);
    FlushLocked();
}

// Needs iLockOutput held. The target is called directly and not through iOutput, which may be
// CaptureAppend at this point and would put the text back in the queue.
void Log::FlushLocked()
{
    const FunctorMsg target = iCapture->iSaved;
    while (!iCapture->iChunks.empty()) {
        CaptureChunk* chunk = iCapture->iChunks.front();
        iCapture->iChunks.pop_front();
        if (target) {
            InOutput inOutput;
            chunk->iText[chunk->iUsed] = '\0';
            try {
                target(chunk->iText);
            }
            catch (...) {
            }
        }
        delete chunk;
    }
    // While capture is still active DoCaptureStop needs the saved output, so it is dropped only
    // after a stop.
    if (!iCapture->iActive) {
        iCapture->iSaved = FunctorMsg();
    }
}

void Log::Output(const char* aText)
{
    if (!iOutput) {
        return;
    }
    InOutput inOutput;
    try {
        iOutput(aText);
    }
    catch (...) {
        // A failing application output must not break the thread that logged.
    }
}

// Runs as the output functor, called from Output with iLockOutput held, which is what protects the
// chunks.
void Log::CaptureAppend(const char* aText)
{
    std::deque<CaptureChunk*>& chunks = iCapture->iChunks;
    uint32_t remaining = static_cast<uint32_t>(strlen(aText));
    while (remaining > 0) {
        if (chunks.empty() || chunks.back()->iUsed == kCaptureChunkBytes) {
            // At the limit the oldest chunk is dropped whole to make way for the new one.
            // iMaxChunks is at least 1, so the queue is not empty here.
            if (chunks.size() >= iCapture->iMaxChunks) {
                delete chunks.front();
                chunks.pop_front();
            }
            CaptureChunk* chunk = new CaptureChunk;
            chunk->iUsed = 0;
            chunks.push_back(chunk);
        }
        CaptureChunk* chunk = chunks.back();
        // A text may be split: with 1000 characters in the last chunk, a text of 100 puts 24 there
        // and 76 in a new one.
        const uint32_t room = kCaptureChunkBytes - chunk->iUsed;
        const uint32_t bytes = remaining < room ? remaining : room;
        memcpy(chunk->iText + chunk->iUsed, aText, bytes);
        chunk->iUsed += bytes;
        aText += bytes;
        remaining -= bytes;
    }
}

// RingBufferLogger

RingBufferLogger::RingBufferLogger(uint32_t aBytes)
    : iLock(new Mutex("RingBufferLogger"))
    , iRing(new WriterRingBuffer(aBytes))
    , iTimestamps(false)
    , iLineStart(true)
{
    iDownstream = Log::SwapOutput(MakeFunctorMsg(*this, &RingBufferLogger::Write));
}

RingBufferLogger::~RingBufferLogger()
{
    (void)Log::SwapOutput(iDownstream);
    delete iRing;
    delete iLock;
}

void RingBufferLogger::SetTimestamps(bool aEnable)
{
    AutoMutex _(*iLock);
    iTimestamps = aEnable;
    iLineStart = true;
}

void RingBufferLogger::Read(IWriter& aWriter)
{
    AutoMutex _(*iLock);
    iRing->Read(aWriter);
}

// The log's output functor while this object is installed. iLineStart carries over between calls,
// so a line printed in pieces gets one stamp: "ab" and then "c\n" are stamped before "ab" only.
void RingBufferLogger::Write(const char* aText)
{
    AutoMutex _(*iLock);
    const uint32_t bytes = static_cast<uint32_t>(strlen(aText));
    if (iTimestamps && iLineStart) {
        OsContext* ctx = (gEnv == nullptr ? nullptr : gEnv->OsCtx());
        const uint32_t now = (ctx == nullptr ? 0 : Time::Now(ctx));
        char stamp[16];
        const int length = snprintf(stamp, sizeof(stamp), "%010lu: ", static_cast<unsigned long>(now));
        Pass(stamp, Truncated(length, sizeof(stamp)));
    }
    Pass(aText, bytes);
    if (bytes > 0) {
        iLineStart = (aText[bytes - 1] == '\n');
    }
}

// The ring takes aBytes characters without the terminator, while the downstream output gets just
// the pointer, so aText must be terminated at aBytes.
void RingBufferLogger::Pass(const char* aText, uint32_t aBytes)
{
    iRing->Write(Brn(aText, aBytes));
    if (iDownstream) {
        iDownstream(aText);
    }
}

} // namespace Quintara

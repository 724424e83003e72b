#ifndef HEADER_QUINTARA_PRINTER
#define HEADER_QUINTARA_PRINTER

#include <Quintara/Export.h>
#include <Quintara/Functor.h>

#include <stdarg.h>
#include <stdint.h>

namespace Quintara {

class Brx;
class IWriter;
class Mutex;
class LogCapture;
class WriterRingBuffer;

// The process-wide log. Every text is NUL-terminated and handed to one output
// functor (the console by default). Before the library context exists, and after
// it is gone, printing goes straight to the console.
class Log
{
public:
    static constexpr uint32_t kMaxPrintBytes = 1024;   // formatted texts keep at most 1023 characters
    static constexpr uint32_t kCaptureChunkBytes = 1024;
    static constexpr uint32_t kHexBlockBytes = 128;

    // Return the length of the text handed to the output.
    static uint32_t Print(const char* aFormat, ...) KELVO_PRINTF_FORMAT(1, 2);
    static uint32_t PrintVA(const char* aFormat, va_list aArgs) KELVO_PRINTF_FORMAT(1, 0);
    // Unformatted, in slices of at most kMaxPrintBytes; returns the byte count.
    static uint32_t Print(const Brx& aMessage);
    static void PrintHex(const Brx& aBytes);
    static FunctorMsg SwapOutput(FunctorMsg aOutput);
    // Capture keeps the newest aBytes / kCaptureChunkBytes chunks (at least one).
    static void CaptureStart(uint32_t aBytes);
    static void CaptureStop();
    // Hands captured text, oldest first, to the output that was in force when
    // capture started, then frees it.
    static void CaptureFlush();

    explicit Log(const FunctorMsg& aOutput);
    ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
private:
    static Log* Current();
    static uint32_t PrintConsoleVA(const char* aFormat, va_list aArgs) KELVO_PRINTF_FORMAT(1, 0);
    uint32_t DoPrintVA(const char* aFormat, va_list aArgs) KELVO_PRINTF_FORMAT(2, 0);
    uint32_t DoPrint(const Brx& aMessage);
    void DoPrintHex(const Brx& aBytes);
    FunctorMsg DoSwapOutput(const FunctorMsg& aOutput);
    void DoCaptureStart(uint32_t aBytes);
    void DoCaptureStop();
    void DoCaptureFlush();
    void FlushLocked();
    void Output(const char* aText);
    void CaptureAppend(const char* aText);
private:
    FunctorMsg iOutput;
    Mutex* iLockFormat; // "MLG1"
    Mutex* iLockOutput; // "MLG2"
    LogCapture* iCapture;
    char iBuffer[kMaxPrintBytes];
};

// A tee over the log: every text also goes into a ring buffer of the newest bytes,
// optionally with a millisecond time stamp at the start of each line.
class RingBufferLogger
{
public:
    explicit RingBufferLogger(uint32_t aBytes);
    ~RingBufferLogger();
    RingBufferLogger(const RingBufferLogger&) = delete;
    RingBufferLogger& operator=(const RingBufferLogger&) = delete;
    void SetTimestamps(bool aEnable);
    // Oldest byte first.
    void Read(IWriter& aWriter);
private:
    void Write(const char* aText);
    void Pass(const char* aText, uint32_t aBytes);
private:
    Mutex* iLock;
    WriterRingBuffer* iRing;
    FunctorMsg iDownstream;
    bool iTimestamps;
    bool iLineStart;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_PRINTER

#ifndef HEADER_QUINTARA_EXCEPTION
#define HEADER_QUINTARA_EXCEPTION

#include <Quintara/Export.h>
#include <Os/Os.h>

#include <stdint.h>
#include <exception>

// Source path of the translation unit, below the product folder and without
// extension ("Quintara/Buffer"); the build defines it for every source file.
#ifndef KELVO_FILE
# define KELVO_FILE "Unknown File"
#endif

namespace Quintara {

class KELVO_EXPORT Exception
{
public:
    Exception(const Exception& other);
    Exception& operator=(const Exception& other);
    ~Exception();
    const char* Message() const { return iMessage; }
    THandle StackTrace() const { return iStackTrace; }
    const char* File() const { return iFile; }
    uint32_t Line() const { return iLine; }
    void LogStackTrace() const;
protected:
    Exception(const char* aMessage, const char* aFile, uint32_t aLine);
    explicit Exception(const char* aMessage);
private:
    const char* iMessage;
    THandle iStackTrace;
    const char* iFile;
    uint32_t iLine;
};

#define EXCEPTION(aName)                                                  \
    class KELVO_EXPORT aName : public ::Quintara::Exception               \
    {                                                                     \
    public:                                                               \
        aName(const char* aMessage, const char* aFile, uint32_t aLine)    \
            : ::Quintara::Exception(aMessage, aFile, aLine) {}            \
    }

EXCEPTION(AsciiError);
EXCEPTION(AssertionFailed);
EXCEPTION(BufferFull);
EXCEPTION(BufferOverflow);
EXCEPTION(DvSubscriptionError);
EXCEPTION(FifoReadError);
EXCEPTION(FileOpenError);
EXCEPTION(FileReadError);
EXCEPTION(FileSeekError);
EXCEPTION(FileWriteError);
EXCEPTION(MakeDirFailed);
EXCEPTION(UnlinkFailed);
EXCEPTION(HttpError);
EXCEPTION(InvalidClientId);
EXCEPTION(InvalidSid);
EXCEPTION(InvocationError);
EXCEPTION(LpecParseError);
EXCEPTION(MsearchResponseLimit);
EXCEPTION(NetworkAddressInUse);
EXCEPTION(NetworkError);
EXCEPTION(NetworkTimeout);
EXCEPTION(ParameterValidationError);
EXCEPTION(PropertyError);
EXCEPTION(SubscriptionErrorUnrecoverable);
EXCEPTION(ProxyNotSubscribed);
EXCEPTION(QueueEmpty);
EXCEPTION(ReaderError);
EXCEPTION(ShellCommandAlreadyRegistered);
EXCEPTION(TerminalClosed);
EXCEPTION(ThreadKill);
EXCEPTION(Timeout);
EXCEPTION(UriError);
EXCEPTION(WebSocketError);
EXCEPTION(WriterError);
EXCEPTION(XmlError);
EXCEPTION(XmlFetchError);

// Out of line, so that a throw site costs one call.
template <class E>
[[noreturn]] __attribute__((noinline, cold)) void ThrowException(const char* aName, const char* aFile, uint32_t aLine)
{
    throw E(aName, aFile, aLine);
}

KELVO_EXPORT void SetAssertThrows(bool aThrows);
[[noreturn]] KELVO_EXPORT void CallAssertHandler(const char* aFile, uint32_t aLine);
[[noreturn]] KELVO_EXPORT void CallAssertHandlerVA(const char* aFile, uint32_t aLine, const char* aFormat, ...)
    KELVO_PRINTF_FORMAT(3, 4);

// Reports of exceptions that escape a library thread or a C entry point (library-internal).
void UnhandledExceptionHandler(Exception& aException);
void UnhandledExceptionHandler(std::exception& aException);
void UnhandledExceptionHandler(const char* aMessage, const char* aFile, uint32_t aLine);
// The exception being handled, reported by its kind as above. Call only inside a catch clause.
void ReportCurrentException();

// Only a test installs one; the library never calls the setter.
class IUnhandledExceptionHook
{
public:
    virtual void Report(Exception& aException) = 0;
    virtual void Report(std::exception& aException) = 0;
    virtual void Report(const char* aMessage, const char* aFile, uint32_t aLine) = 0;
    virtual void ReportAssertion(const char* aFile, uint32_t aLine) = 0;
    virtual void ReportText(const char* aText) = 0;
    virtual ~IUnhandledExceptionHook() {}
};
void SetUnhandledExceptionHook(IUnhandledExceptionHook* aHook);

// Does nothing on Linux: no signal handlers, the library may run inside a Java VM.
void InstallSignalHandlers();

} // namespace Quintara

#define THROW(aClass) ::Quintara::ThrowException<aClass>(#aClass, KELVO_FILE, __LINE__)
#define ASSERTS() ::Quintara::CallAssertHandler(KELVO_FILE, __LINE__)
#define ASSERT(aExpr)                                                     \
    do {                                                                  \
        if (__builtin_expect(!(aExpr), 0)) {                              \
            ::Quintara::CallAssertHandler(KELVO_FILE, __LINE__);          \
        }                                                                 \
    } while (0)
// ASSERT_VA(expr, format, ...): the format travels in the variable part, so
// that a format without arguments needs no trailing comma.
#define ASSERT_VA(aExpr, ...)                                             \
    do {                                                                  \
        if (__builtin_expect(!(aExpr), 0)) {                              \
            ::Quintara::CallAssertHandlerVA(KELVO_FILE, __LINE__, __VA_ARGS__); \
        }                                                                 \
    } while (0)
// For inline code in headers, whose sites carry the header's own path.
#define THROW_AT(aClass, aFile) ::Quintara::ThrowException<aClass>(#aClass, aFile, __LINE__)
#define ASSERT_AT(aExpr, aFile)                                           \
    do {                                                                  \
        if (__builtin_expect(!(aExpr), 0)) {                              \
            ::Quintara::CallAssertHandler(aFile, __LINE__);               \
        }                                                                 \
    } while (0)

#endif // HEADER_QUINTARA_EXCEPTION

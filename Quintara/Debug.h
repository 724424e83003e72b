#ifndef HEADER_QUINTARA_DEBUG
#define HEADER_QUINTARA_DEBUG

#include <Quintara/Export.h>
#include <Quintara/Printer.h>

#include <stdint.h>

namespace Quintara {

// Process-wide diagnostic settings: a mask with one bit per component and a
// severity threshold. A line of component bit B and severity S is printed when
// (mask & B) != 0 and threshold >= S. Safe to read and change from any thread.
class Debug
{
public:
    static constexpr uint64_t kNone          = 0;
    static constexpr uint64_t kThread        = 1ULL << 0;
    static constexpr uint64_t kNetwork       = 1ULL << 1;
    static constexpr uint64_t kTimer         = 1ULL << 2;
    static constexpr uint64_t kSsdpMulticast = 1ULL << 3;
    static constexpr uint64_t kSsdpUnicast   = 1ULL << 4;
    static constexpr uint64_t kHttp          = 1ULL << 5;
    static constexpr uint64_t kDevice        = 1ULL << 6;
    static constexpr uint64_t kXmlFetch      = 1ULL << 7;
    static constexpr uint64_t kService       = 1ULL << 8;
    static constexpr uint64_t kEvent         = 1ULL << 9;
    static constexpr uint64_t kSsdpNotifier  = 1ULL << 10;
    static constexpr uint64_t kDvInvocation  = 1ULL << 11;
    static constexpr uint64_t kDvEvent       = 1ULL << 12;
    static constexpr uint64_t kDvWebSocket   = 1ULL << 13;
    static constexpr uint64_t kLpecClient    = 1ULL << 14;
    static constexpr uint64_t kBonjour       = 1ULL << 15;
    static constexpr uint64_t kDvDevice      = 1ULL << 16;
    static constexpr uint64_t kApplication0  = 1ULL << 17; // kApplication(n), n = 0..44, up to bit 61
    static constexpr uint32_t kApplicationCount = 45;
    static constexpr uint64_t kCpDeviceDv    = 1ULL << 62;
    static constexpr uint64_t kAdapterChange = 1ULL << 63;
    static constexpr uint64_t kAll           = ~0ULL;

    static constexpr uint32_t kSeverityCritical = 1;
    static constexpr uint32_t kSeverityError    = 2;
    static constexpr uint32_t kSeverityWarning  = 3;
    static constexpr uint32_t kSeverityInfo     = 4;
    static constexpr uint32_t kSeverityDebug    = 5;
    static constexpr uint32_t kSeverityTrace    = 6;

    static constexpr uint64_t kLevelInitial    = kNone;
    static constexpr uint32_t kSeverityInitial = kSeverityError;

    static constexpr uint64_t kApplication(uint32_t aIndex) { return kApplication0 << aIndex; }

    static uint64_t Level();
    static void SetLevel(uint64_t aLevel);
    static void AddLevel(uint64_t aLevel);
    static void RemoveLevel(uint64_t aLevel);
    static uint32_t Severity();
    static void SetSeverity(uint32_t aSeverity);
    // Any of the bits enabled, whatever the severity.
    static bool TestLevel(uint64_t aLevel);
    // The print rule for a line of (bits, severity).
    static bool Enabled(uint64_t aLevel, uint32_t aSeverity);
};

// Traces entry and exit of a scope: ">name" and "<name", when any of the bits is enabled.
class LogScope
{
public:
    LogScope(uint64_t aLevel, const char* aName);
    ~LogScope();
    LogScope(const LogScope&) = delete;
    LogScope& operator=(const LogScope&) = delete;
private:
    uint64_t iLevel;
    const char* iName;
};

} // namespace Quintara

// LOG(Debug::kThread, Debug::kSeverityInfo, "Thread %s\n", name): prints through
// the log when the print rule allows it; the arguments are not evaluated otherwise.
// The format must be a string literal.
#define LOG(aLevel, aSeverity, aFormat, ...)                                          \
    do {                                                                              \
        if (::Quintara::Debug::Enabled((aLevel), (aSeverity))) {                      \
            ::Quintara::Log::Print("" aFormat, ##__VA_ARGS__);                        \
        }                                                                             \
    } while (0)

#endif // HEADER_QUINTARA_DEBUG

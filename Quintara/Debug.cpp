#include <Quintara/Debug.h>
#include <Quintara/Printer.h>

#include <atomic>

namespace Quintara {

// Relaxed: each setting is a value of its own, read at every call site; a change
// need only be seen by later calls.
static std::atomic<uint64_t> sLevel{Debug::kLevelInitial};
static std::atomic<uint32_t> sSeverity{Debug::kSeverityInitial};

uint64_t Debug::Level()
{
    return sLevel.load(std::memory_order_relaxed);
}

void Debug::SetLevel(uint64_t aLevel)
{
    sLevel.store(aLevel, std::memory_order_relaxed);
}

void Debug::AddLevel(uint64_t aLevel)
{
    sLevel.fetch_or(aLevel, std::memory_order_relaxed);
}

void Debug::RemoveLevel(uint64_t aLevel)
{
    sLevel.fetch_and(~aLevel, std::memory_order_relaxed);
}

uint32_t Debug::Severity()
{
    return sSeverity.load(std::memory_order_relaxed);
}

void Debug::SetSeverity(uint32_t aSeverity)
{
    sSeverity.store(aSeverity, std::memory_order_relaxed);
}

bool Debug::TestLevel(uint64_t aLevel)
{
    return (Level() & aLevel) != 0;
}

bool Debug::Enabled(uint64_t aLevel, uint32_t aSeverity)
{
    return TestLevel(aLevel) && Severity() >= aSeverity;
}

LogScope::LogScope(uint64_t aLevel, const char* aName)
    : iLevel(aLevel)
    , iName(aName)
{
    if (Debug::TestLevel(iLevel)) {
        Log::Print(">%s\n", iName);
    }
}

LogScope::~LogScope()
{
    if (Debug::TestLevel(iLevel)) {
        Log::Print("<%s\n", iName);
    }
}

} // namespace Quintara

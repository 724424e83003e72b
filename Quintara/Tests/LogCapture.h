#ifndef HEADER_QUINTARA_TESTS_LOGCAPTURE
#define HEADER_QUINTARA_TESTS_LOGCAPTURE

// Test support for the socket tests: one minimal Env for the whole program whose log
// text a test can take.

#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>

namespace Quintara {
namespace Test {

inline std::mutex gLogLock;
inline std::string gLogText;

inline void LogToString(const char* aText)
{
    std::lock_guard<std::mutex> _(gLogLock);
    gLogText += aText;
}

inline std::string TakeLog()
{
    std::lock_guard<std::mutex> _(gLogLock);
    std::string text;
    text.swap(gLogText);
    return text;
}

inline Env* gTestEnv = nullptr;

// Register once per program with ::testing::AddGlobalTestEnvironment. Assertions
// throw, so that a test can expect one.
class LogCaptureEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        SetAssertThrows(true);
        gTestEnv = Env::CreateMinimal(MakeFunctorMsg(&LogToString));
    }
    void TearDown() override
    {
        delete gTestEnv;
        gTestEnv = nullptr;
    }
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_LOGCAPTURE

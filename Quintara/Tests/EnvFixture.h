/*
 * Gives tests a library context and a way to inspect what the library reports. The fixture creates
 * a silent Env before each test and destroys it afterwards. For tests that check reports, a
 * Recorder collects them under one lock and hands out copies, and two helper functions connect its
 * methods to a full or a minimal Env through functors.
 */
#ifndef HEADER_QUINTARA_TESTS_ENVFIXTURE
#define HEADER_QUINTARA_TESTS_ENVFIXTURE

// Test support: a minimal Env per test, silent or with what the library reports recorded.

#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Kelvo.h>

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

inline void DiscardLog(const char* /*aText*/) {}

class MinimalEnvTest : public ::testing::Test
{
protected:
    void SetUp() override { iEnv = Env::CreateMinimal(MakeFunctorMsg(&DiscardLog)); }
    void TearDown() override
    {
        delete iEnv;
        // gEnv is cleared as well, so that it does not point to the deleted Env when the next test
        // starts.
        gEnv = nullptr;
    }
protected:
    Env* iEnv = nullptr;
};

// What the library under test reports: log output, fatal errors, thread exits and,
// once installed with SetUnhandledExceptionHook, unhandled exceptions and assertions.
class Recorder : public IUnhandledExceptionHook
{
public:
    void LogOutput(const char* aText)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iLog.push_back(aText);
    }
    void Fatal(const char* aText)
    {
        {
            std::lock_guard<std::mutex> lock(iLock);
            iFatal.push_back(aText);
        }
        // Called after the inner block has released iLock, so the callback may itself call
        // FatalReports() or Log(). Under the lock that would deadlock, as std::mutex is not
        // recursive.
        if (iOnFatal) {
            iOnFatal();
        }
    }
    void ThreadExit() { iThreadExits++; }
    void Report(Exception& aException) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        // The three Report overloads fill one list with different text: message and file here,
        // what() for standard exceptions, and the message alone for the last.
        iReports.push_back(std::string(aException.Message()) + " " + aException.File());
    }
    void Report(std::exception& aException) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iReports.push_back(aException.what());
    }
    void Report(const char* aMessage, const char* /*aFile*/, uint32_t /*aLine*/) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iReports.push_back(aMessage);
    }
    void ReportAssertion(const char* aFile, uint32_t /*aLine*/) override
    {
        std::lock_guard<std::mutex> lock(iLock);
        iAssertions.push_back(aFile);
    }
    void ReportText(const char* /*aText*/) override {}

    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iLog;
    }
    std::string LogText()
    {
        std::string text;
        // Log() takes the lock and returns a copy, so iLock must not be held here. The pieces are
        // joined without separators, so text logged over several calls can be searched as a whole.
        for (const std::string& piece : Log()) {
            text += piece;
        }
        return text;
    }
    std::vector<std::string> FatalReports()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iFatal;
    }
    std::vector<std::string> Reports()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iReports;
    }
    std::vector<std::string> Assertions()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iAssertions;
    }
    uint32_t CountPrefix(const std::string& aPrefix)
    {
        uint32_t count = 0;
        for (const std::string& line : Log()) {
            // Each entry is one LogOutput call, not necessarily one line, and the prefix must
            // match at its start. An entry shorter than the prefix does not match, and an empty
            // prefix counts every entry.
            if (line.compare(0, aPrefix.size(), aPrefix) == 0) {
                count++;
            }
        }
        return count;
    }
    bool Logged(const std::string& aPrefix) { return CountPrefix(aPrefix) > 0; }
    std::atomic<uint32_t> iThreadExits{0};
    // Read without the lock, so set it before anything can report a fatal error. It may stay
    // empty.
    std::function<void()> iOnFatal; // runs after each fatal error is recorded
private:
    std::mutex iLock;
    std::vector<std::string> iLog;
    std::vector<std::string> iFatal;
    std::vector<std::string> iReports;
    std::vector<std::string> iAssertions;
};

// Params for a full Env on loopback alone, reporting to aRecorder.
inline Net::InitParams* LoopbackParams(Recorder& aRecorder)
{
    Net::InitParams* params = Net::InitParams::Create();
    params->SetLogOutput(MakeFunctorMsg(aRecorder, &Recorder::LogOutput));
    params->SetFatalErrorHandler(MakeFunctorMsg(aRecorder, &Recorder::Fatal));
    params->SetDnsProbeHost("localhost");
    params->SetUseLoopbackNetworkAdapter();
    return params;
}

// A minimal Env whose log output, fatal errors and thread exits go to aRecorder.
inline Env* CreateRecordingEnv(Recorder& aRecorder)
{
    // The log functor goes in at creation, while the fatal error and thread exit handlers follow
    // through the params, so they are in place only once SetInitParams has run. The caller
    // receives the Env as a raw pointer and has to delete it.
    Env* env = Env::CreateMinimal(MakeFunctorMsg(aRecorder, &Recorder::LogOutput));
    Net::InitParams* params = Net::InitParams::Create();
    params->SetFatalErrorHandler(MakeFunctorMsg(aRecorder, &Recorder::Fatal));
    params->SetThreadExitHandler(MakeFunctor(aRecorder, &Recorder::ThreadExit));
    env->SetInitParams(params);
    return env;
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_ENVFIXTURE

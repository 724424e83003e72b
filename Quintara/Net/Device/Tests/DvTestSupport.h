#ifndef HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTSUPPORT
#define HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTSUPPORT

// Test support for the device stack: a full library on the loopback adapter with the
// device stack started, and a resource writer that records what it is given.

#include <Quintara/Env.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

// Records one resource (or several, appended). Thread-safe.
class RecordingResourceWriter : public Net::IResourceWriter
{
public:
    void WriteResourceBegin(uint32_t aTotalBytes, const char* aMimeType) override;
    void WriteResource(const uint8_t* aData, uint32_t aBytes) override;
    void WriteResourceEnd() override;

    uint32_t BeginCount();
    uint32_t EndCount();
    uint32_t TotalBytes();
    std::string MimeType();  // empty when none was given
    std::string Body();
    // True when nothing at all was written.
    bool Untouched();
    // Blocks until WriteResourceEnd has been called aCount times or aTimeoutMs passed.
    bool WaitForEnd(uint32_t aCount, uint32_t aTimeoutMs);
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    uint32_t iBegins = 0;
    uint32_t iEnds = 0;
    uint32_t iTotalBytes = 0;
    std::string iMimeType;
    std::string iBody;
};

// A full library on loopback with the device stack started (assertions throw). A
// derived fixture may adjust the params before the start in ConfigureParams.
class DvStackTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    virtual void ConfigureParams(Net::InitParams& /*aParams*/) {}
    Net::DvStack& Stack() { return *iDvStack; }
    Env& GetEnv() { return *iEnv; }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    Net::DvStack* iDvStack = nullptr;
};

// Starts a library on loopback with the device stack; null with a failed start
// (the library is then closed again). Assertions throw from then on.
Net::DvStack* StartLoopbackDvStack(Recorder& aRecorder, Env*& aEnv,
                                   void (*aConfigure)(Net::InitParams&, void*) = nullptr, void* aPtr = nullptr);
void CloseLibrary();

// A handler that reads b (bool), i (int), u (uint), s (string) and x (binary) and
// writes them back under the same names.
void EchoEveryType(Net::IDviInvocation& aInvocation);

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTSUPPORT

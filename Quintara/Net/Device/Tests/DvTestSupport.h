#ifndef HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTSUPPORT
#define HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTSUPPORT

// Test support for the device stack: a full library on the loopback adapter with the
// device stack started (and, if wanted, a UPnP server of the test's own), a resource
// writer that records what it is given, and the handlers and actions tests share.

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
namespace Net {
class Action;
class DviServerUpnp;
class DviService;
} // namespace Net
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

// The device stack with a UPnP server of the test's own on loopback, as the stand-alone
// servers are (port 0). Devices and service references handed over go at tear-down, the
// devices first, in the order given, then the references, then the server.
class DvServerTest : public DvStackTest
{
protected:
    void TearDown() override;
    // After SetUp; false where the server has no port on loopback.
    bool StartServer(uint32_t aRequestDeadlineMs, uint32_t aResponseDeadlineMs = 10000);
    void Keep(Net::DviDevice* aDevice) { iDvDevices.push_back(aDevice); }
    void Keep(Net::DviService* aService) { iDvServices.push_back(aService); }
protected:
    uint32_t iLoopback = 0;
    uint32_t iPort = 0;
    Net::DviServerUpnp* iServer = nullptr;
private:
    std::vector<Net::DviDevice*> iDvDevices;
    std::vector<Net::DviService*> iDvServices;
};

// Starts a library on loopback with the device stack; null with a failed start
// (the library is then closed again). Assertions throw from then on.
Net::DvStack* StartLoopbackDvStack(Recorder& aRecorder, Env*& aEnv,
                                   void (*aConfigure)(Net::InitParams&, void*) = nullptr, void* aPtr = nullptr);
void CloseLibrary();

// A handler that reads b (bool), i (int), u (uint), s (string) and x (binary) and
// writes them back under the same names.
void EchoEveryType(Net::IDviInvocation& aInvocation);
// The parameters of the action EchoEveryType serves, on either side: b, i, u, s and x
// as inputs and again as outputs.
void AddEveryTypeParameters(Net::Action& aAction);

// A handler that reads code (uint) and desc (string) and reports them as its error.
void ReportErrorOfInputs(Net::IDviInvocation& aInvocation);

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTSUPPORT

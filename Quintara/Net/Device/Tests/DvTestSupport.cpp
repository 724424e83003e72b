#include <Quintara/Net/Device/Tests/DvTestSupport.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/Ipv4.h>

#include <chrono>
#include <functional>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

// RecordingResourceWriter

void RecordingResourceWriter::WriteResourceBegin(uint32_t aTotalBytes, const char* aMimeType)
{
    std::lock_guard<std::mutex> _(iLock);
    iBegins++;
    iTotalBytes = aTotalBytes;
    iMimeType = (aMimeType == nullptr ? "" : aMimeType);
    iChanged.notify_all();
}

void RecordingResourceWriter::WriteResource(const uint8_t* aData, uint32_t aBytes)
{
    std::lock_guard<std::mutex> _(iLock);
    iBody.append(reinterpret_cast<const char*>(aData), aBytes);
    iChanged.notify_all();
}

void RecordingResourceWriter::WriteResourceEnd()
{
    std::lock_guard<std::mutex> _(iLock);
    iEnds++;
    iChanged.notify_all();
}

uint32_t RecordingResourceWriter::BeginCount()
{
    std::lock_guard<std::mutex> _(iLock);
    return iBegins;
}

uint32_t RecordingResourceWriter::EndCount()
{
    std::lock_guard<std::mutex> _(iLock);
    return iEnds;
}

uint32_t RecordingResourceWriter::TotalBytes()
{
    std::lock_guard<std::mutex> _(iLock);
    return iTotalBytes;
}

std::string RecordingResourceWriter::MimeType()
{
    std::lock_guard<std::mutex> _(iLock);
    return iMimeType;
}

std::string RecordingResourceWriter::Body()
{
    std::lock_guard<std::mutex> _(iLock);
    return iBody;
}

bool RecordingResourceWriter::Untouched()
{
    std::lock_guard<std::mutex> _(iLock);
    return iBegins == 0 && iEnds == 0 && iBody.empty();
}

bool RecordingResourceWriter::WaitForEnd(uint32_t aCount, uint32_t aTimeoutMs)
{
    std::unique_lock<std::mutex> lock(iLock);
    return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return iEnds >= aCount; });
}

// Library start and close

Net::DvStack* Quintara::Test::StartLoopbackDvStack(Recorder& aRecorder, Env*& aEnv,
                                                   void (*aConfigure)(Net::InitParams&, void*), void* aPtr)
{
    SetAssertThrows(true);
    Net::InitParams* params = LoopbackParams(aRecorder);
    if (aConfigure != nullptr) {
        aConfigure(*params, aPtr);
    }
    aEnv = &Library::Initialise(params);
    try {
        Library::StartDv();
    }
    catch (...) {
        CloseLibrary();
        aEnv = nullptr;
        return nullptr;
    }
    return aEnv->DvStack();
}

void Quintara::Test::CloseLibrary()
{
    Library::Close();
}

// DvStackTest

static void ConfigureFixture(Net::InitParams& aParams, void* aPtr)
{
    static_cast<std::function<void(Net::InitParams&)>*>(aPtr)->operator()(aParams);
}

void DvStackTest::SetUp()
{
    std::function<void(Net::InitParams&)> configure = [this](Net::InitParams& aParams) { ConfigureParams(aParams); };
    iDvStack = StartLoopbackDvStack(iRecorder, iEnv, &ConfigureFixture, &configure);
    ASSERT_NE(iDvStack, nullptr) << "device stack did not start";
}

void DvStackTest::TearDown()
{
    if (iEnv != nullptr) {
        CloseLibrary();
        iEnv = nullptr;
        iDvStack = nullptr;
    }
}

// DvServerTest

bool DvServerTest::StartServer(uint32_t aRequestDeadlineMs, uint32_t aResponseDeadlineMs)
{
    iLoopback = Addr(127, 0, 0, 1);
    iServer = new DviServerUpnp(Stack(), 0);
    iServer->SetDeadlines(aRequestDeadlineMs, aResponseDeadlineMs);
    iPort = iServer->Port(iLoopback);
    return iPort != 0;
}

void DvServerTest::TearDown()
{
    for (DviDevice* device : iDvDevices) {
        device->Destroy();
    }
    iDvDevices.clear();
    for (DviService* service : iDvServices) {
        service->RemoveRef();
    }
    iDvServices.clear();
    delete iServer;
    iServer = nullptr;
    DvStackTest::TearDown();
}

void Quintara::Test::EchoEveryType(Net::IDviInvocation& aInvocation)
{
    aInvocation.ReadStart();
    const bool b = aInvocation.ReadBool("b");
    const int32_t i = aInvocation.ReadInt("i");
    const uint32_t u = aInvocation.ReadUint("u");
    Brhz s;
    aInvocation.ReadString("s", s);
    Brh x;
    aInvocation.ReadBinary("x", x);
    aInvocation.ReadEnd();
    aInvocation.WriteStart();
    aInvocation.WriteBool("b", b);
    aInvocation.WriteInt("i", i);
    aInvocation.WriteUint("u", u);
    aInvocation.WriteStringStart("s");
    aInvocation.WriteString(s);
    aInvocation.WriteStringEnd("s");
    aInvocation.WriteBinaryStart("x");
    aInvocation.WriteBinary(x);
    aInvocation.WriteBinaryEnd("x");
    aInvocation.WriteEnd();
}

void Quintara::Test::AddEveryTypeParameters(Net::Action& aAction)
{
    aAction.AddInputParameter(new ParameterBool("b"));
    aAction.AddInputParameter(new ParameterInt("i", INT32_MIN, INT32_MAX, 1));
    aAction.AddInputParameter(new ParameterUint("u", 0, UINT32_MAX, 1));
    aAction.AddInputParameter(new ParameterString("s"));
    aAction.AddInputParameter(new ParameterBinary("x"));
    aAction.AddOutputParameter(new ParameterBool("b"));
    aAction.AddOutputParameter(new ParameterInt("i", INT32_MIN, INT32_MAX, 1));
    aAction.AddOutputParameter(new ParameterUint("u", 0, UINT32_MAX, 1));
    aAction.AddOutputParameter(new ParameterString("s"));
    aAction.AddOutputParameter(new ParameterBinary("x"));
}

void Quintara::Test::ReportErrorOfInputs(Net::IDviInvocation& aInvocation)
{
    aInvocation.ReadStart();
    const uint32_t code = aInvocation.ReadUint("code");
    Brhz description;
    aInvocation.ReadString("desc", description);
    aInvocation.ReadEnd();
    aInvocation.ReportError(code, description);
}

// The bench service hosted by kelvo on loopback (scripts/bench-device). Not a unit test.
//
//   DeviceBenchHost SECONDS [SESSIONS]
//
// Set(Value) stores Value in the evented Counter and returns it as Result. Prints
// "url http://127.0.0.1:PORT/UDN/Upnp/device.xml" once serving, then serves for SECONDS.

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

const char* const kUdn = "kelvo-bench-device";

void Quiet(const char* /*aText*/) {}

class BenchProvider : public DvProvider
{
public:
    explicit BenchProvider(DviDevice& aDevice) : DvProvider(aDevice, "kelvo.org", "Bench", 1)
    {
        iCounter = new PropertyUint(new ParameterUint("Counter", 0, UINT32_MAX, 1));
        iService->AddProperty(iCounter);
        SetPropertyUint(*iCounter, 0);
        Action* set = new Action("Set");
        set->AddInputParameter(new ParameterInt("Value", INT32_MIN, INT32_MAX, 1));
        set->AddOutputParameter(new ParameterInt("Result", INT32_MIN, INT32_MAX, 1));
        iService->AddAction(set, MakeFunctorDviInvocation(*this, &BenchProvider::Set));
    }
private:
    void Set(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        const int32_t value = aInvocation.ReadInt("Value");
        aInvocation.ReadEnd();
        SetPropertyUint(*iCounter, (uint32_t)value);
        aInvocation.WriteStart();
        aInvocation.WriteInt("Result", value);
        aInvocation.WriteEnd();
    }
private:
    PropertyUint* iCounter;
};

} // namespace

int main(int aArgc, char** aArgv)
{
    if (aArgc < 2) {
        fprintf(stderr, "usage: %s SECONDS [SESSIONS]\n", aArgv[0]);
        return 2;
    }
    const uint32_t seconds = (uint32_t)atoi(aArgv[1]);
    InitParams* params = InitParams::Create();
    params->SetUseLoopbackNetworkAdapter();
    params->SetDnsProbeHost("localhost");
    params->SetLogOutput(MakeFunctorMsg(&Quiet));
    if (aArgc > 2) {
        params->SetDvNumServerThreads((uint32_t)atoi(aArgv[2]));
    }
    Env& env = Library::Initialise(params);
    Library::StartDv();
    DvStack& stack = *env.DvStack();
    DviDeviceStandard* device = new DviDeviceStandard(stack, Brn(kUdn));
    device->SetAttribute("Upnp.Domain", "kelvo.org");
    device->SetAttribute("Upnp.Type", "BenchDevice");
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", "Bench kelvo");
    device->SetAttribute("Upnp.Manufacturer", "kelvo");
    device->SetAttribute("Upnp.ModelName", "bench");
    BenchProvider* provider = new BenchProvider(*device);
    device->SetEnabled();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, loopback, sizeof(address));
    printf("url http://127.0.0.1:%u/%s/Upnp/device.xml\n", stack.ServerUpnp().Port(address), kUdn);
    fflush(stdout);
    for (uint32_t i = 0; i < seconds * 10; i++) {
        Thread::Sleep(100);
    }
    delete provider;
    device->Destroy();
    Library::Close();
    return 0;
}

// The bench service hosted by kelvo on loopback (scripts/bench-device). Not a unit test.
//
//   DeviceBenchHost SECONDS [SESSIONS]
//
// Set(Value) stores Value in the evented Counter and returns it as Result. Prints
// "url http://127.0.0.1:PORT/UDN/Upnp/device.xml" once serving, then serves for SECONDS.

#include "BenchHost.h"

#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DvProvider.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/FunctorDviInvocation.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

const char* const kUdn = "kelvo-bench-device";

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
    uint32_t seconds;
    DvStack* stack = Bench::StartHost(aArgc, aArgv, seconds);
    if (stack == nullptr) {
        return 2;
    }
    DviDeviceStandard* device = Bench::CreateDevice(*stack, kUdn, "kelvo.org", "BenchDevice", "Bench kelvo");
    BenchProvider* provider = new BenchProvider(*device);
    device->SetEnabled();
    Bench::Serve(*stack, kUdn, seconds);
    delete provider;
    device->Destroy();
    Library::Close();
    return 0;
}

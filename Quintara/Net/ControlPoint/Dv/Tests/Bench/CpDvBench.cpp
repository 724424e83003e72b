// The program of scripts/bench-inprocess: one action, Set(Value) -> Result, called on a
// device hosted in this same process, first in process (CpiDeviceDv) and then over
// loopback (SOAP to the device's own server), each call waited for before the next. Not a
// unit test.
//
//   CpDvBench SECONDS
//
// Prints one "name value" line per figure (serial mean and p99 in microseconds for each
// path, their ratio), the goal line, then "ok" or "failed: ...".

#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/Bench/BenchCaller.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/Peer/PeerDeviceUpnp.h>

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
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
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

const uint32_t kLoopback = 0x0100007f;       // 127.0.0.1 in network byte order
const uint32_t kLoopbackSubnet = 0x0000007f; // 127.0.0.0/8
const char* const kUdn = "kelvo-inprocess-bench";
// No dots: the test-only network device compares the domain as written.
const char* const kDomain = "kelvo-org";
// Only reported against: a mean above it prints "missed" but does not change the exit status.
const double kGoalUs = 20.0;

// Installed as the log output in main; it drops the text, so log lines do not mix with the
// figures.
void Quiet(const char* /*aText*/) {}

class BenchProvider : public DvProvider
{
public:
    // Declares Set with the names, types and ranges that Run declares again for the calling side.
    // Change the two together, or the calls no longer fit the service.
    explicit BenchProvider(DviDevice& aDevice) : DvProvider(aDevice, kDomain, "Bench", 1)
    {
        Action* set = new Action("Set");
        set->AddInputParameter(new ParameterInt("Value", INT32_MIN, INT32_MAX, 1));
        set->AddOutputParameter(new ParameterInt("Result", INT32_MIN, INT32_MAX, 1));
        iService->AddAction(set, MakeFunctorDviInvocation(*this, &BenchProvider::Set));
    }
private:
    // Echoes the input, so the time measured is that of the call path and not of work done here.
    // Reading is closed with ReadEnd before the first write.
    void Set(IDviInvocation& aInvocation)
    {
        aInvocation.ReadStart();
        const int32_t value = aInvocation.ReadInt("Value");
        aInvocation.ReadEnd();
        aInvocation.WriteStart();
        aInvocation.WriteInt("Result", value);
        aInvocation.WriteEnd();
    }
};

// Serial calls for aSeconds; the mean in aMeanUs.
std::string Serial(const char* aName, CpiService& aService, const Action& aAction, uint32_t aSeconds,
                   double& aMeanUs)
{
    CpBench::Caller caller(aService, aAction, "CDBD");
    return CpBench::Serial(aName, caller, aSeconds, aMeanUs);
}

// Measures the two paths one after the other and returns an empty string, or the text of the first
// failure. A failure in process ends the run before the loopback device is made.
std::string Run(CpStack& aCpStack, DvStack& aDvStack, DviDevice& aDevice, uint32_t aSeconds)
{
    Action set("Set");
    set.AddInputParameter(new ParameterInt("Value", INT32_MIN, INT32_MAX, 1));
    set.AddOutputParameter(new ParameterInt("Result", INT32_MIN, INT32_MAX, 1));

    double inProcessUs = 0;
    double networkUs = 0;
    std::string error;
    {
        CpiDeviceDv* device = new CpiDeviceDv(aCpStack, aDevice);
        CpiService* service = new CpiService(kDomain, "Bench", 1, device->Device());
        error = Serial("inprocess", *service, set, aSeconds, inProcessUs);
        // The service was built on this device, so it goes first. Both are released before error
        // is looked at, which keeps a failed measurement from leaving them behind when the library
        // closes.
        service->Destroy();
        device->Device().RemoveRef();
    }
    if (!error.empty()) {
        return error;
    }
    {
        // The port is asked of the running server, as nothing here fixes it; the description must
        // be fetched from that address before the network device can be set up.
        const uint32_t port = aDvStack.ServerUpnp().Port(kLoopback);
        const std::string location = "http://127.0.0.1:" + std::to_string(port) + "/" + kUdn + "/Upnp/device.xml";
        Bwh xml;
        if (!CpPeer::PeerDeviceUpnp::FetchDescription(aCpStack, Brn(location.c_str()), xml, error)) {
            return "description: " + error;
        }
        CpPeer::PeerDeviceUpnp* device = new CpPeer::PeerDeviceUpnp(aCpStack, Brn(kUdn), Brn(location.c_str()));
        try {
            device->SetDescription(xml);
        }
        catch (Exception& e) {
            // No service exists yet at this point, so the device reference is the one thing to
            // give back.
            device->Device().RemoveRef();
            return std::string("description: ") + e.Message();
        }
        CpiService* service = new CpiService(kDomain, "Bench", 1, device->Device());
        error = Serial("loopback", *service, set, aSeconds, networkUs);
        service->Destroy();
        device->Device().RemoveRef();
    }
    if (!error.empty()) {
        return error;
    }
    // Means of 10 us in process and 200 us over loopback print 20.0. A zero in-process mean prints
    // 0.0 instead of dividing by it.
    printf("loopback_over_inprocess %.1f\n", inProcessUs > 0 ? networkUs / inProcessUs : 0.0);
    printf("goal in-process mean <= %.0f us: %s (%.1f us)\n", kGoalUs, inProcessUs <= kGoalUs ? "met" : "missed",
           inProcessUs);
    return "";
}

} // namespace

// Exits with 0 after a full run, 1 when a path failed and 2 when the argument is missing.
int main(int aArgc, char** aArgv)
{
    if (aArgc < 2) {
        fprintf(stderr, "usage: %s SECONDS\n", aArgv[0]);
        return 2;
    }
    const uint32_t seconds = (uint32_t)atoi(aArgv[1]);
    InitParams* params = InitParams::Create();
    params->SetUseLoopbackNetworkAdapter();
    params->SetDnsProbeHost("localhost");
    params->SetLogOutput(MakeFunctorMsg(&Quiet));
    Env& env = Library::Initialise(params);
    Library::StartCombined(kLoopbackSubnet);
    DvStack& dvStack = *env.DvStack();
    DviDeviceStandard* device = new DviDeviceStandard(dvStack, Brn(kUdn));
    device->SetAttribute("Upnp.Domain", kDomain);
    device->SetAttribute("Upnp.Type", "BenchDevice");
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", "In-process bench");
    device->SetAttribute("Upnp.Manufacturer", "kelvo");
    device->SetAttribute("Upnp.ModelName", "bench");
    // The attributes and the provider are in place before SetEnabled, so the device is complete
    // once it can be reached.
    BenchProvider* provider = new BenchProvider(*device);
    device->SetEnabled();
    const std::string error = Run(*gCpStack, dvStack, *device, seconds);
    // The provider refers to the device and goes before it, and the library closes after both. The
    // error text is held in a std::string of its own and can still be printed afterwards.
    delete provider;
    device->Destroy();
    Library::Close();
    if (!error.empty()) {
        printf("failed: %s\n", error.c_str());
        return 1;
    }
    printf("ok\n");
    return 0;
}

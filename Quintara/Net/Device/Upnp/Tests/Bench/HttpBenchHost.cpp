// Hosts one device with the UPnP protocol on loopback, for HTTP load tests against the
// device server (scripts/bench-http). Not a unit test.
//
//   HttpBenchHost SECONDS [SESSIONS]
//
// Prints "url http://127.0.0.1:PORT/UDN/Upnp/device.xml" once serving, then serves for
// SECONDS.

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

const char* const kUdn = "kelvo-bench-device";

void Quiet(const char* /*aText*/) {}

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
    device->SetAttribute("Upnp.Domain", "schemas-upnp-org");
    device->SetAttribute("Upnp.Type", "MediaRenderer");
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", "Bench Renderer");
    device->SetAttribute("Upnp.Manufacturer", "kelvo");
    device->SetAttribute("Upnp.ModelName", "bench");
    device->SetEnabled();
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, loopback, sizeof(address));
    printf("url http://127.0.0.1:%u/%s/Upnp/device.xml\n", stack.ServerUpnp().Port(address), kUdn);
    fflush(stdout);
    for (uint32_t i = 0; i < seconds * 10; i++) {
        Thread::Sleep(100);
    }
    device->Destroy();
    Library::Close();
    return 0;
}

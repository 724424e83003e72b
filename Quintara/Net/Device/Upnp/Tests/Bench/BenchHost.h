// What the bench hosts share: a quiet device stack on loopback, a device with the
// description attributes, the printed URL and the serving time.
#pragma once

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

namespace Quintara {
namespace Net {
namespace Bench {

inline void Quiet(const char* /*aText*/) {}

// Reads "SECONDS [SESSIONS]" and starts the device stack; nullptr after printing the usage.
inline DvStack* StartHost(int aArgc, char** aArgv, uint32_t& aSeconds)
{
    if (aArgc < 2) {
        fprintf(stderr, "usage: %s SECONDS [SESSIONS]\n", aArgv[0]);
        return nullptr;
    }
    aSeconds = (uint32_t)atoi(aArgv[1]);
    InitParams* params = InitParams::Create();
    params->SetUseLoopbackNetworkAdapter();
    params->SetDnsProbeHost("localhost");
    params->SetLogOutput(MakeFunctorMsg(&Quiet));
    if (aArgc > 2) {
        params->SetDvNumServerThreads((uint32_t)atoi(aArgv[2]));
    }
    Env& env = Library::Initialise(params);
    Library::StartDv();
    return env.DvStack();
}

inline DviDeviceStandard* CreateDevice(DvStack& aStack, const char* aUdn, const char* aDomain,
                                       const char* aType, const char* aFriendlyName)
{
    DviDeviceStandard* device = new DviDeviceStandard(aStack, Brn(aUdn));
    device->SetAttribute("Upnp.Domain", aDomain);
    device->SetAttribute("Upnp.Type", aType);
    device->SetAttribute("Upnp.Version", "1");
    device->SetAttribute("Upnp.FriendlyName", aFriendlyName);
    device->SetAttribute("Upnp.Manufacturer", "kelvo");
    device->SetAttribute("Upnp.ModelName", "bench");
    return device;
}

// Prints the description URL for the runner, then serves for aSeconds.
inline void Serve(DvStack& aStack, const char* aUdn, uint32_t aSeconds)
{
    const uint8_t loopback[4] = {127, 0, 0, 1};
    uint32_t address;
    memcpy(&address, loopback, sizeof(address));
    const uint32_t port = aStack.ServerUpnp().Port(address);
    printf("url http://127.0.0.1:%u/%s/Upnp/device.xml\n", port, aUdn);
    fflush(stdout);
    for (uint32_t i = 0; i < aSeconds * 10; i++) {
        Thread::Sleep(100);
    }
}

} // namespace Bench
} // namespace Net
} // namespace Quintara

// Hosts one device with the UPnP protocol on loopback, for HTTP load tests against the
// device server (scripts/bench-http). Not a unit test.
//
//   HttpBenchHost SECONDS [SESSIONS]
//
// Prints "url http://127.0.0.1:PORT/UDN/Upnp/device.xml" once serving, then serves for
// SECONDS.

#include "BenchHost.h"

using namespace Quintara;
using namespace Quintara::Net;

namespace {

const char* const kUdn = "kelvo-bench-device";

} // namespace

int main(int aArgc, char** aArgv)
{
    uint32_t seconds;
    DvStack* stack = Bench::StartHost(aArgc, aArgv, seconds);
    if (stack == nullptr) {
        return 2;
    }
    DviDeviceStandard* device =
        Bench::CreateDevice(*stack, kUdn, "schemas-upnp-org", "MediaRenderer", "Bench Renderer");
    device->SetEnabled();
    Bench::Serve(*stack, kUdn, seconds);
    device->Destroy();
    Library::Close();
    return 0;
}

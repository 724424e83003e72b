#include <Quintara/Net/Bindings/C/Device/DvServerUpnpC.h>
#include <Quintara/Net/Bindings/C/Device/DvDeviceCPrivate.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Device/Upnp/DviProtocolUpnp.h>
#include <Quintara/Net/Device/Upnp/DviServerUpnp.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>

#include <atomic>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// The object behind a server handle. Devices whose UPnP protocol uses it are counted
// by the protocols themselves (they let go when replaced or destroyed).
class DvServerUpnp : public DviServerUpnp, public IDvServerUpnpUsers
{
public:
    explicit DvServerUpnp(DvStack& aDvStack) : DviServerUpnp(aDvStack, 0), iUsers(0) {}
    static DvServerUpnp& FromHandle(DvServerUpnpC aServer)
    {
        ASSERT(aServer != nullptr);
        return *static_cast<DvServerUpnp*>(aServer);
    }
    uint32_t Users() const { return iUsers.load(); }
    void AddUser() override { iUsers.fetch_add(1); }
    void RemoveUser() override { iUsers.fetch_sub(1); }
private:
    std::atomic<uint32_t> iUsers;
};

} // namespace

DvServerUpnpC DvServerUpnpCreate(void)
{
    return CBoundary([]() -> DvServerUpnpC {
        Env* env = gEnv;
        DvStack* stack = (env == nullptr ? nullptr : env->DvStack());
        if (stack == nullptr) {
            Log::Print("DvServerUpnpCreate: the device stack has not been started\n");
            return nullptr;
        }
        return static_cast<DvServerUpnpC>(new DvServerUpnp(*stack));
    });
}

void DvServerUpnpDestroy(DvServerUpnpC aServer)
{
    CBoundary([aServer] {
        if (aServer == nullptr) {
            return;
        }
        DvServerUpnp& server = DvServerUpnp::FromHandle(aServer);
        // Devices still pointing at it would serve from freed memory: refuse and keep it.
        ASSERT(server.Users() == 0);
        delete &server;
    });
}

void DvServerUpnpAddDevice(DvServerUpnpC aServer, DvDeviceC aDevice)
{
    CBoundary([aServer, aDevice] {
        ASSERT(aServer != nullptr);
        DviDevice& device = DviDeviceC::FromHandle(aDevice).Device().Device();
        DviServerUpnp& server = DvServerUpnp::FromHandle(aServer);
        device.SetCustomData("Upnp", "Server", &server);
    });
}

#ifndef HEADER_QUINTARA_NET_DEVICE_DVISERVER
#define HEADER_QUINTARA_NET_DEVICE_DVISERVER

#include <Quintara/Buffer.h>
#include <Quintara/Network.h>
#include <Quintara/Thread.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class DvStack;
class NetworkAdapter;

// Base of the device-side TCP servers: one listener per served subnet, bound to the
// address of the adapter that represents it, following changes of the adapter list.
//
// Locks: "DSUM" guards the listener list only. Adapter-list listeners are added and
// removed without it (the list holds "MNIO" while it calls them, and a removal waits for
// a running call). Listeners leaving the list are unlinked under "DSUM" and notified and
// destroyed after it is released: destroying one waits for its sessions' requests, and
// a request may call Port.
class DviServer : public INonCopyable
{
public:
    virtual ~DviServer();
    // The bound port of the listener on that interface address; 0 when there is none.
    uint32_t Port(uint32_t aInterface);
protected:
    explicit DviServer(DvStack& aDvStack);
    // The last step of a derived constructor. A listener that cannot be created leaves
    // nothing registered and propagates.
    void Initialise();
    // The first step of a derived destructor.
    void Deinitialise();
    virtual SocketTcpServer* CreateServer(const NetworkAdapter& aNif) = 0;
    // Before the listener on that interface address is destroyed.
    virtual void NotifyServerDeleted(uint32_t aInterface);
    // After a listener was added.
    virtual void NotifyServerCreated(uint32_t aInterface);
protected:
    DvStack& iDvStack;
private:
    class Server : public INonCopyable
    {
    public:
        static const char* const kCookie;
        Server(SocketTcpServer* aTcpServer, NetworkAdapter& aNif);
        ~Server();
        uint32_t Interface() const;
        uint32_t Subnet() const;
        uint32_t Port() const { return iServer->Port(); }
    private:
        SocketTcpServer* iServer;
        NetworkAdapter& iNif;
    };
private:
    void SubnetListChanged();
    void AddServerLocked(NetworkAdapter& aNif, std::vector<uint32_t>& aCreated);
    bool ServedLocked(const NetworkAdapter& aNif) const;
    void RemoveListeners();
    static void DestroyServers(DviServer& aServer, std::vector<Server*>& aServers);
    static bool IsLoopback(uint32_t aAddress);
private:
    Mutex iLock; // "DSUM"
    std::vector<Server*> iServers;
    uint32_t iCurrentAdapterChangeListenerId;
    uint32_t iSubnetListChangeListenerId;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVISERVER

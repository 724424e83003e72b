#include <Quintara/Net/Device/DviServer.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Printer.h>

#include <stdlib.h>

using namespace Quintara;
using namespace Quintara::Net;

// DviServer::Server

const char* const DviServer::Server::kCookie = "DviServer::Server";

DviServer::Server::Server(SocketTcpServer* aTcpServer, NetworkAdapter& aNif)
    : iServer(aTcpServer)
    , iNif(aNif)
{
    iNif.AddRef(kCookie);
}

DviServer::Server::~Server()
{
    // Stops the sessions, each after its request in progress.
    delete iServer;
    iNif.RemoveRef(kCookie);
}

uint32_t DviServer::Server::Interface() const
{
    return iNif.Address();
}

uint32_t DviServer::Server::Subnet() const
{
    return iNif.Subnet();
}

// DviServer

DviServer::DviServer(DvStack& aDvStack)
    : iDvStack(aDvStack)
    , iLock("DSUM")
    , iCurrentAdapterChangeListenerId(0)
    , iSubnetListChangeListenerId(0)
{
}

DviServer::~DviServer()
{
    // A derived destructor must have run Deinitialise: its sessions use derived members.
    ASSERT(iServers.empty());
    ASSERT(iCurrentAdapterChangeListenerId == 0 && iSubnetListChangeListenerId == 0);
}

uint32_t DviServer::Port(uint32_t aInterface)
{
    AutoMutex _(iLock);
    for (const Server* server : iServers) {
        if (server->Interface() == aInterface) {
            return server->Port();
        }
    }
    return 0;
}

void DviServer::Initialise()
{
    Quintara::NetworkAdapterList& nifList = *iDvStack.Env().NetworkAdapterList();
    Functor functor = MakeFunctor(*this, &DviServer::SubnetListChanged);
    iCurrentAdapterChangeListenerId = nifList.AddCurrentChangeListener(functor, "DviServer-current");
    iSubnetListChangeListenerId = nifList.AddSubnetListChangeListener(functor, "DviServer-subnet");
    std::vector<uint32_t> created;
    try {
        AutoMutex _(iLock);
        AutoNetworkAdapterRef ref(iDvStack.Env(), "DviServer::Initialise");
        const NetworkAdapter* current = ref.Adapter();
        std::vector<NetworkAdapter*>* subnets = nifList.CreateSubnetList();
        try {
            for (NetworkAdapter* nif : *subnets) {
                if (current != nullptr && nif->Address() != current->Address() && !IsLoopback(nif->Address())) {
                    continue;
                }
                // A change handled since the listeners were registered may have served it already.
                if (!ServedLocked(*nif)) {
                    AddServerLocked(*nif, created);
                }
            }
        }
        catch (...) {
            Quintara::NetworkAdapterList::DestroySubnetList(subnets);
            throw;
        }
        Quintara::NetworkAdapterList::DestroySubnetList(subnets);
    }
    catch (...) {
        Deinitialise();
        throw;
    }
    for (uint32_t nif : created) {
        NotifyServerCreated(nif);
    }
}

void DviServer::Deinitialise()
{
    RemoveListeners();
    std::vector<Server*> servers;
    {
        AutoMutex _(iLock);
        servers.swap(iServers);
    }
    DestroyServers(*this, servers);
}

void DviServer::NotifyServerDeleted(uint32_t /*aInterface*/)
{
}

void DviServer::NotifyServerCreated(uint32_t /*aInterface*/)
{
}

void DviServer::RemoveListeners()
{
    Quintara::NetworkAdapterList& nifList = *iDvStack.Env().NetworkAdapterList();
    if (iCurrentAdapterChangeListenerId != 0) {
        nifList.RemoveCurrentChangeListener(iCurrentAdapterChangeListenerId);
        iCurrentAdapterChangeListenerId = 0;
    }
    if (iSubnetListChangeListenerId != 0) {
        nifList.RemoveSubnetListChangeListener(iSubnetListChangeListenerId);
        iSubnetListChangeListenerId = 0;
    }
}

void DviServer::DestroyServers(DviServer& aServer, std::vector<Server*>& aServers)
{
    for (Server* server : aServers) {
        aServer.NotifyServerDeleted(server->Interface());
        delete server;
    }
    aServers.clear();
}

void DviServer::SubnetListChanged()
{
    Quintara::NetworkAdapterList& nifList = *iDvStack.Env().NetworkAdapterList();
    std::vector<Server*> removed;
    std::vector<uint32_t> created;
    {
        AutoMutex _(iLock);
        AutoNetworkAdapterRef ref(iDvStack.Env(), "DviServer::SubnetListChanged");
        const NetworkAdapter* current = ref.Adapter();
        std::vector<NetworkAdapter*>* subnets = nifList.CreateSubnetList();
        std::vector<NetworkAdapter*>* nifs = nifList.CreateNetworkAdapterList();
        const bool singleSubnet = nifList.SingleSubnetModeEnabled();
        auto selected = [current](uint32_t aAddress) {
            return IsLoopback(aAddress) || (current != nullptr && aAddress == current->Address());
        };

        // Removal goes by address, from the last listener to the first.
        for (size_t i = iServers.size(); i-- > 0;) {
            const uint32_t address = iServers[i]->Interface();
            bool keep = false;
            for (const NetworkAdapter* nif : *nifs) {
                if (nif->Address() == address) {
                    keep = true;
                    break;
                }
            }
            if (keep && singleSubnet) {
                keep = selected(address);
            }
            if (!keep) {
                removed.push_back(iServers[i]);
                iServers.erase(iServers.begin() + i);
            }
        }

        // Addition goes by subnet. One listener failing leaves the others to be served.
        for (NetworkAdapter* nif : *subnets) {
            if (ServedLocked(*nif)) {
                continue;
            }
            if (singleSubnet && !selected(nif->Address())) {
                continue;
            }
            try {
                AddServerLocked(*nif, created);
            }
            catch (NetworkAddressInUse&) {
                Endpoint::AddressBuf buf;
                (void)Log::Print("DviServer: address in use, no listener on %s\n",
                                 Endpoint::AppendAddress(buf, nif->Address()));
            }
            catch (NetworkError&) {
                Endpoint::AddressBuf buf;
                (void)Log::Print("DviServer: network error, no listener on %s\n",
                                 Endpoint::AppendAddress(buf, nif->Address()));
            }
        }
        Quintara::NetworkAdapterList::DestroyNetworkAdapterList(nifs);
        Quintara::NetworkAdapterList::DestroySubnetList(subnets);
    }
    // Oldest first, as they were created.
    std::vector<Server*> ordered(removed.rbegin(), removed.rend());
    DestroyServers(*this, ordered);
    for (uint32_t nif : created) {
        NotifyServerCreated(nif);
    }
}

bool DviServer::ServedLocked(const NetworkAdapter& aNif) const
{
    // The same address counts as served too: a changed mask must not bind the address twice.
    for (const Server* server : iServers) {
        if (server->Interface() == aNif.Address() || server->Subnet() == aNif.Subnet()) {
            return true;
        }
    }
    return false;
}

void DviServer::AddServerLocked(NetworkAdapter& aNif, std::vector<uint32_t>& aCreated)
{
    SocketTcpServer* tcpServer = CreateServer(aNif);
    Server* server = nullptr;
    try {
        server = new Server(tcpServer, aNif);
        iServers.push_back(server);
    }
    catch (...) {
        if (server != nullptr) {
            delete server;
        }
        else {
            delete tcpServer;
        }
        throw;
    }
    aCreated.push_back(aNif.Address());
}

bool DviServer::IsLoopback(uint32_t aAddress)
{
    Endpoint endpoint(0, aAddress);
    uint8_t octets[4];
    endpoint.GetAddressOctets(octets);
    return octets[0] == 127 && octets[1] == 0 && octets[2] == 0 && octets[3] == 1;
}

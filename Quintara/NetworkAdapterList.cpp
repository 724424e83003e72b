#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Network.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Os/Os.h>
#include <Os/OsWrapper.h>

#include <algorithm>
#include <exception>
#include <memory>

using namespace Quintara;
using namespace Quintara::Net;

const char* const NetworkAdapterList::kCookie = "NetworkAdapterList";
const char* const NetworkAdapterList::kCookieRemoved = "RemovedAdapter";
const uint32_t NetworkAdapterList::kTempFailureDelaysMs[kTempFailureRetries] = {
    100, 200, 400, 800, 1600, 3200, 5000, 10000, 20000, 20000, 30000
};
const char* const NetworkAdapterChangeNotifier::UpdateAdapter::kCookie = "NetworkAdapterChangeNotifier::UpdateBase";

static const char* IdText(const char* aId)
{
    return aId != nullptr ? aId : "";
}

// NetworkAdapterChangeNotifier

NetworkAdapterChangeNotifier::NetworkAdapterChangeNotifier(INetworkAdapterChangeNotifier& aAdapterList)
    : Thread("AdapterChange", kPriority, kStackBytes)
    , iAdapterList(aAdapterList)
    , iLock("NACN")
{
}

NetworkAdapterChangeNotifier::~NetworkAdapterChangeNotifier()
{
    Kill();
    Join();
    for (UpdateBase* update : iList) {
        delete update;
    }
    iList.clear();
}

void NetworkAdapterChangeNotifier::QueueCurrentChanged()
{
    Queue(new UpdateCurrent());
}

void NetworkAdapterChangeNotifier::QueueSubnetListChanged()
{
    Queue(new UpdateSubnet());
}

void NetworkAdapterChangeNotifier::QueueAdapterAdded(NetworkAdapter& aAdapter)
{
    Queue(new UpdateAdapterAdded(aAdapter));
}

void NetworkAdapterChangeNotifier::QueueAdapterRemoved(NetworkAdapter& aAdapter)
{
    Queue(new UpdateAdapterRemoved(aAdapter));
}

void NetworkAdapterChangeNotifier::QueueAdapterChanged(NetworkAdapter& aAdapter)
{
    Queue(new UpdateAdapterChanged(aAdapter));
}

void NetworkAdapterChangeNotifier::Queue(UpdateBase* aUpdate)
{
    {
        AutoMutex _(iLock);
        iList.push_back(aUpdate);
    }
    Signal();
}

void NetworkAdapterChangeNotifier::Run()
{
    for (;;) {
        Wait();
        std::unique_ptr<UpdateBase> update;
        {
            AutoMutex _(iLock);
            if (iList.empty()) {
                continue;
            }
            update.reset(iList.front());
            iList.pop_front();
        }
        try {
            update->Update(iAdapterList);
        }
        catch (AssertionFailed&) {
            throw;
        }
        catch (ThreadKill&) {
            throw;
        }
        catch (Exception& e) {
            LOG(Debug::kAdapterChange, Debug::kSeverityError,
                "NetworkAdapterChangeNotifier::Run() exception %s from %s:%u\n",
                e.Message(), e.File(), static_cast<unsigned>(e.Line()));
        }
    }
}

void NetworkAdapterChangeNotifier::UpdateCurrent::Update(INetworkAdapterChangeNotifier& aAdapterList)
{
    aAdapterList.CurrentChanged();
}

void NetworkAdapterChangeNotifier::UpdateSubnet::Update(INetworkAdapterChangeNotifier& aAdapterList)
{
    aAdapterList.SubnetListChanged();
}

NetworkAdapterChangeNotifier::UpdateAdapter::UpdateAdapter(NetworkAdapter& aAdapter)
    : iAdapter(aAdapter)
{
    iAdapter.AddRef(kCookie);
}

NetworkAdapterChangeNotifier::UpdateAdapter::~UpdateAdapter()
{
    iAdapter.RemoveRef(kCookie);
}

void NetworkAdapterChangeNotifier::UpdateAdapterAdded::Update(INetworkAdapterChangeNotifier& aAdapterList)
{
    aAdapterList.SubnetAdded(iAdapter);
}

void NetworkAdapterChangeNotifier::UpdateAdapterRemoved::Update(INetworkAdapterChangeNotifier& aAdapterList)
{
    aAdapterList.SubnetRemoved(iAdapter);
}

void NetworkAdapterChangeNotifier::UpdateAdapterChanged::Update(INetworkAdapterChangeNotifier& aAdapterList)
{
    aAdapterList.NetworkAdapterChanged(iAdapter);
}

// NetworkAdapterList

NetworkAdapterList::NetworkAdapterList(Env& aEnv, uint32_t aLoopbackPolicy, uint32_t aCurrentSubnet,
                                       INetworkAdapterSource* aSource)
    : iEnv(aEnv)
    , iLoopbackPolicy(aLoopbackPolicy)
    , iSource(aSource)
    , iHandlingLock("MNIH")
    , iListLock("MNIL")
    , iListenerLock("MNIO")
    , iNetworkAdapters(nullptr)
    , iSubnets(nullptr)
    , iCurrent(nullptr)
    , iCurrentSubnet(aCurrentSubnet)
    , iSingleSubnetMode(false)
    , iNextListenerId(1)
    , iCloseLock("MNIC")
    , iClosing(false)
    , iCloseSignal("MNIS", 0)
    , iObservingOs(false)
    , iNotifier(nullptr)
{
    iEnv.AddLiveObject(*this);
    iEnv.AddResumeObserver(*this);
    try {
        iNotifier = new NetworkAdapterChangeNotifier(*this);
        iNotifier->Start();
        // Watching starts before the first read, so that a change in between is not lost; a
        // callback that comes meanwhile waits for the read and then reads again.
        AutoMutex _(iHandlingLock);
        OsNetworkSetInterfaceChangedObserver(iEnv.OsCtx(), &NetworkAdapterList::InterfaceChangedCallback, this);
        iObservingOs = true;
        iNetworkAdapters = ReadAdapters();
        iSubnets = BuildSubnetList(*iNetworkAdapters);
        // Still under "MNIH": once it is released the watcher may replace and free this list.
        for (NetworkAdapter* adapter : *iSubnets) {
            LogAdapter("NetworkAdapter added", *adapter);
        }
    }
    catch (...) {
        // "MNIH" is free again here, so a callback waiting for it can finish and detaching
        // returns; it finds no lists and does nothing.
        if (iObservingOs) {
            {
                AutoMutex _(iCloseLock);
                iClosing = true;
            }
            iCloseSignal.Signal();
            OsNetworkSetInterfaceChangedObserver(iEnv.OsCtx(), nullptr, nullptr);
        }
        delete iNotifier;
        ReleaseList(iNetworkAdapters);
        iEnv.RemoveResumeObserver(*this);
        iEnv.RemoveLiveObject(*this);
        throw;
    }
}

NetworkAdapterList::~NetworkAdapterList()
{
    // Cut any retry pause short first, so that detaching (which waits for a running
    // callback) and the notifier's join both return promptly.
    {
        AutoMutex _(iCloseLock);
        iClosing = true;
    }
    iCloseSignal.Signal();
    if (iObservingOs) {
        OsNetworkSetInterfaceChangedObserver(iEnv.OsCtx(), nullptr, nullptr);
    }
    iEnv.RemoveResumeObserver(*this);
    delete iNotifier;
    ReleaseList(iNetworkAdapters);
    ReleaseList(iSubnets);
    iEnv.RemoveLiveObject(*this);
}

NetworkAdapter* NetworkAdapterList::CurrentAdapter(const char* aCookie) const
{
    AutoMutex _(iListLock);
    if (iCurrent != nullptr) {
        iCurrent->AddRef(aCookie);
    }
    return iCurrent;
}

std::vector<NetworkAdapter*>* NetworkAdapterList::CreateSubnetList() const
{
    AutoMutex _(iListLock);
    return BuildSubnetList(*iNetworkAdapters);
}

void NetworkAdapterList::DestroySubnetList(std::vector<NetworkAdapter*>* aList)
{
    ReleaseList(aList);
}

std::vector<NetworkAdapter*>* NetworkAdapterList::CreateNetworkAdapterList() const
{
    AutoMutex _(iListLock);
    VectorAdapter* list = new VectorAdapter(*iNetworkAdapters);
    for (NetworkAdapter* adapter : *list) {
        adapter->AddRef(kCookie);
    }
    return list;
}

void NetworkAdapterList::DestroyNetworkAdapterList(std::vector<NetworkAdapter*>* aList)
{
    ReleaseList(aList);
}

bool NetworkAdapterList::SingleSubnetModeEnabled() const
{
    AutoMutex _(iListLock);
    return iSingleSubnetMode;
}

void NetworkAdapterList::SetCurrentSubnet(uint32_t aSubnet)
{
    AutoMutex h(iHandlingLock);
    uint32_t oldAddress;
    uint32_t newAddress;
    {
        AutoMutex _(iListLock);
        iSingleSubnetMode = true;
        oldAddress = (iCurrent != nullptr ? iCurrent->Address() : 0);
        iCurrentSubnet = aSubnet;
        SelectCurrentLocked();
        newAddress = (iCurrent != nullptr ? iCurrent->Address() : 0);
    }
    if ((iEnv.CpStack() != nullptr || iEnv.DvStack() != nullptr) && oldAddress != newAddress) {
        iNotifier->QueueCurrentChanged();
    }
}

void NetworkAdapterList::Refresh()
{
    HandleInterfaceListChanged();
}

uint32_t NetworkAdapterList::AddCurrentChangeListener(Functor aFunctor, const char* aId, bool aInternal)
{
    return AddListener(aInternal ? iCurrentListenersInternal : iCurrentListenersExternal, aFunctor, aId);
}

void NetworkAdapterList::RemoveCurrentChangeListener(uint32_t aListenerId)
{
    RemoveListener(iCurrentListenersInternal, iCurrentListenersExternal, aListenerId);
}

uint32_t NetworkAdapterList::AddSubnetListChangeListener(Functor aFunctor, const char* aId, bool aInternal)
{
    return AddListener(aInternal ? iSubnetListenersInternal : iSubnetListenersExternal, aFunctor, aId);
}

void NetworkAdapterList::RemoveSubnetListChangeListener(uint32_t aListenerId)
{
    RemoveListener(iSubnetListenersInternal, iSubnetListenersExternal, aListenerId);
}

uint32_t NetworkAdapterList::AddSubnetAddedListener(FunctorNetworkAdapter aFunctor, const char* aId)
{
    return AddAdapterListener(iSubnetAddedListeners, aFunctor, aId);
}

void NetworkAdapterList::RemoveSubnetAddedListener(uint32_t aListenerId)
{
    RemoveAdapterListener(iSubnetAddedListeners, aListenerId);
}

uint32_t NetworkAdapterList::AddSubnetRemovedListener(FunctorNetworkAdapter aFunctor, const char* aId)
{
    return AddAdapterListener(iSubnetRemovedListeners, aFunctor, aId);
}

void NetworkAdapterList::RemoveSubnetRemovedListener(uint32_t aListenerId)
{
    RemoveAdapterListener(iSubnetRemovedListeners, aListenerId);
}

uint32_t NetworkAdapterList::AddNetworkAdapterChangeListener(FunctorNetworkAdapter aFunctor, const char* aId)
{
    return AddAdapterListener(iAdapterChangedListeners, aFunctor, aId);
}

void NetworkAdapterList::RemoveNetworkAdapterChangeListener(uint32_t aListenerId)
{
    RemoveAdapterListener(iAdapterChangedListeners, aListenerId);
}

void NetworkAdapterList::PrintDetails()
{
    Log::Print("  NetworkAdapterList: addr=%p\n", static_cast<void*>(this));
}

void NetworkAdapterList::NotifyResumed()
{
    try {
        HandleInterfaceListChanged();
    }
    catch (NetworkError&) {
        LOG(Debug::kNetwork, Debug::kSeverityError,
            "NetworkAdapterList: could not read the adapters on resume; keeping the old lists\n");
    }
}

void NetworkAdapterList::CurrentChanged()
{
    TempFailureRetry(iCurrentListenersInternal);
    TempFailureRetry(iCurrentListenersExternal);
}

void NetworkAdapterList::SubnetListChanged()
{
    TempFailureRetry(iSubnetListenersInternal);
    TempFailureRetry(iSubnetListenersExternal);
}

void NetworkAdapterList::SubnetAdded(NetworkAdapter& aAdapter)
{
    RunSubnetCallbacks(iSubnetAddedListeners, aAdapter);
}

void NetworkAdapterList::SubnetRemoved(NetworkAdapter& aAdapter)
{
    RunSubnetCallbacks(iSubnetRemovedListeners, aAdapter);
}

void NetworkAdapterList::NetworkAdapterChanged(NetworkAdapter& aAdapter)
{
    RunSubnetCallbacks(iAdapterChangedListeners, aAdapter);
}

NetworkAdapterList::VectorAdapter* NetworkAdapterList::ReadAdapters()
{
    if (iSource != nullptr) {
        return iSource->ListAdapters(iEnv, iLoopbackPolicy, kCookie);
    }
    return Os::NetworkListAdapters(iEnv, iLoopbackPolicy, kCookie);
}

void NetworkAdapterList::HandleInterfaceListChanged()
{
    // Held from the read to the last queueing, so that the updates of two re-reads never interleave.
    AutoMutex h(iHandlingLock);
    if (iSubnets == nullptr) {
        return; // the constructor's own read failed
    }
    // A failed read leaves the old lists in place and queues nothing.
    VectorAdapter* newList = ReadAdapters();

    bool subnetsChanged;
    bool currentChanged;
    VectorAdapter removed;
    VectorAdapter added;
    VectorAdapter changed;
    {
        AutoMutex _(iListLock);
        const uint32_t oldAddress = (iCurrent != nullptr ? iCurrent->Address() : 0);
        ReleaseList(iNetworkAdapters);
        iNetworkAdapters = newList;
        SelectCurrentLocked();
        const uint32_t newAddress = (iCurrent != nullptr ? iCurrent->Address() : 0);
        currentChanged = (oldAddress != newAddress);

        VectorAdapter* newSubnets = BuildSubnetList(*iNetworkAdapters);
        subnetsChanged = SubnetListsDiffer(*iSubnets, *newSubnets);

        // Subnets compare as the stored (network order) word.
        auto bySubnet = [](const NetworkAdapter* aA, const NetworkAdapter* aB) {
            return aA->Subnet() < aB->Subnet();
        };
        VectorAdapter oldSorted(*iSubnets);
        VectorAdapter newSorted(*newSubnets);
        std::stable_sort(oldSorted.begin(), oldSorted.end(), bySubnet);
        std::stable_sort(newSorted.begin(), newSorted.end(), bySubnet);
        size_t i = 0;
        size_t j = 0;
        while (i < oldSorted.size() && j < newSorted.size()) {
            const uint32_t oldSubnet = oldSorted[i]->Subnet();
            const uint32_t newSubnet = newSorted[j]->Subnet();
            if (oldSubnet < newSubnet) {
                removed.push_back(oldSorted[i++]);
            }
            else if (newSubnet < oldSubnet) {
                added.push_back(newSorted[j++]);
            }
            else {
                if (oldSorted[i]->Address() != newSorted[j]->Address()) {
                    changed.push_back(newSorted[j]);
                }
                i++;
                j++;
            }
        }
        for (; i < oldSorted.size(); i++) {
            removed.push_back(oldSorted[i]);
        }
        for (; j < newSorted.size(); j++) {
            added.push_back(newSorted[j]);
        }
        for (NetworkAdapter* adapter : removed) {
            adapter->AddRef(kCookieRemoved);
        }
        ReleaseList(iSubnets);
        iSubnets = newSubnets;
    }

    if (subnetsChanged) {
        iNotifier->QueueSubnetListChanged();
    }
    if (currentChanged) {
        iNotifier->QueueCurrentChanged();
    }
    for (NetworkAdapter* adapter : removed) {
        LogAdapter("NetworkAdapter removed", *adapter);
        iNotifier->QueueAdapterRemoved(*adapter);
        adapter->RemoveRef(kCookieRemoved);
    }
    // Added and changed adapters stay referenced by the new subnet list while they are
    // queued: it can only be replaced once this handling lets go of "MNIH".
    for (NetworkAdapter* adapter : added) {
        LogAdapter("NetworkAdapter added", *adapter);
        iNotifier->QueueAdapterAdded(*adapter);
    }
    for (NetworkAdapter* adapter : changed) {
        LogAdapter("NetworkAdapter changed", *adapter);
        iNotifier->QueueAdapterChanged(*adapter);
    }
}

void NetworkAdapterList::SelectCurrentLocked()
{
    iCurrent = nullptr;
    for (NetworkAdapter* adapter : *iNetworkAdapters) {
        if (adapter->Subnet() == iCurrentSubnet) {
            iCurrent = adapter;
            break;
        }
    }
    if (iCurrent != nullptr) {
        LogAdapter("Subnet changed", *iCurrent);
    }
    else {
        LOG(Debug::kAdapterChange, Debug::kSeverityTrace, "Subnet changed: none active\n");
    }
}

NetworkAdapterList::VectorAdapter* NetworkAdapterList::BuildSubnetList(const VectorAdapter& aFullList)
{
    VectorAdapter* list = new VectorAdapter();
    for (NetworkAdapter* adapter : aFullList) {
        const uint32_t subnet = adapter->Subnet();
        auto same = [subnet](const NetworkAdapter* aKept) { return aKept->Subnet() == subnet; };
        if (std::find_if(list->begin(), list->end(), same) == list->end()) {
            list->push_back(adapter);
            adapter->AddRef(kCookie);
        }
    }
    return list;
}

void NetworkAdapterList::ReleaseList(VectorAdapter* aList)
{
    if (aList == nullptr) {
        return;
    }
    for (NetworkAdapter* adapter : *aList) {
        adapter->RemoveRef(kCookie);
    }
    delete aList;
}

bool NetworkAdapterList::SubnetListsDiffer(const VectorAdapter& aA, const VectorAdapter& aB)
{
    if (aA.size() != aB.size()) {
        return true;
    }
    for (size_t i = 0; i < aA.size(); i++) {
        if (aA[i]->Address() != aB[i]->Address()) {
            return true;
        }
    }
    return false;
}

void NetworkAdapterList::LogAdapter(const char* aMessage, const NetworkAdapter& aAdapter)
{
    if (Debug::Enabled(Debug::kNetwork, Debug::kSeverityTrace)) {
        Endpoint::AddressBuf address;
        Endpoint::AppendAddress(address, aAdapter.Address());
        Log::Print("%s: %s(%s)\n", aMessage, aAdapter.Name(), address.PtrZ());
    }
}

void NetworkAdapterList::InterfaceChangedCallback(void* aArg)
{
    static_cast<NetworkAdapterList*>(aArg)->InterfaceChanged();
}

void NetworkAdapterList::InterfaceChanged()
{
    // Runs on the OS layer's watcher thread: nothing may escape into it.
    try {
        for (uint32_t i = 0; !Closing(); i++) {
            try {
                HandleInterfaceListChanged();
                return;
            }
            catch (NetworkError&) {
            }
            if (i == kTempFailureRetries) {
                LOG(Debug::kNetwork, Debug::kSeverityError,
                    "NetworkAdapterList: could not read the adapters; waiting for the next change\n");
                return;
            }
            LOG(Debug::kNetwork, Debug::kSeverityError,
                "NetworkAdapterList: could not read the adapters, trying again in %ums\n",
                static_cast<unsigned>(kTempFailureDelaysMs[i]));
            if (!PauseOrClose(kTempFailureDelaysMs[i])) {
                return;
            }
        }
    }
    catch (...) {
        ReportCurrentException();
    }
}

bool NetworkAdapterList::PauseOrClose(uint32_t aMs)
{
    if (Closing()) {
        return false;
    }
    try {
        iCloseSignal.Wait(aMs);
    }
    catch (Timeout&) {
        return true;
    }
    // Keep the close signal for every other pause.
    iCloseSignal.Signal();
    return false;
}

bool NetworkAdapterList::Closing() const
{
    AutoMutex _(iCloseLock);
    return iClosing;
}

uint32_t NetworkAdapterList::AddListener(VectorListener& aVector, Functor aFunctor, const char* aId)
{
    AutoMutex _(iListenerLock);
    const uint32_t id = iNextListenerId++;
    aVector.push_back(Listener{id, aFunctor, aId});
    return id;
}

void NetworkAdapterList::RemoveListener(VectorListener& aInternal, VectorListener& aExternal, uint32_t aListenerId)
{
    AutoMutex _(iListenerLock);
    auto match = [aListenerId](const Listener& aListener) { return aListener.iId == aListenerId; };
    auto it = std::find_if(aInternal.begin(), aInternal.end(), match);
    if (it != aInternal.end()) {
        aInternal.erase(it);
        return;
    }
    it = std::find_if(aExternal.begin(), aExternal.end(), match);
    if (it != aExternal.end()) {
        aExternal.erase(it);
    }
}

uint32_t NetworkAdapterList::AddAdapterListener(MapAdapterListener& aMap, FunctorNetworkAdapter aFunctor, const char* aId)
{
    AutoMutex _(iListenerLock);
    const uint32_t id = iNextListenerId++;
    aMap.emplace(id, AdapterListener{aFunctor, aId});
    return id;
}

void NetworkAdapterList::RemoveAdapterListener(MapAdapterListener& aMap, uint32_t aListenerId)
{
    AutoMutex _(iListenerLock);
    aMap.erase(aListenerId);
}

void NetworkAdapterList::TempFailureRetry(VectorListener& aVector)
{
    for (uint32_t i = 0; i < kTempFailureRetries; i++) {
        try {
            DoRunCallbacks(aVector);
            return;
        }
        catch (NetworkError&) {
        }
        LOG(Debug::kNetwork, Debug::kSeverityError,
            "TempFailureRetry: error handling adapter change, try again in %ums\n",
            static_cast<unsigned>(kTempFailureDelaysMs[i]));
        if (!PauseOrClose(kTempFailureDelaysMs[i])) {
            // Closing: drop the update, with neither the remaining tries nor the external listeners.
            THROW(ThreadKill);
        }
    }
    THROW(NetworkError);
}

void NetworkAdapterList::DoRunCallbacks(VectorListener& aVector)
{
    AutoMutex _(iListenerLock);
    bool failed = false;
    for (const Listener& listener : aVector) {
        LOG(Debug::kAdapterChange, Debug::kSeverityInfo,
            "NetworkAdapterList::DoRunCallbacks - client is %s\n", IdText(listener.iIdText));
        if (listener.iFunctor.IsEmpty()) {
            continue;
        }
        try {
            listener.iFunctor();
        }
        catch (NetworkError&) {
            failed = true;
        }
    }
    if (failed) {
        THROW(NetworkError);
    }
}

void NetworkAdapterList::RunSubnetCallbacks(MapAdapterListener& aMap, NetworkAdapter& aAdapter)
{
    AutoMutex _(iListenerLock);
    for (const auto& entry : aMap) {
        const AdapterListener& listener = entry.second;
        if (listener.iFunctor.IsEmpty()) {
            continue;
        }
        LOG(Debug::kAdapterChange, Debug::kSeverityInfo,
            "NetworkAdapterList::RunSubnetCallbacks - client is %s\n", IdText(listener.iIdText));
        listener.iFunctor(aAdapter);
    }
}

#include <Quintara/Env.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/DnsChangeNotifier.h>
#include <Quintara/Exception.h>
#include <Quintara/NetworkAdapterList.h>
#include <Quintara/Printer.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Net/Ssdp/Discovery.h>
#include <Os/Os.h>

#include <algorithm>
#include <new>
#include <stdlib.h>
#include <time.h>

namespace Quintara {

Env* gEnv = nullptr;

const char* const Env::kListenerId = "Env";

Env* Env::Create(Net::InitParams* aParams, INetworkAdapterSource* aAdapterSource)
{
    ASSERT(aParams != nullptr);
    Env* env = new Env();
    try {
        env->Construct(aParams->LogOutput(), aParams->OsCreateValue());
        env->ConstructNetwork(aParams->TimerManagerPriority(), aParams->LoopbackNetworkAdapter(), aAdapterSource);
        env->ApplyInitParams(aParams);
    }
    catch (...) {
        // Kept by ApplyInitParams, but a failed initialisation leaves them with the caller.
        env->iInitParams = nullptr;
        delete env;
        throw;
    }
    return env;
}

Env* Env::Create(FunctorMsg aLogOutput, uint32_t aTimerManagerPriority, uint32_t aOsCreateValue,
                 uint32_t aLoopbackPolicy)
{
    Env* env = new Env();
    try {
        env->Construct(aLogOutput, aOsCreateValue);
        env->ConstructNetwork(aTimerManagerPriority, aLoopbackPolicy, nullptr);
    }
    catch (...) {
        delete env;
        throw;
    }
    return env;
}

Env* Env::CreateMinimal(FunctorMsg aLogOutput)
{
    Env* env = new Env();
    try {
        env->Construct(aLogOutput, 0);
    }
    catch (...) {
        delete env;
        throw;
    }
    return env;
}

Env::Env()
    : iOsContext(nullptr)
    , iLog(nullptr)
    , iInitParams(nullptr)
    , iTimerManager(nullptr)
    , iNetworkAdapterList(nullptr)
    , iPriorityArbitrator(nullptr)
    , iMulticastListenerFactory(nullptr)
    , iObserverLock(nullptr)
    , iSequenceNumber(0)
    , iCpStack(nullptr)
    , iDvStack(nullptr)
    , iLock(nullptr)
    , iDnsChangeNotifier(nullptr)
    , iListenerIds{}
{
}

void Env::Construct(FunctorMsg& aLogOutput, uint32_t aOsCreateValue)
{
    // First: the mutexes, semaphores and threads built below reach the OS context through gEnv.
    gEnv = this;
    iOsContext = OsCreate(aOsCreateValue);
    if (iOsContext == nullptr) {
        throw std::bad_alloc();
    }
    iLog = new Quintara::Log(aLogOutput);
    uint32_t hostMin = 0;
    uint32_t hostMax = 0;
    OsThreadGetPriorityRange(iOsContext, &hostMin, &hostMax);
    iPriorityArbitrator = new ThreadPriorityArbitrator(hostMin, hostMax);
    iLock = new Quintara::Mutex("ENVP");
    iObserverLock = new Quintara::Mutex("ENVR");
    iMulticastListenerFactory = &Net::SsdpListenerMulticastFactory::Default();
}

void Env::ConstructNetwork(uint32_t aTimerManagerPriority, uint32_t aLoopbackPolicy,
                           INetworkAdapterSource* aAdapterSource)
{
    SetRandomSeed(static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr)) % 0xffffffffULL));
    iTimerManager = new Quintara::TimerManager(*this, aTimerManagerPriority);
    iNetworkAdapterList = new Quintara::NetworkAdapterList(*this, aLoopbackPolicy, 0, aAdapterSource);
}

Env::~Env()
{
    // The stacks go before the DNS change notifier and the adapter list they use; the
    // control point first, since its in-process devices reach into the device stack.
    Net::CpStack* cpStack = iCpStack;
    iCpStack = nullptr;
    delete cpStack;
    Net::DvStack* dvStack = iDvStack;
    iDvStack = nullptr;
    delete dvStack;
    DestroyMulticastListeners();
    DestroyDnsChangeNotifier();
    delete iNetworkAdapterList;
    iNetworkAdapterList = nullptr;

    if (!iLiveObjects.empty()) {
        Log::Print("ERROR: destroying stack before some owned objects\n");
        Log::Print("...leaked objects are\n");
        PrintLiveObjects();
        // While the params still exist, so that their fatal-error handler hears of it.
        ReportProgrammingError(KELVO_FILE, __LINE__);
    }

    delete iTimerManager;
    iTimerManager = nullptr;
    Net::InitParams* params = iInitParams;
    // Cleared first: a report raised from here on must not reach the deleted handler.
    iInitParams = nullptr;
    delete params;
    delete iLock;
    iLock = nullptr;

    if (!iSuspendObservers.empty()) {
        ReportProgrammingError(KELVO_FILE, __LINE__);
    }
    if (!iResumeObservers.empty()) {
        ReportProgrammingError(KELVO_FILE, __LINE__);
    }

    delete iObserverLock;
    delete iPriorityArbitrator;
    delete iLog;
    if (iOsContext != nullptr) {
        OsDestroy(iOsContext);
    }
    if (gEnv == this) {
        gEnv = nullptr;
    }
}

void Env::SetCpStack(Net::CpStack* aStack)
{
    ASSERT(aStack == nullptr || iCpStack == nullptr);
    iCpStack = aStack;
}

void Env::SetDvStack(Net::DvStack* aStack)
{
    ASSERT(aStack == nullptr || iDvStack == nullptr);
    iDvStack = aStack;
}

void Env::GetVersion(uint32_t& aMajor, uint32_t& aMinor)
{
    aMajor = kVersionMajor;
    aMinor = kVersionMinor;
}

void Env::SetInitParams(Net::InitParams* aParams)
{
    ASSERT(aParams != nullptr);
    RemoveAdapterListeners();
    Net::InitParams* old = iInitParams;
    ApplyInitParams(aParams);
    if (old != aParams) {
        delete old;
    }
}

void Env::ApplyInitParams(Net::InitParams* aParams)
{
    iInitParams = aParams;
    AddAdapterListeners(*aParams);
    // The setter's rule: an over-long user agent is ignored rather than failing initialisation.
    SetHttpUserAgent(aParams->HttpUserAgent());
    if (iDnsChangeNotifier != nullptr) {
        iDnsChangeNotifier->SetProbeHost(aParams->DnsProbeHost());
    }
    else {
        iDnsChangeNotifier = new Quintara::DnsChangeNotifier(aParams->DnsProbeHost());
        OsNetworkSetDnsChangedObserver(iOsContext, &Env::DnsChangedCallback, this);
    }
}

void Env::AddAdapterListeners(Net::InitParams& aParams)
{
    if (iNetworkAdapterList == nullptr) {
        return;
    }
    if (!aParams.SubnetListChangedListener().IsEmpty()) {
        iListenerIds[eSubnetListChanged] =
            iNetworkAdapterList->AddSubnetListChangeListener(aParams.SubnetListChangedListener(), kListenerId, false);
    }
    if (!aParams.SubnetAddedListener().IsEmpty()) {
        iListenerIds[eSubnetAdded] =
            iNetworkAdapterList->AddSubnetAddedListener(aParams.SubnetAddedListener(), kListenerId);
    }
    if (!aParams.SubnetRemovedListener().IsEmpty()) {
        iListenerIds[eSubnetRemoved] =
            iNetworkAdapterList->AddSubnetRemovedListener(aParams.SubnetRemovedListener(), kListenerId);
    }
    if (!aParams.NetworkAdapterChangedListener().IsEmpty()) {
        iListenerIds[eAdapterChanged] =
            iNetworkAdapterList->AddNetworkAdapterChangeListener(aParams.NetworkAdapterChangedListener(), kListenerId);
    }
}

void Env::RemoveAdapterListeners()
{
    if (iNetworkAdapterList == nullptr) {
        return;
    }
    if (iListenerIds[eSubnetListChanged] != 0) {
        iNetworkAdapterList->RemoveSubnetListChangeListener(iListenerIds[eSubnetListChanged]);
    }
    if (iListenerIds[eSubnetAdded] != 0) {
        iNetworkAdapterList->RemoveSubnetAddedListener(iListenerIds[eSubnetAdded]);
    }
    if (iListenerIds[eSubnetRemoved] != 0) {
        iNetworkAdapterList->RemoveSubnetRemovedListener(iListenerIds[eSubnetRemoved]);
    }
    if (iListenerIds[eAdapterChanged] != 0) {
        iNetworkAdapterList->RemoveNetworkAdapterChangeListener(iListenerIds[eAdapterChanged]);
    }
    for (uint32_t& id : iListenerIds) {
        id = 0;
    }
}

void Env::AddLiveObject(IStackObject& aObject)
{
    AutoMutex _(*iLock);
    ASSERT(iLiveObjects.insert(&aObject).second);
}

void Env::RemoveLiveObject(IStackObject& aObject)
{
    AutoMutex _(*iLock);
    iLiveObjects.erase(&aObject);
}

void Env::PrintLiveObjects()
{
    AutoMutex _(*iLock);
    for (IStackObject* object : iLiveObjects) {
        object->PrintDetails();
    }
}

void Env::AddSuspendObserver(ISuspendObserver& aObserver)
{
    AutoMutex _(*iObserverLock);
    iSuspendObservers.push_back(&aObserver);
}

void Env::RemoveSuspendObserver(ISuspendObserver& aObserver)
{
    AutoMutex _(*iObserverLock);
    auto it = std::find(iSuspendObservers.begin(), iSuspendObservers.end(), &aObserver);
    if (it != iSuspendObservers.end()) {
        iSuspendObservers.erase(it);
    }
}

void Env::AddResumeObserver(IResumeObserver& aObserver)
{
    AutoMutex _(*iObserverLock);
    iResumeObservers.push_back(&aObserver);
}

void Env::RemoveResumeObserver(IResumeObserver& aObserver)
{
    AutoMutex _(*iObserverLock);
    auto it = std::find(iResumeObservers.begin(), iResumeObservers.end(), &aObserver);
    if (it != iResumeObservers.end()) {
        iResumeObservers.erase(it);
    }
}

void Env::NotifySuspended()
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "NotifySuspended\n");
    AutoMutex _(*iObserverLock);
    for (ISuspendObserver* observer : iSuspendObservers) {
        observer->NotifySuspended();
    }
}

void Env::NotifyResumed()
{
    LOG(Debug::kNetwork, Debug::kSeverityTrace, "NotifyResumed\n");
    AutoMutex _(*iObserverLock);
    for (IResumeObserver* observer : iResumeObservers) {
        observer->NotifyResumed();
    }
}

void Env::SetMulticastListenerFactory(IMulticastListenerFactory& aFactory)
{
    AutoMutex _(*iLock);
    iMulticastListenerFactory = &aFactory;
}

Net::SsdpListenerMulticast& Env::ClaimMulticastListener(uint32_t aInterface)
{
    AutoMutex _(*iLock);
    for (MulticastListener& entry : iMulticastListeners) {
        if (entry.iInterface == aInterface) {
            entry.iRefCount++;
            return *entry.iListener;
        }
    }
    Net::SsdpListenerMulticast* listener = iMulticastListenerFactory->CreateMulticastListener(*this, aInterface);
    ASSERT(listener != nullptr);
    try {
        iMulticastListeners.push_back(MulticastListener{aInterface, listener, iMulticastListenerFactory, 1});
    }
    catch (...) {
        iMulticastListenerFactory->DestroyMulticastListener(listener);
        throw;
    }
    return *listener;
}

void Env::ReleaseMulticastListener(uint32_t aInterface)
{
    MulticastListener dead{0, nullptr, nullptr, 0};
    {
        AutoMutex _(*iLock);
        auto it = std::find_if(iMulticastListeners.begin(), iMulticastListeners.end(),
                               [aInterface](const MulticastListener& aEntry) { return aEntry.iInterface == aInterface; });
        if (it == iMulticastListeners.end()) {
            return;
        }
        if (--it->iRefCount > 0) {
            return;
        }
        dead = *it;
        iMulticastListeners.erase(it);
    }
    dead.iFactory->DestroyMulticastListener(dead.iListener);
}

uint32_t Env::NextSequenceNumber()
{
    AutoMutex _(*iLock);
    return iSequenceNumber++;
}

uint32_t Env::Random()
{
    AutoMutex _(*iLock);
    return static_cast<uint32_t>(rand());
}

uint32_t Env::RandomInRange(uint32_t aMax, uint32_t aMin)
{
    // An empty range would divide by zero.
    if (aMax <= aMin) {
        return aMin;
    }
    AutoMutex _(*iLock);
    return aMin + static_cast<uint32_t>(rand()) % (aMax - aMin);
}

void Env::SetRandomSeed(uint32_t aSeed)
{
    AutoMutex _(*iLock);
    srand(aSeed);
}

void Env::SetHttpUserAgent(const Brx& aUserAgent)
{
    AutoMutex _(*iLock);
    if (aUserAgent.Bytes() < kMaxUserAgentBytes) {
        iUserAgent.Replace(aUserAgent);
    }
}

bool Env::HasHttpUserAgent() const
{
    AutoMutex _(*iLock);
    return iUserAgent.Bytes() > 0;
}

void Env::WriteHttpUserAgent(IWriter& aWriter) const
{
    Bws<kMaxUserAgentBytes> userAgent;
    {
        AutoMutex _(*iLock);
        userAgent.Replace(iUserAgent);
    }
    aWriter.Write(userAgent);
}

void Env::NotifyDnsChanged()
{
    try {
        if (iDnsChangeNotifier != nullptr) {
            iDnsChangeNotifier->DnsChanged();
        }
    }
    catch (Exception& e) {
        Log::Print("Exception %s from %s:%d handling DNS change\n", e.Message(), e.File(), static_cast<int>(e.Line()));
    }
}

void Env::DnsChangedCallback(void* aEnv)
{
    static_cast<Env*>(aEnv)->NotifyDnsChanged();
}

// Left behind by their claimers; their threads must not outlive the context.
void Env::DestroyMulticastListeners()
{
    std::vector<MulticastListener> listeners;
    listeners.swap(iMulticastListeners);
    for (MulticastListener& entry : listeners) {
        entry.iFactory->DestroyMulticastListener(entry.iListener);
    }
}

void Env::DestroyDnsChangeNotifier()
{
    if (iDnsChangeNotifier == nullptr) {
        return;
    }
    // Returns only once no change notice is running, so none can reach the notifier afterwards.
    OsNetworkSetDnsChangedObserver(iOsContext, nullptr, nullptr);
    delete iDnsChangeNotifier;
    iDnsChangeNotifier = nullptr;
}

// A destructor must not throw, so the assertion takes the road of an unhandled one:
// the report and the fatal-error handler (whose default aborts the process).
void Env::ReportProgrammingError(const char* aFile, uint32_t aLine) noexcept
{
    try {
        try {
            CallAssertHandler(aFile, aLine);
        }
        catch (AssertionFailed& e) {
            UnhandledExceptionHandler(e);
        }
    }
    catch (...) {
    }
}

} // namespace Quintara

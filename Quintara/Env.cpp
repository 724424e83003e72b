#include <Quintara/Env.h>
#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>
#include <Os/Os.h>

#include <algorithm>
#include <new>
#include <stdlib.h>

namespace Quintara {

static const uint32_t kVersionMajor = 1;
static const uint32_t kVersionMinor = 0;

Env* gEnv = nullptr;

Env* Env::CreateMinimal(FunctorMsg aLogOutput)
{
    Env* env = new Env();
    try {
        env->Construct(aLogOutput, 0);
    }
    catch (...) {
        delete env;
        gEnv = nullptr;
        throw;
    }
    return env;
}

Env::Env()
    : iOsContext(nullptr)
    , iLog(nullptr)
    , iInitParams(nullptr)
    , iPriorityArbitrator(nullptr)
    , iObserverLock(nullptr)
    , iSequenceNumber(0)
    , iLock(nullptr)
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
}

Env::~Env() noexcept(false)
{
    if (!iLiveObjects.empty()) {
        Log::Print("ERROR: destroying stack before some owned objects\n");
        Log::Print("...leaked objects are\n");
        PrintLiveObjects();
        ASSERTS();
    }
    delete iInitParams;
    delete iLock;
    ASSERT(iSuspendObservers.empty());
    ASSERT(iResumeObservers.empty());
    delete iObserverLock;
    delete iPriorityArbitrator;
    delete iLog;
    if (iOsContext != nullptr) {
        OsDestroy(iOsContext);
    }
}

void Env::GetVersion(uint32_t& aMajor, uint32_t& aMinor)
{
    aMajor = kVersionMajor;
    aMinor = kVersionMinor;
}

void Env::SetInitParams(Net::InitParams* aParams)
{
    delete iInitParams;
    iInitParams = nullptr;
    ApplyInitParams(aParams);
}

void Env::ApplyInitParams(Net::InitParams* aParams)
{
    iInitParams = aParams;
    AutoMutex _(*iLock);
    iUserAgent.Replace(aParams->HttpUserAgent());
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
    ASSERT(aMax > aMin);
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

} // namespace Quintara

#ifndef HEADER_QUINTARA_ENV
#define HEADER_QUINTARA_ENV

#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Os/Os.h>

#include <stdint.h>
#include <set>
#include <vector>

namespace Quintara {

class IWriter;
class Log;
class Mutex;
class ThreadPriorityArbitrator;
class TimerManager;
class NetworkAdapterList;
namespace Net {
class InitParams;
class CpStack;
class DvStack;
}

// Objects registered with the library context while alive, listed in the leak report at close.
class IStackObject
{
public:
    virtual void PrintDetails() = 0;
protected:
    virtual ~IStackObject() {}
};

class ISuspendObserver
{
public:
    virtual void NotifySuspended() = 0;
protected:
    virtual ~ISuspendObserver() {}
};

class IResumeObserver
{
public:
    virtual void NotifyResumed() = 0;
protected:
    virtual ~IResumeObserver() {}
};

// The library context: owns every stack-wide object. One per process; code without
// an Env at hand reaches it through gEnv.
class Env : public INonCopyable
{
public:
    static constexpr uint32_t kMaxUserAgentBytes = 128;

    // OS context, log, priority arbitrator and locks only.
    static Env* CreateMinimal(FunctorMsg aLogOutput);
    // Objects or observers still registered are an assertion, raised from here.
    ~Env() noexcept(false);

    OsContext* OsCtx() const { return iOsContext; }
    Quintara::Log* Logger() const { return iLog; }
    // Null in a minimal Env.
    Net::InitParams* InitParams() const { return iInitParams; }
    ThreadPriorityArbitrator& PriorityArbitrator() const { return *iPriorityArbitrator; }
    // Null in a minimal Env.
    Quintara::TimerManager* TimerManager() const { return iTimerManager; }
    // Null in a minimal Env.
    Quintara::NetworkAdapterList* NetworkAdapterList() const { return iNetworkAdapterList; }
    // Null until a stack registers.
    Net::CpStack* CpStack() const { return iCpStack; }
    Net::DvStack* DvStack() const { return iDvStack; }
    static void GetVersion(uint32_t& aMajor, uint32_t& aMinor);
    // Deletes the params held and takes and applies these.
    void SetInitParams(Net::InitParams* aParams);

    void AddLiveObject(IStackObject& aObject);
    void RemoveLiveObject(IStackObject& aObject);
    void PrintLiveObjects();

    void AddSuspendObserver(ISuspendObserver& aObserver);
    void RemoveSuspendObserver(ISuspendObserver& aObserver);
    void AddResumeObserver(IResumeObserver& aObserver);
    void RemoveResumeObserver(IResumeObserver& aObserver);
    void NotifySuspended();
    void NotifyResumed();

    uint32_t NextSequenceNumber();
    uint32_t Random();
    // A value in [aMin, aMax).
    uint32_t RandomInRange(uint32_t aMax, uint32_t aMin);
    void SetRandomSeed(uint32_t aSeed);

    // A value of kMaxUserAgentBytes or more is ignored.
    void SetHttpUserAgent(const Brx& aUserAgent);
    bool HasHttpUserAgent() const;
    void WriteHttpUserAgent(IWriter& aWriter) const;
private:
    Env();
    void Construct(FunctorMsg& aLogOutput, uint32_t aOsCreateValue);
    void ApplyInitParams(Net::InitParams* aParams);
private:
    OsContext* iOsContext;
    Quintara::Log* iLog;
    Net::InitParams* iInitParams;
    ThreadPriorityArbitrator* iPriorityArbitrator;
    std::vector<ISuspendObserver*> iSuspendObservers;
    std::vector<IResumeObserver*> iResumeObservers;
    Quintara::Mutex* iObserverLock;   // "ENVR"
    uint32_t iSequenceNumber;
    std::set<IStackObject*> iLiveObjects;
    mutable Quintara::Mutex* iLock;   // "ENVP"
    Bws<kMaxUserAgentBytes> iUserAgent;
    Quintara::TimerManager* iTimerManager = nullptr;
    Quintara::NetworkAdapterList* iNetworkAdapterList = nullptr;
    Net::CpStack* iCpStack = nullptr;
    Net::DvStack* iDvStack = nullptr;
};

extern Env* gEnv;

} // namespace Quintara

#endif // HEADER_QUINTARA_ENV

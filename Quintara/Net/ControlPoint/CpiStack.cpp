#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/ControlPoint/Upnp/XmlFetcher.h>

#include <exception>
#include <stdio.h>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

static const uint32_t kThreadPriority = Thread::kPriorityNormal;
static const uint32_t kThreadStackBytes = 32768;
static const Brn kErrorUnknown("Unknown");
static const Brn kErrorTimedOut("Connection timed out");
static const Brn kErrorInvalidOutput("Invalid output parameter");

namespace Quintara {
namespace Net {

// One thread that performs the calls handed to it, one at a time.
class Invoker : public Thread
{
public:
    Invoker(const char* aName, Fifo<Invoker*>& aFree);
    ~Invoker() override;
    void Invoke(Net::Invocation* aInvocation);
    void Interrupt(const CpiService& aService);
    // Handed or performing a call of aService.
    bool Holds(const CpiService& aService);
private:
    void Run() override;
    // True when the thread was killed during the call.
    bool Perform(Net::Invocation& aInvocation);
    void Record(Net::Invocation& aInvocation, Quintara::Error::ELevel aLevel, uint32_t aCode,
                const Brx& aDescription, const char* aWord);
    void RecordUnexpected(Net::Invocation& aInvocation, const char* aMessage, const char* aFile, uint32_t aLine);
private:
    Fifo<Invoker*>& iFree;
    Net::Invocation* iInvocation;
    Mutex iLock; // "MVOK"
};

} // namespace Net
} // namespace Quintara

// Invoker

Invoker::Invoker(const char* aName, Fifo<Invoker*>& aFree)
    : Thread(aName, kThreadPriority, kThreadStackBytes)
    , iFree(aFree)
    , iInvocation(nullptr)
    , iLock("MVOK")
{
}

Invoker::~Invoker()
{
    Kill();
    Join();
}

void Invoker::Invoke(Net::Invocation* aInvocation)
{
    {
        AutoMutex _(iLock);
        iInvocation = aInvocation;
    }
    Signal();
}

void Invoker::Interrupt(const CpiService& aService)
{
    AutoMutex _(iLock);
    if (iInvocation != nullptr) {
        iInvocation->Interrupt(aService);
    }
}

bool Invoker::Holds(const CpiService& aService)
{
    AutoMutex _(iLock);
    return iInvocation != nullptr && iInvocation->Service() == &aService;
}

void Invoker::Run()
{
    for (;;) {
        try {
            Wait();
        }
        catch (ThreadKill&) {
            // A hand-over that met the kill still completes, so that nobody waits for it.
            Net::Invocation* invocation;
            {
                AutoMutex _(iLock);
                invocation = iInvocation;
                iInvocation = nullptr;
            }
            if (invocation != nullptr) {
                invocation->SetError(Quintara::Error::eAsync, Net::Invocation::kCodeShutdown,
                                     Net::Invocation::kTextShutdown);
                invocation->SignalCompleted();
            }
            throw;
        }
        Net::Invocation* invocation;
        {
            AutoMutex _(iLock);
            invocation = iInvocation;
        }
        if (invocation == nullptr) {
            continue;
        }
        const bool killed = Perform(*invocation);
        // Cleared before the completion: its callbacks may destroy a service, whose
        // interruption then passes this invoker by instead of waiting on "MVOK".
        {
            AutoMutex _(iLock);
            iInvocation = nullptr;
        }
        invocation->SignalCompleted();
        iFree.Write(this);
        if (killed) {
            THROW(ThreadKill);
        }
    }
}

void Invoker::Record(Net::Invocation& aInvocation, Quintara::Error::ELevel aLevel, uint32_t aCode,
                     const Brx& aDescription, const char* aWord)
{
    aInvocation.SetError(aLevel, aCode, aDescription);
    if (Debug::Enabled(Debug::kService, Debug::kSeverityError)) {
        Quintara::Error::ELevel level = Quintara::Error::eNone;
        uint32_t code = 0;
        const char* description = "";
        (void)aInvocation.Error(level, code, description);
        const Brx& action = aInvocation.Action().Name();
        const Brx& udn = aInvocation.Device().Udn();
        Log::Print("Error - %s(%s, %d, %s) - from invocation %p, on action %.*s, from device %.*s\n", aWord,
                   Quintara::Error::LevelName(level), static_cast<int>(code), description,
                   static_cast<void*>(&aInvocation), static_cast<int>(action.Bytes()), action.Ptr(),
                   static_cast<int>(udn.Bytes()), udn.Ptr());
    }
}

// Not one of the failures a call is expected to raise: always logged, with its site
// when it has one.
void Invoker::RecordUnexpected(Net::Invocation& aInvocation, const char* aMessage, const char* aFile,
                               uint32_t aLine)
{
    aInvocation.SetError(Quintara::Error::eSocket, 1, kErrorUnknown);
    const Brx& action = aInvocation.Action().Name();
    const Brx& udn = aInvocation.Device().Udn();
    if (aFile != nullptr) {
        Log::Print("Error - %s at %s:%u - from invocation %p, on action %.*s, from device %.*s\n", aMessage, aFile,
                   static_cast<unsigned>(aLine), static_cast<void*>(&aInvocation),
                   static_cast<int>(action.Bytes()), action.Ptr(), static_cast<int>(udn.Bytes()), udn.Ptr());
    }
    else {
        Log::Print("Error - %s - from invocation %p, on action %.*s, from device %.*s\n", aMessage,
                   static_cast<void*>(&aInvocation), static_cast<int>(action.Bytes()), action.Ptr(),
                   static_cast<int>(udn.Bytes()), udn.Ptr());
    }
}

bool Invoker::Perform(Net::Invocation& aInvocation)
{
    if (Debug::Enabled(Debug::kService, Debug::kSeverityInfo)) {
        const Brx& action = aInvocation.Action().Name();
        const Brx& udn = aInvocation.Device().Udn();
        Log::Print("Invoker::Run (%.*s %p), action %.*s, device %.*s\n", static_cast<int>(Name().Bytes()),
                   Name().Ptr(), static_cast<void*>(&aInvocation), static_cast<int>(action.Bytes()), action.Ptr(),
                   static_cast<int>(udn.Bytes()), udn.Ptr());
    }
    using Level = Quintara::Error;
    try {
        aInvocation.Invocable().InvokeAction(aInvocation);
    }
    catch (HttpError&) {
        Record(aInvocation, Level::eHttp, 1, kErrorUnknown, "Http");
    }
    catch (UriError&) {
        Record(aInvocation, Level::eHttp, 1, kErrorUnknown, "Uri");
    }
    catch (NetworkError&) {
        Record(aInvocation, Level::eSocket, 1, kErrorUnknown, "Network");
    }
    catch (NetworkTimeout&) {
        Record(aInvocation, Level::eSocket, 2, kErrorTimedOut, "NetworkTimeout");
    }
    catch (ReaderError&) {
        Record(aInvocation, Level::eSocket, 1, kErrorUnknown, "Reader");
    }
    catch (WriterError&) {
        Record(aInvocation, Level::eSocket, 1, kErrorUnknown, "Writer");
    }
    catch (ParameterValidationError&) {
        Record(aInvocation, Level::eService, 2, kErrorInvalidOutput, "Parameter");
    }
    // Malformed remote data.
    catch (AsciiError&) {
        Record(aInvocation, Level::eSocket, 1, kErrorUnknown, "Ascii");
    }
    catch (XmlError&) {
        Record(aInvocation, Level::eSocket, 1, kErrorUnknown, "Xml");
    }
    catch (ThreadKill&) {
        aInvocation.SetError(Level::eAsync, Net::Invocation::kCodeShutdown, Net::Invocation::kTextShutdown);
        return true;
    }
    // An assertion reached through bad data among them: the invoker carries on.
    catch (Exception& e) {
        RecordUnexpected(aInvocation, e.Message(), e.File(), e.Line());
    }
    catch (std::exception& e) {
        RecordUnexpected(aInvocation, e.what(), nullptr, 0);
    }
    catch (...) {
        RecordUnexpected(aInvocation, "unknown exception", nullptr, 0);
    }
    return false;
}

// InvocationManager

InvocationManager::InvocationManager(CpStack& aStack)
    : Thread("InvocationManager", kThreadPriority, kThreadStackBytes)
    , iStack(aStack)
    , iLock("INVM")
    , iNumInvocations(aStack.Env().InitParams()->NumInvocations())
    , iNumInvokers(aStack.Env().InitParams()->NumActionInvokerThreads())
    , iFreeInvocations(iNumInvocations)
    , iWaitingInvocations(iNumInvocations)
    , iFreeInvokers(iNumInvokers)
    , iInvokers(new Invoker*[iNumInvokers]())
    , iActive(false)
    , iFreed("INVF", 0)
    , iWaitersGone("INVG", 0)
    , iFreeWaiters(0)
    , iHeldCompletionThreads(0)
    , iDispatching(false)
{
    try {
        for (uint32_t i = 0; i < iNumInvokers; i++) {
            char name[Thread::kMaxNameBytes + 12];
            (void)snprintf(name, sizeof(name), "ActionInvoker %u", static_cast<unsigned>(i));
            iInvokers[i] = new Invoker(name, iFreeInvokers);
            iFreeInvokers.Write(iInvokers[i]);
            iInvokers[i]->Start();
        }
        for (uint32_t i = 0; i < iNumInvocations; i++) {
            iFreeInvocations.Write(new Net::Invocation(aStack, iFreeInvocations));
        }
    }
    catch (...) {
        while (iFreeInvocations.SlotsUsed() > 0) {
            delete iFreeInvocations.Read();
        }
        for (uint32_t i = iNumInvokers; i > 0; i--) {
            delete iInvokers[i - 1];
        }
        delete[] iInvokers;
        throw;
    }
    iActive = true;
    Start();
}

InvocationManager::~InvocationManager()
{
    uint32_t waiters;
    {
        AutoMutex _(iLock);
        iActive = false;
        waiters = iFreeWaiters;
        for (uint32_t i = 0; i < waiters; i++) {
            iFreed.Signal();
        }
    }
    // A manager thread waiting for an idle invoker is not woken by the kill.
    iFreeInvokers.ReadInterrupt(true);
    Kill();
    Join();

    // Queued before shutdown and never handed to an invoker.
    std::vector<Net::Invocation*> waiting;
    {
        AutoMutex _(iLock);
        while (iWaitingInvocations.SlotsUsed() > 0) {
            waiting.push_back(iWaitingInvocations.Read());
        }
    }
    for (Net::Invocation* invocation : waiting) {
        CompleteAtShutdown(invocation);
    }

    // Every invoker stops before any goes: a completion still running may interrupt
    // through all of them.
    for (uint32_t i = 0; i < iNumInvokers; i++) {
        iInvokers[i]->Kill();
    }
    for (uint32_t i = 0; i < iNumInvokers; i++) {
        iInvokers[i]->Join();
    }
    for (uint32_t i = 0; i < iNumInvokers; i++) {
        delete iInvokers[i];
    }
    delete[] iInvokers;
    iInvokers = nullptr;

    if (waiters > 0) {
        iWaitersGone.Wait();
    }
    uint32_t deleted = 0;
    {
        // Also waits for the last woken caller to release "INVM".
        AutoMutex _(iLock);
        while (iFreeInvocations.SlotsUsed() > 0) {
            delete iFreeInvocations.Read();
            deleted++;
        }
    }
    if (deleted < iNumInvocations) {
        // Taken and never invoked: waiting for them would hang the close.
        Log::Print("InvocationManager: %u invocations still taken at shutdown, leaked\n",
                   static_cast<unsigned>(iNumInvocations - deleted));
    }
}

Net::Invocation* InvocationManager::Invocation()
{
    bool poolEmpty = false;
    return Invocation(true, poolEmpty);
}

Net::Invocation* InvocationManager::Invocation(bool aWait, bool& aPoolEmpty)
{
    aPoolEmpty = false;
    AutoMutex _(iLock);
    for (;;) {
        if (!iActive) {
            return nullptr;
        }
        // Every read is made here under "INVM", so an entry counted is one this reader gets.
        if (iFreeInvocations.SlotsUsed() > 0) {
            return iFreeInvocations.Read();
        }
        if (!aWait) {
            aPoolEmpty = true;
            return nullptr;
        }
        iFreeWaiters++;
        iLock.Signal();
        iFreed.Wait();
        iLock.Wait();
        iFreeWaiters--;
        if (!iActive && iFreeWaiters == 0) {
            // The destructor waits for the last woken caller before the pool goes.
            iWaitersGone.Signal();
        }
    }
}

void InvocationManager::NotifyInvocationFreed()
{
    AutoMutex _(iLock);
    if (iFreeWaiters > 0) {
        iFreed.Signal();
    }
}

void InvocationManager::Invoke(Net::Invocation* aInvocation)
{
    InitParams* params = iStack.Env().InitParams();
    if (params != nullptr && params->AsyncBeginHandler()) {
        // The invocation must still be queued or completed whatever the handler does.
        try {
            params->AsyncBeginHandler()(*aInvocation);
        }
        catch (Exception& e) {
            Log::Print("InvocationManager: asynchronous-begin handler threw %s at %s:%u\n", e.Message(), e.File(),
                       static_cast<unsigned>(e.Line()));
        }
        catch (std::exception& e) {
            Log::Print("InvocationManager: asynchronous-begin handler threw %s\n", e.what());
        }
    }
    Invoker* invoker = nullptr;
    {
        AutoMutex _(iLock);
        if (!iActive) {
            invoker = nullptr;
        }
        else if (TakeIdleInvoker(*aInvocation, invoker)) {
            // Nothing queued before it and an invoker idle: the manager thread's hop
            // would only add a wake-up.
        }
        else {
            // Never blocks: the fifo has room for every invocation there is.
            iWaitingInvocations.Write(aInvocation);
            Signal();
            return;
        }
    }
    if (invoker != nullptr) {
        invoker->Invoke(aInvocation);
        return;
    }
    CompleteAtShutdown(aInvocation);
}

bool InvocationManager::TakeIdleInvoker(const Net::Invocation& aInvocation, Invoker*& aInvoker)
{
    // Only the manager thread reads idle invokers otherwise, and only while dispatching;
    // an interrupted service's call is completed there, as before.
    const CpiService* service = aInvocation.Service();
    if (iDispatching || iWaitingInvocations.SlotsUsed() > 0 || iFreeInvokers.SlotsUsed() == 0 ||
        (service != nullptr && service->Interrupted())) {
        return false;
    }
    aInvoker = iFreeInvokers.Read();
    return true;
}

void InvocationManager::Interrupt(const CpiService& aService)
{
    Thread* current = Thread::Current();
    for (uint32_t i = 0; i < iNumInvokers; i++) {
        Invoker* invoker = iInvokers[i];
        if (static_cast<Thread*>(invoker) != current) {
            invoker->Interrupt(aService);
        }
    }
}

void InvocationManager::WaitForCalls(const CpiService& aService)
{
    // Interrupted calls end within moments; polling keeps the invokers free of waiters.
    Thread* current = Thread::Current();
    for (uint32_t i = 0; i < iNumInvokers; i++) {
        Invoker* invoker = iInvokers[i];
        if (static_cast<Thread*>(invoker) == current) {
            continue;
        }
        while (invoker->Holds(aService)) {
            Thread::Sleep(1);
        }
    }
}

bool InvocationManager::HoldCompletionThread()
{
    // The manager thread hands calls to the invokers: waiting there would wait for ever.
    if (Thread::Current() == static_cast<Thread*>(this)) {
        return false;
    }
    AutoMutex _(iLock);
    if (iHeldCompletionThreads + 1 >= iNumInvokers) {
        return false;
    }
    iHeldCompletionThreads++;
    return true;
}

void InvocationManager::ReleaseCompletionThread()
{
    AutoMutex _(iLock);
    ASSERT(iHeldCompletionThreads > 0);
    iHeldCompletionThreads--;
}

void InvocationManager::CompleteAtShutdown(Net::Invocation* aInvocation)
{
    CpiService* service = aInvocation->Service();
    if (service != nullptr && service->Interrupted()) {
        aInvocation->SetError(Quintara::Error::eAsync, Net::Invocation::kCodeInterrupted,
                              Net::Invocation::kTextInterrupted);
    }
    else {
        aInvocation->SetError(Quintara::Error::eAsync, Net::Invocation::kCodeShutdown,
                              Net::Invocation::kTextShutdown);
    }
    aInvocation->SignalCompleted();
}

void InvocationManager::Run()
{
    for (;;) {
        Wait();
        Net::Invocation* invocation;
        {
            AutoMutex _(iLock);
            invocation = iWaitingInvocations.Read();
            iDispatching = true;
        }
        CpiService* service = invocation->Service();
        if (service != nullptr && service->Interrupted()) {
            EndDispatch();
            invocation->SetError(Quintara::Error::eAsync, Net::Invocation::kCodeInterrupted,
                                 Net::Invocation::kTextInterrupted);
            invocation->SignalCompleted();
            continue;
        }
        Invoker* invoker;
        try {
            invoker = iFreeInvokers.Read();
        }
        catch (FifoReadError&) {
            EndDispatch();
            CompleteAtShutdown(invocation);
            return;
        }
        EndDispatch();
        invoker->Invoke(invocation);
    }
}

void InvocationManager::EndDispatch()
{
    AutoMutex _(iLock);
    iDispatching = false;
}

// CpStack

CpStack::CpStack(Quintara::Env& aEnv)
    : iEnv(aEnv)
    , iInvocationManager(nullptr)
    , iXmlFetchManager(nullptr)
    , iSubscriptionManager(nullptr)
    , iDeviceListUpdater(nullptr)
{
    iEnv.SetCpStack(this);
    try {
        iInvocationManager = new Net::InvocationManager(*this);
        iXmlFetchManager = new Net::XmlFetchManager(*this);
        // Subscriptions need timers, adapters and settings: a minimal library context
        // has no eventing.
        if (iEnv.InitParams() != nullptr && iEnv.TimerManager() != nullptr && iEnv.NetworkAdapterList() != nullptr) {
            iSubscriptionManager = new CpiSubscriptionManager(*this);
        }
        iDeviceListUpdater = new CpiDeviceListUpdater();
    }
    catch (...) {
        // The library context must never delete a stack that failed to build.
        Teardown();
        iEnv.SetCpStack(nullptr);
        throw;
    }
}

CpStack::~CpStack()
{
    Teardown();
    if (iEnv.CpStack() == this) {
        iEnv.SetCpStack(nullptr);
    }
}

void CpStack::Teardown()
{
    delete iDeviceListUpdater;
    iDeviceListUpdater = nullptr;
    // Before the managers its subscribers' exchanges may use, after the lists that hand
    // out devices; it waits for the subscriptions the services still hold. The pointer
    // stays set meanwhile: the event sessions still look subscriptions up through it.
    delete iSubscriptionManager;
    iSubscriptionManager = nullptr;
    // Each pointer stays set while its object is destroyed: completions at shutdown
    // still reach the invocation manager through the stack.
    delete iXmlFetchManager;
    iXmlFetchManager = nullptr;
    delete iInvocationManager;
    iInvocationManager = nullptr;
}

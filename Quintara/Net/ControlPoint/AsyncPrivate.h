#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_ASYNCPRIVATE
#define HEADER_QUINTARA_NET_CONTROLPOINT_ASYNCPRIVATE

#include <Quintara/Export.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/Invocation.h>

namespace Quintara {
namespace Net {

// The base of a proxy's synchronous action calls. The calling thread makes one on its
// stack, begins the action with Functor() as the completion, then Waits:
//
//   SyncGetVolume sync(*this, aVolume);
//   BeginGetVolume(sync.Functor());
//   sync.Wait();
//
// CompleteRequest runs on the thread completing the invocation (an "ActionInvoker %d"
// thread, the "InvocationManager" thread or the thread closing the library), and Wait
// returns once it has ended. An invocation begun through CpProxy::Invocation with this
// functor is marked synchronous, so that a call from a completion functor that could
// only wait for ever is refused with ProxyError (Async, 4) instead.
class KELVO_EXPORT SyncProxyAction : public INonCopyable
{
public:
    virtual ~SyncProxyAction();
    // The completion functor to pass to the invocation.
    FunctorAsync& Functor() { return iFunctor; }
    // Throws a copy of the ProxyError that ended the call, if one did.
    void Wait();
    // Whether aFunctor is the completion of the innermost SyncProxyAction made on the
    // calling thread, that is whether the caller is about to wait for that call.
    static bool IsSynchronous(const FunctorAsync& aFunctor);
protected:
    SyncProxyAction();
    // Reads the call's results; throws ProxyError when the invocation failed.
    virtual void CompleteRequest(IAsync& aAsync) = 0;
private:
    void ReportComplete(IAsync& aAsync);
private:
    Semaphore iSem; // "SYNC"
    FunctorAsync iFunctor;
    ProxyError iError;
    const void* iOuter; // the calling thread's previous SyncProxyAction, compared only
};

typedef void (*AsyncOutputCallback)(const char* aKey, const char* aValue);

// Passes each key and value of an asynchronous operation to a C callback.
class AsyncOutput : public IAsyncOutput
{
public:
    explicit AsyncOutput(AsyncOutputCallback aCallback) : iCallback(aCallback) {}
    void Output(const char* aKey, const char* aValue) override;
private:
    AsyncOutputCallback iCallback;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_ASYNCPRIVATE

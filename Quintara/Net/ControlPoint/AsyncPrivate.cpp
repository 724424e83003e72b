#include <Quintara/Net/ControlPoint/AsyncPrivate.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// What the waiting caller sees when the result handling failed with anything but a
// ProxyError: the code of an unknown failure, so that it never reads unset results.
constexpr uint32_t kUnknownLevel = Error::eSocket;
constexpr uint32_t kUnknownCode = 1;

// The completion functor's object of the innermost SyncProxyAction made on this thread.
// Only compared, never followed.
thread_local const void* tSyncCall = nullptr;

} // namespace

// SyncProxyAction

SyncProxyAction::SyncProxyAction()
    : iSem("SYNC", 0)
    , iFunctor(MakeFunctorAsync(*this, &SyncProxyAction::ReportComplete))
    , iOuter(tSyncCall)
{
    tSyncCall = iFunctor.Object();
}

SyncProxyAction::~SyncProxyAction()
{
    if (tSyncCall == iFunctor.Object()) {
        tSyncCall = iOuter;
    }
}

void SyncProxyAction::Wait()
{
    iSem.Wait();
    if (iError.Level() != Error::eNone) {
        throw ProxyError(iError);
    }
}

bool SyncProxyAction::IsSynchronous(const FunctorAsync& aFunctor)
{
    return !aFunctor.IsEmpty() && aFunctor.Object() == tSyncCall;
}

void SyncProxyAction::ReportComplete(IAsync& aAsync)
{
    // The waiting caller may destroy this object as soon as it is woken: nothing here
    // touches it after the signal.
    AutoSemaphoreSignal signal(iSem);
    try {
        CompleteRequest(aAsync);
    }
    catch (ProxyError& aError) {
        iError = aError;
        throw;
    }
    catch (AssertionFailed&) {
        iError = ProxyError(KELVO_FILE, __LINE__, kUnknownLevel, kUnknownCode);
        throw;
    }
    catch (Exception&) {
        iError = ProxyError(KELVO_FILE, __LINE__, kUnknownLevel, kUnknownCode);
        ASSERTS();
    }
    catch (...) {
        iError = ProxyError(KELVO_FILE, __LINE__, kUnknownLevel, kUnknownCode);
        throw;
    }
}

// AsyncOutput

void AsyncOutput::Output(const char* aKey, const char* aValue)
{
    if (iCallback != nullptr) {
        iCallback(aKey, aValue);
    }
}

#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPPROXYC
#define HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPPROXYC

/* C API of control-point proxies: a service of a device with evented properties.
 *
 * Add every property (ServicePropertyCreate...Cp) before subscribing; the
 * proxy's events then set them, and their callbacks run on the thread delivering the
 * event, as do the property-changed and initial-event callbacks. Read several
 * properties that belong together between CpProxyPropertyReadLock and
 * CpProxyPropertyReadUnlock; never hold that lock across a wait for a callback.
 *
 * Invoke the proxy's actions through its service (CpProxyService and the CpService
 * functions).
 *
 * A proxy may be destroyed from any of its callbacks: no callback of it runs once
 * CpProxyDestroy has returned. From a property callback the rest of that event is
 * not reported; from a completion callback the proxy's outstanding invocations
 * complete without calling theirs (see CpServiceDestroy).
 *
 * Misuse (a null handle) is reported as an unhandled exception and the function
 * returns null or 0. */

#include <Quintara/Export.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>

#include <stdint.h>

/* A proxy. */
typedef void* THandle;

/* A proxy of the service of that type on the device, of the version the device
 * offers (CpProxyVersion). */
KELVO_C_API THandle CpProxyCreate(const char* aDomain, const char* aName, uint32_t aVersion, CpDeviceC aDevice);
/* Destroys the service first, waiting for its invocations as CpServiceDestroy does;
 * null is ignored. */
KELVO_C_API void CpProxyDestroy(THandle aProxy);
/* The proxy's service, for CpServiceInvocation and CpServiceInvokeAction. Destroyed
 * with the proxy: never pass it to CpServiceDestroy. */
KELVO_C_API CpService CpProxyService(THandle aProxy);
/* 0; -1 when the proxy has no property. */
KELVO_C_API int32_t CpProxySubscribe(THandle aProxy);
KELVO_C_API void CpProxyUnsubscribe(THandle aProxy);
/* aCallback(aPtr) after each event that changed a property, and after the first. */
KELVO_C_API void CpProxySetPropertyChanged(THandle aProxy, KelvoCallback aCallback, void* aPtr);
/* aCallback(aPtr) once after the first event of a subscription; at once (on this
 * thread) as well when that event was already processed. */
KELVO_C_API void CpProxySetPropertyInitialEvent(THandle aProxy, KelvoCallback aCallback, void* aPtr);
KELVO_C_API uint32_t CpProxyVersion(THandle aProxy);
KELVO_C_API void CpProxyPropertyReadLock(THandle aProxy);
KELVO_C_API void CpProxyPropertyReadUnlock(THandle aProxy);
/* The proxy takes the property over. A second property of a name already added is
 * refused and stays the caller's. */
KELVO_C_API void CpProxyAddProperty(THandle aProxy, ServiceProperty aProperty);

#ifdef __cplusplus

#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <set>
#include <string>

namespace Quintara {
namespace Net {

class CpDevice;
class CpiDevice;
class CpiService;
class CpProxy;
class IInvocable;
class Property;

// The object behind a proxy handle. A proxy written for a particular service derives
// from it, passes the device to the protected constructor, sets iProxy, and calls
// DestroyService first in its own destructor (before its actions go).
class KELVO_EXPORT CpProxyC : public INonCopyable
{
public:
    CpProxyC(const char* aDomain, const char* aName, uint32_t aVersion, CpiDevice& aDevice);
    virtual ~CpProxyC();
    void Subscribe();
    void Unsubscribe();
    void SetPropertyChanged(Functor& aFunctor);
    void SetPropertyInitialEvent(Functor& aFunctor);
    uint32_t Version() const;
    void PropertyReadLock();
    void PropertyReadUnlock();
    // Takes the property over; false, leaving it the caller's, when a property of
    // that name was added before.
    bool AddProperty(Property* aProperty);
    void ReportEvent(Functor aFunctor);
    void DestroyService();
    Mutex& GetPropertyReadLock() const;
    // Null after DestroyService.
    CpiService* Service() const;
    IInvocable& Invocable() const;
    // Throws ProxyNotSubscribed unless the proxy is subscribed (its first event came).
    void CheckSubscribed() const;
protected:
    // Holds a device reference; the deriving class sets iProxy.
    explicit CpProxyC(CpiDevice& aDevice);
    CpProxy& Proxy() const;
protected:
    CpProxy* iProxy;
    CpDevice* iDevice;
private:
    std::set<std::string> iPropertyNames;
};

} // namespace Net
} // namespace Quintara

#endif /* __cplusplus */

#endif /* HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPPROXYC */

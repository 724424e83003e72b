#include <Quintara/Net/Bindings/C/ControlPoint/CpProxyC.h>
#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceCPrivate.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Net/ControlPoint/CpDeviceCore.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/Service/Service.h>

using namespace Quintara;
using namespace Quintara::Net;

// CpProxyC

CpProxyC::CpProxyC(const char* aDomain, const char* aName, uint32_t aVersion, CpiDevice& aDevice)
    : iProxy(new CpProxy(aDomain, aName, aVersion, aDevice))
    , iDevice(nullptr)
{
}

CpProxyC::CpProxyC(CpiDevice& aDevice)
    : iProxy(nullptr)
    , iDevice(new CpDevice(aDevice))
{
}

CpProxyC::~CpProxyC()
{
    if (iProxy != nullptr) {
        DestroyService();
        delete iProxy;
    }
    if (iDevice != nullptr) {
        iDevice->RemoveRef();
    }
}

CpProxy& CpProxyC::Proxy() const
{
    ASSERT(iProxy != nullptr);
    return *iProxy;
}

void CpProxyC::Subscribe()
{
    Proxy().Subscribe();
}

void CpProxyC::Unsubscribe()
{
    Proxy().Unsubscribe();
}

void CpProxyC::SetPropertyChanged(Functor& aFunctor)
{
    Proxy().SetPropertyChanged(aFunctor);
}

void CpProxyC::SetPropertyInitialEvent(Functor& aFunctor)
{
    Proxy().SetPropertyInitialEvent(aFunctor);
}

uint32_t CpProxyC::Version() const
{
    return Proxy().Version();
}

void CpProxyC::PropertyReadLock()
{
    Proxy().PropertyReadLock().Wait();
}

void CpProxyC::PropertyReadUnlock()
{
    Proxy().PropertyReadLock().Signal();
}

bool CpProxyC::AddProperty(Property* aProperty)
{
    ASSERT(aProperty != nullptr);
    const Brx& name = aProperty->Parameter().Name();
    // The proxy ignores a second property of a name; its caller must know it kept it.
    if (!iPropertyNames.insert(std::string(reinterpret_cast<const char*>(name.Ptr()), name.Bytes())).second) {
        return false;
    }
    Proxy().AddProperty(aProperty);
    return true;
}

void CpProxyC::ReportEvent(Functor aFunctor)
{
    Proxy().ReportEvent(aFunctor);
}

void CpProxyC::DestroyService()
{
    CpiService* service = Proxy().Service();
    if (service == nullptr) {
        return;
    }
    BeginDestroyCpServiceC(*service);
    Proxy().DestroyService();
    EndDestroyCpServiceC(service);
}

Mutex& CpProxyC::GetPropertyReadLock() const
{
    return Proxy().PropertyReadLock();
}

CpiService* CpProxyC::Service() const
{
    return Proxy().Service();
}

IInvocable& CpProxyC::Invocable() const
{
    return Proxy().Device();
}

void CpProxyC::CheckSubscribed() const
{
    if (Proxy().SubscriptionStatus() != CpProxy::eSubscribed) {
        THROW(ProxyNotSubscribed);
    }
}

// C functions

static CpProxyC& ProxyOf(THandle aProxy)
{
    ASSERT(aProxy != nullptr);
    return *static_cast<CpProxyC*>(aProxy);
}

THandle CpProxyCreate(const char* aDomain, const char* aName, uint32_t aVersion, CpDeviceC aDevice)
{
    return CBoundary([&]() -> THandle {
        ASSERT(aDevice != nullptr);
        ASSERT(aDomain != nullptr);
        ASSERT(aName != nullptr);
        return static_cast<THandle>(new CpProxyC(aDomain, aName, aVersion, *static_cast<CpiDevice*>(aDevice)));
    });
}

void CpProxyDestroy(THandle aProxy)
{
    CBoundary([&] { delete static_cast<CpProxyC*>(aProxy); });
}

CpService CpProxyService(THandle aProxy)
{
    return CBoundary([&] { return static_cast<CpService>(ProxyOf(aProxy).Service()); });
}

int32_t CpProxySubscribe(THandle aProxy)
{
    return CBoundary([&]() -> int32_t {
        CpProxyC& proxy = ProxyOf(aProxy);
        try {
            proxy.Subscribe();
        }
        catch (SubscriptionErrorUnrecoverable&) {
            return -1;
        }
        return 0;
    }, -1);
}

void CpProxyUnsubscribe(THandle aProxy)
{
    CBoundary([&] { ProxyOf(aProxy).Unsubscribe(); });
}

void CpProxySetPropertyChanged(THandle aProxy, KelvoCallback aCallback, void* aPtr)
{
    CBoundary([&] {
        CpProxyC& proxy = ProxyOf(aProxy);
        Functor functor = MakeFunctorC(aCallback, aPtr);
        proxy.SetPropertyChanged(functor);
    });
}

void CpProxySetPropertyInitialEvent(THandle aProxy, KelvoCallback aCallback, void* aPtr)
{
    CBoundary([&] {
        CpProxyC& proxy = ProxyOf(aProxy);
        Functor functor = MakeFunctorC(aCallback, aPtr);
        proxy.SetPropertyInitialEvent(functor);
    });
}

uint32_t CpProxyVersion(THandle aProxy)
{
    return CBoundary([&] { return ProxyOf(aProxy).Version(); });
}

void CpProxyPropertyReadLock(THandle aProxy)
{
    CBoundary([&] { ProxyOf(aProxy).PropertyReadLock(); });
}

void CpProxyPropertyReadUnlock(THandle aProxy)
{
    CBoundary([&] { ProxyOf(aProxy).PropertyReadUnlock(); });
}

void CpProxyAddProperty(THandle aProxy, ServiceProperty aProperty)
{
    CBoundary([&] {
        CpProxyC& proxy = ProxyOf(aProxy);
        ASSERT(aProperty != nullptr);
        (void)proxy.AddProperty(static_cast<Property*>(aProperty));
    });
}

#include <Quintara/Net/ControlPoint/Dv/CpiDeviceDv.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Dv/InvocationDv.h>
#include <Quintara/Net/ControlPoint/Dv/PropertyWriterDv.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kUserAgentLocal("Device/local");
static const uint32_t kCodeNotFound = 404;
static const Brn kTextNotFound("Not Found");

CpiDeviceDv::CpiDeviceDv(CpStack& aCpStack, DviDevice& aDevice)
    : iDevice(nullptr)
    , iDvDevice(&aDevice)
    , iLock("CpDv")
    , iSubscriptionsGone("CpDv", 1)
    , iInvocable(nullptr)
{
    iDvDevice->AddRef();
    iDevice = new CpiDevice(aCpStack, aDevice.Udn(), *this, *this, nullptr);
    // Nothing to fetch: the hosted device is described already.
    iDevice->MarkReady();
    iInvocable = new Invocable(*this);
}

CpiDeviceDv::~CpiDeviceDv()
{
    iSubscriptionsGone.Wait();
    delete iInvocable;
}

void CpiDeviceDv::Release()
{
    iDvDevice->RemoveRef();
    iDvDevice = nullptr;
    iDevice = nullptr;
    delete this;
}

void CpiDeviceDv::InvokeAction(Invocation& aInvocation)
{
    iDvDevice->GetDvStack().UpdateUserAgent(kUserAgentLocal);
    aInvocation.SetInvocable(*iInvocable);
    iDevice->GetCpStack().InvocationManager().Invoke(&aInvocation);
}

void CpiDeviceDv::Invocable::InvokeAction(Invocation& aInvocation)
{
    iDevice.Invoke(aInvocation);
}

void CpiDeviceDv::Invoke(Invocation& aInvocation)
{
    const ServiceType& type = aInvocation.ServiceType();
    DviService* service = iDvDevice->ServiceReference(type);
    if (service == nullptr) {
        LOG(Debug::kCpDeviceDv, Debug::kSeverityError,
            "CpiDeviceDv::Invocable::InvokeAction failed lookup for service %.*s:%.*s:%u\n",
            (int)type.Domain().Bytes(), (const char*)type.Domain().Ptr(), (int)type.Name().Bytes(),
            (const char*)type.Name().Ptr(), (unsigned)type.Version());
        aInvocation.SetError(Quintara::Error::eUpnp, kCodeNotFound, kTextNotFound);
        return;
    }
    AutoServiceRef _(service);
    InvocationDv invocation(aInvocation, *service);
    invocation.Invoke();
}

bool CpiDeviceDv::GetAttribute(const char* aKey, Brh& aValue) const
{
    const char* value = nullptr;
    iDvDevice->GetAttribute(aKey, &value);
    if (value == nullptr) {
        return false;
    }
    aValue.Set(value);
    return true;
}

uint32_t CpiDeviceDv::Subscribe(CpiSubscription& aSubscription, const Uri& /*aSubscriber*/)
{
    // Checked first, so that a missing service leaves nothing behind.
    DviService* service = iDvDevice->ServiceReference(aSubscription.ServiceType());
    if (service == nullptr) {
        THROW(XmlError);
    }
    AutoServiceRef serviceRef(service);

    Brh sid;
    iDvDevice->CreateSid(sid);
    Brh copy(sid);
    aSubscription.SetSid(copy);
    uint32_t duration = iDevice->GetCpStack().Env().InitParams()->SubscriptionDurationSecs();

    DvStack& dvStack = iDvDevice->GetDvStack();
    DviSubscription* subscription = new DviSubscription(dvStack, *iDvDevice, *this, nullptr, sid);
    // The record's reference; the creator's goes to the service below.
    subscription->AddRef();
    dvStack.SubscriptionManager().AddSubscription(*subscription);
    subscription->SetDuration(duration);
    {
        AutoMutex _(iLock);
        if (iMap.empty()) {
            iSubscriptionsGone.Wait();
        }
        iMap[Brn(subscription->Sid())] = Record{&aSubscription, subscription};
        iDevice->AddRef();
    }
    // Starts the subscription and queues its initial event.
    service->AddSubscription(subscription);
    return duration;
}

uint32_t CpiDeviceDv::Renew(CpiSubscription& aSubscription)
{
    uint32_t duration = iDevice->GetCpStack().Env().InitParams()->SubscriptionDurationSecs();
    Brh sid;
    aSubscription.Sid(sid);
    DviSubscription* subscription = nullptr;
    {
        AutoMutex _(iLock);
        Map::iterator it = iMap.find(Brn(sid));
        if (it != iMap.end() && it->second.iSubscription == &aSubscription
            && it->second.iDvSubscription->TryAddRef()) {
            subscription = it->second.iDvSubscription;
        }
    }
    // The device side has dropped it (expired, or its service went): a renewal that
    // reported success would leave the control point waiting for events that never come.
    if (subscription == nullptr) {
        THROW(DvSubscriptionError);
    }
    // Outside "CpDv": the renewal takes the subscription's "DSb1", inside which a
    // publication takes "CpDv".
    try {
        subscription->Renew(duration);
    }
    catch (...) {
        subscription->RemoveRef();
        throw;
    }
    subscription->RemoveRef();
    return duration;
}

void CpiDeviceDv::Unsubscribe(CpiSubscription& /*aSubscription*/, const Brx& aSid)
{
    DviSubscription* subscription;
    {
        AutoMutex _(iLock);
        Map::iterator it = iMap.find(Brn(aSid));
        if (it == iMap.end()) {
            return;
        }
        subscription = it->second.iDvSubscription;
    }
    // Waits for a publication in progress; none starts afterwards.
    subscription->Remove();
    {
        AutoMutex _(iLock);
        Map::iterator it = iMap.find(Brn(aSid));
        if (it != iMap.end()) {
            it->second.iSubscription = nullptr;
        }
    }
    // The record itself goes when the device side reports the subscription deleted.
    subscription->RemoveRef();
}

uint32_t CpiDeviceDv::ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion)
{
    DviService* service = iDvDevice->ServiceReference(ServiceType(aDomain, aType, 0));
    if (service == nullptr) {
        return aProxyVersion;
    }
    const uint32_t version = service->ServiceType().Version();
    service->RemoveRef();
    return version;
}

IPropertyWriter* CpiDeviceDv::ClaimWriter(IDviSubscriptionUserData* /*aUserData*/, const Brx& aSid,
                                          uint32_t aSequenceNumber)
{
    CpiSubscription* subscription = nullptr;
    bool found;
    {
        AutoMutex _(iLock);
        Map::iterator it = iMap.find(Brn(aSid));
        found = (it != iMap.end());
        if (found) {
            subscription = it->second.iSubscription;
            if (subscription != nullptr) {
                // The writer's: it may end the event after the unsubscription finished.
                subscription->AddRef();
            }
        }
    }
    if (!found) {
        Log::Print("!!! CpiDeviceDv::ClaimWriter failed to find subscription\n");
        return nullptr;
    }
    if (subscription == nullptr) {
        // Unsubscribed: the publication fails and the device side drops it.
        return nullptr;
    }
    if (!subscription->UpdateSequenceNumber(aSequenceNumber)) {
        subscription->Resubscribe();
        subscription->RemoveRef();
        return nullptr;
    }
    // The event lock stays held until the writer ends the event (or is released without
    // an end), so that an unsubscription cannot slip in between the check and the event.
    try {
        return new PropertyWriterDv(*subscription);
    }
    catch (...) {
        subscription->Unlock();
        subscription->RemoveRef();
        throw;
    }
}

void CpiDeviceDv::ReleaseWriter(IPropertyWriter* aWriter)
{
    delete aWriter;
}

void CpiDeviceDv::NotifySubscriptionCreated(const Brx& /*aSid*/)
{
}

void CpiDeviceDv::NotifySubscriptionDeleted(const Brx& aSid)
{
    {
        AutoMutex _(iLock);
        Map::iterator it = iMap.find(Brn(aSid));
        ASSERT(it != iMap.end());
        iMap.erase(it);
        if (iMap.empty()) {
            iSubscriptionsGone.Signal();
        }
    }
    // After "CpDv": the last reference deletes this object and its lock.
    iDevice->RemoveRef();
}

void CpiDeviceDv::NotifySubscriptionStopped(const Brx& /*aSid*/)
{
}

void CpiDeviceDv::LogUserData(IWriter& aWriter, const IDviSubscriptionUserData& /*aUserData*/)
{
    aWriter.Write(Brn(", protocol: Dv"));
}

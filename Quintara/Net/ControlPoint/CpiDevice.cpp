/*
 * Implements a reference-counted handle that forwards each protocol call to the ICpiProtocol
 * object given at construction. The count and the three flags share iLock, which is held only for
 * the read or write itself, never across a protocol or observer call. The flags change nothing
 * here; CpiDeviceList reads them to decide whether a device may be added and whether its removal
 * is reported. Whoever constructs the device owns the first reference, and each AddRef needs its
 * own RemoveRef.
 */
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>

using namespace Quintara;
using namespace Quintara::Net;

// CpiDevice

CpiDevice::CpiDevice(CpStack& aStack, const Brx& aUdn, ICpiProtocol& aProtocol, ICpiDeviceObserver& aObserver,
                     void* aOwnerData)
    : iStack(aStack)
    , iUdn(aUdn)
    , iLock("CDVM")
    , iProtocol(aProtocol)
    , iObserver(aObserver)
    , iOwnerData(aOwnerData)
    , iRefCount(1)
    , iReady(false)
    , iExpired(false)
    , iAddedReported(false)
{
    iStack.Env().AddLiveObject(*this);
}

CpiDevice::~CpiDevice()
{
    LOG(Debug::kDevice, Debug::kSeverityInfo, "~CpiDevice for device %.*s\n", (int)iUdn.Bytes(),
        reinterpret_cast<const char*>(iUdn.Ptr()));
    // Holds because the destructor is private and RemoveRef deletes only after the count has
    // dropped to zero.
    ASSERT(iRefCount == 0);
    iStack.Env().RemoveLiveObject(*this);
}

void CpiDevice::AddRef()
{
    AutoMutex _(iLock);
    iRefCount++;
}

void CpiDevice::RemoveRef()
{
    bool dead;
    {
        AutoMutex _(iLock);
        // Decrement and test happen under one lock, so just one caller sees the end: from 2, two
        // racing callers get 1 and 0, and only the second deletes. The result is kept in a local
        // because iLock is a member and must be released before the device is deleted.
        dead = (--iRefCount <= 0);
    }
    if (dead) {
        // The protocol object goes first; the device is allocated on its own, so it
        // outlives the protocol object long enough to delete itself.
        iObserver.Release();
        delete this;
    }
}

void CpiDevice::MarkReady()
{
    AutoMutex _(iLock);
    iReady = true;
}

bool CpiDevice::IsReady() const
{
    AutoMutex _(iLock);
    return iReady;
}

void CpiDevice::SetExpired(bool aExpired)
{
    AutoMutex _(iLock);
    iExpired = aExpired;
}

bool CpiDevice::HasExpired() const
{
    AutoMutex _(iLock);
    return iExpired;
}

void CpiDevice::SetAddedReported()
{
    AutoMutex _(iLock);
    iAddedReported = true;
}

bool CpiDevice::AddedReported() const
{
    AutoMutex _(iLock);
    return iAddedReported;
}

void CpiDevice::InvokeAction(Invocation& aInvocation)
{
    iProtocol.InvokeAction(aInvocation);
}

bool CpiDevice::GetAttribute(const char* aKey, Brh& aValue) const
{
    return iProtocol.GetAttribute(aKey, aValue);
}

uint32_t CpiDevice::Subscribe(CpiSubscription& aSubscription, const Uri& aSubscriber)
{
    return iProtocol.Subscribe(aSubscription, aSubscriber);
}

uint32_t CpiDevice::Renew(CpiSubscription& aSubscription)
{
    return iProtocol.Renew(aSubscription);
}

void CpiDevice::Unsubscribe(CpiSubscription& aSubscription, const Brx& aSid)
{
    iProtocol.Unsubscribe(aSubscription, aSid);
}

bool CpiDevice::DropsSubscriptionsOnSubnetChange()
{
    return iProtocol.DropsSubscriptionsOnSubnetChange();
}

void CpiDevice::HandleRemovedBeforeReady()
{
    iProtocol.HandleRemovedBeforeReady();
}

uint32_t CpiDevice::ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion)
{
    return iProtocol.ServiceVersion(aDomain, aType, aProxyVersion);
}

void CpiDevice::PrintDetails()
{
    int32_t refCount;
    {
        AutoMutex _(iLock);
        // Copied so that iLock is not held while printing.
        refCount = iRefCount;
    }
    Log::Print("  CpiDevice: addr=%p, udn=", (void*)this);
    Log::Print(iUdn);
    Log::Print(", refCount=%u\n", (unsigned)refCount);
}

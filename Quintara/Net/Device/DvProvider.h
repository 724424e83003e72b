#ifndef HEADER_QUINTARA_NET_DEVICE_DVPROVIDER
#define HEADER_QUINTARA_NET_DEVICE_DVPROVIDER

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

class DvStack;
class DviDevice;
class DviService;

// The application's implementation of one service of one device. The constructor
// creates the service and adds it to the device, which must be disabled; a subclass
// then adds its actions and properties to iService and gives every property a value
// before the device is enabled.
//
// Action handlers receive their inputs as the transport parsed them: no range, step
// or allowed-value check is made on the way in, so a handler checks what it needs to
// and reports an error itself.
//
// Each effective property change is published to subscribers at once, unless the
// provider holds its properties lock: then all changes made under the lock go out as
// one publication when it is released, and subscribers see them as one consistent set.
class KELVO_EXPORT DvProvider : public INonCopyable
{
public:
    // Takes the service's properties lock: no event is written while it is held.
    void PropertiesLock();
    // Releases it and publishes once when a property changed meanwhile.
    void PropertiesUnlock();
protected:
    DvProvider(DviDevice& aDevice, const char* aDomain, const char* aType, uint32_t aVersion);
    // Disables the service, waiting for its running invocations, and drops its
    // handlers, so that later invocations are refused. The wait runs after a
    // subclass's own destructor: a handler still running then must not use the
    // subclass's members. From inside one of this provider's own actions it cannot
    // wait for itself: it logs, drops the handlers and raises DvSelfInvocationError
    // to that action instead.
    virtual ~DvProvider() noexcept(false);
    // Each stores the value without validating it; false (and nothing published)
    // when it equals the current one.
    bool SetPropertyInt(PropertyInt& aProperty, int32_t aValue);
    bool SetPropertyUint(PropertyUint& aProperty, uint32_t aValue);
    bool SetPropertyBool(PropertyBool& aProperty, bool aValue);
    bool SetPropertyString(PropertyString& aProperty, const Brx& aValue);
    bool SetPropertyBinary(PropertyBinary& aProperty, const Brx& aValue);
    // For a property whose value changed by other means: publishes, or notes the
    // change while the properties lock is held.
    void PropertyChanged();
protected:
    DviService* iService;
    DvStack& iDvStack;
private:
    Mutex iLock;                 // "DvPr": the two flags
    bool iLockedForUpdate;
    bool iChangedWhileLocked;
};

// Holds a provider's properties lock for a scope.
class KELVO_EXPORT AutoPropertiesLock : public INonCopyable
{
public:
    explicit AutoPropertiesLock(DvProvider& aProvider);
    ~AutoPropertiesLock();
private:
    DvProvider& iProvider;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVPROVIDER

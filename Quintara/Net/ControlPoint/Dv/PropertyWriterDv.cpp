/*
 * Feeds one device event into a CpiSubscription as a bracketed sequence: EventUpdateStart on
 * construction, an EventUpdate for each property written, then EventUpdateEnd, or EventUpdateError
 * if the writer dies first. Numbers and bools are encoded into stack bytes and passed with
 * iProcessor, which decodes those same forms.
 */
#include <Quintara/Net/ControlPoint/Dv/PropertyWriterDv.h>
#include <Quintara/Exception.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>

using namespace Quintara;
using namespace Quintara::Net;

PropertyWriterDv::PropertyWriterDv(CpiSubscription& aSubscription)
    : iSubscription(&aSubscription)
    , iEnded(false)
{
    iSubscription->EventUpdateStart();
}

PropertyWriterDv::~PropertyWriterDv()
{
    if (iSubscription != nullptr) {
        if (!iEnded) {
            try {
                iSubscription->EventUpdateError();
            }
            catch (Exception&) {
                // A destructor lets nothing out; the lock and reference still go below.
            }
        }
        Release();
    }
}

void PropertyWriterDv::PropertyWriteString(const Brx& aName, const Brx& aValue)
{
    iSubscription->EventUpdate(aName, aValue, iProcessor);
}

void PropertyWriterDv::PropertyWriteInt(const Brx& aName, int32_t aValue)
{
    uint8_t bytes[4];
    iSubscription->EventUpdate(aName, OutputProcessorDv::EncodeInt(aValue, bytes), iProcessor);
}

void PropertyWriterDv::PropertyWriteUint(const Brx& aName, uint32_t aValue)
{
    uint8_t bytes[4];
    iSubscription->EventUpdate(aName, OutputProcessorDv::EncodeUint(aValue, bytes), iProcessor);
}

void PropertyWriterDv::PropertyWriteBool(const Brx& aName, bool aValue)
{
    uint8_t byte;
    iSubscription->EventUpdate(aName, OutputProcessorDv::EncodeBool(aValue, byte), iProcessor);
}

void PropertyWriterDv::PropertyWriteBinary(const Brx& aName, const Brx& aValue)
{
    iSubscription->EventUpdate(aName, aValue, iProcessor);
}

void PropertyWriterDv::PropertyWriteEnd()
{
    ASSERT(iSubscription != nullptr && !iEnded);
    // Set before EventUpdateEnd, so that if that call throws, the destructor skips
    // EventUpdateError and just releases.
    iEnded = true;
    iSubscription->EventUpdateEnd();
    Release();
}

void PropertyWriterDv::Release()
{
    // Clearing the member first keeps the destructor from releasing twice. Unlock comes before
    // RemoveRef because the lock belongs to the subscription, which may go with its last
    // reference.
    CpiSubscription* subscription = iSubscription;
    iSubscription = nullptr;
    subscription->Unlock();
    subscription->RemoveRef();
}

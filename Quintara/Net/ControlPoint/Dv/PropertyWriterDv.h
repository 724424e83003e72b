#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_DV_PROPERTYWRITERDV
#define HEADER_QUINTARA_NET_CONTROLPOINT_DV_PROPERTYWRITERDV

#include <Quintara/Buffer.h>
#include <Quintara/Net/ControlPoint/Dv/OutputProcessorDv.h>
#include <Quintara/Net/Service/Service.h>

#include <stdint.h>

namespace Quintara {
namespace Net {

class CpiSubscription;

// Carries one event of an in-process device straight into the control point's
// subscription, on the device's publisher thread.
//
// Made once the subscription's sequence check passed, with its event lock held and one
// reference taken for the writer; both are given up when the event ends, or in the
// destructor when no end came (the event then counts as failed, so the proxy lets go of
// it and the subscription starts afresh).
class PropertyWriterDv : public IPropertyWriter, public INonCopyable
{
public:
    // Starts the event.
    explicit PropertyWriterDv(CpiSubscription& aSubscription);
    ~PropertyWriterDv() override;
    void PropertyWriteString(const Brx& aName, const Brx& aValue) override;
    void PropertyWriteInt(const Brx& aName, int32_t aValue) override;
    void PropertyWriteUint(const Brx& aName, uint32_t aValue) override;
    void PropertyWriteBool(const Brx& aName, bool aValue) override;
    void PropertyWriteBinary(const Brx& aName, const Brx& aValue) override;
    void PropertyWriteEnd() override;
private:
    void Release();
private:
    CpiSubscription* iSubscription; // null once released
    bool iEnded;
    OutputProcessorDv iProcessor;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_DV_PROPERTYWRITERDV

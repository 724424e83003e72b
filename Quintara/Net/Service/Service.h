#ifndef HEADER_QUINTARA_NET_SERVICE
#define HEADER_QUINTARA_NET_SERVICE

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <stdint.h>
#include <atomic>
#include <map>
#include <memory>
#include <vector>

namespace Quintara {
namespace Net {

class Property;

// Value type of a Parameter; the codes are part of the C and Java bindings.
enum ParameterType : uint32_t
{
    eParameterTypeBool = 0,
    eParameterTypeInt = 1,
    eParameterTypeUint = 2,
    eParameterTypeString = 3,
    eParameterTypeBinary = 4,
    eParameterTypeRelated = 5
};

// Name, value type and constraints of one action argument or state variable.
// Immutable once built, so any thread reads it without a lock. Each subclass
// accepts only the validator of its own type: calling another is a programming
// error and asserts. A value that breaks the constraints raises
// ParameterValidationError.
class KELVO_EXPORT Parameter : public INonCopyable
{
public:
    virtual ~Parameter();
    virtual void ValidateBool(bool aValue) const;
    virtual void ValidateInt(int32_t aValue) const;
    virtual void ValidateUint(uint32_t aValue) const;
    virtual void ValidateString(const Brx& aValue) const;
    virtual void ValidateBinary(const Brx& aValue) const;
    const Brx& Name() const { return iName; }
    ParameterType Type() const { return iType; }
protected:
    Parameter(const char* aName, ParameterType aType);
    Parameter(const Brx& aName, ParameterType aType);
private:
    Brhz iName;
    ParameterType iType;
};

class KELVO_EXPORT ParameterBool : public Parameter
{
public:
    explicit ParameterBool(const char* aName);
    explicit ParameterBool(const Brx& aName);
    void ValidateBool(bool aValue) const override;
};

// Valid values are min, min + step, ... up to max. The range must be a whole
// number of steps and the step at least 1; anything else asserts.
class KELVO_EXPORT ParameterInt : public Parameter
{
public:
    ParameterInt(const char* aName, int32_t aMinValue, int32_t aMaxValue, int32_t aStep);
    ParameterInt(const Brx& aName, int32_t aMinValue, int32_t aMaxValue, int32_t aStep);
    void ValidateInt(int32_t aValue) const override;
    int32_t MinValue() const { return iMinValue; }
    int32_t MaxValue() const { return iMaxValue; }
    int32_t Step() const { return iStep; }
private:
    int32_t iMinValue;
    int32_t iMaxValue;
    int32_t iStep;
};

class KELVO_EXPORT ParameterUint : public Parameter
{
public:
    ParameterUint(const char* aName, uint32_t aMinValue, uint32_t aMaxValue, uint32_t aStep);
    ParameterUint(const Brx& aName, uint32_t aMinValue, uint32_t aMaxValue, uint32_t aStep);
    void ValidateUint(uint32_t aValue) const override;
    uint32_t MinValue() const { return iMinValue; }
    uint32_t MaxValue() const { return iMaxValue; }
    uint32_t Step() const { return iStep; }
private:
    uint32_t iMinValue;
    uint32_t iMaxValue;
    uint32_t iStep;
};

// An empty allowed-value set admits every string; otherwise only exact,
// case-sensitive matches are valid.
class KELVO_EXPORT ParameterString : public Parameter
{
public:
    // Keys view the bytes of their own mapped copies.
    typedef std::map<Brn, std::unique_ptr<Brh>, BrxLess> Map;
public:
    explicit ParameterString(const char* aName);
    explicit ParameterString(const Brx& aName);
    // Copies the first aCount strings (none may be null); aAllowedValues may be
    // anything when aCount is 0.
    ParameterString(const char* aName, const char* const* aAllowedValues, uint32_t aCount);
    ParameterString(const Brx& aName, const char* const* aAllowedValues, uint32_t aCount);
    ~ParameterString() override;
    void ValidateString(const Brx& aValue) const override;
    // Iterated in BrxLess order, not in the order given.
    const Map& AllowedValues() const { return iAllowedValues; }
private:
    void AddAllowedValues(const char* const* aAllowedValues, uint32_t aCount);
private:
    Map iAllowedValues;
};

class KELVO_EXPORT ParameterBinary : public Parameter
{
public:
    explicit ParameterBinary(const char* aName);
    explicit ParameterBinary(const Brx& aName);
    void ValidateBinary(const Brx& aValue) const override;
};

// An argument whose type is that of a state variable. It does not own the
// property; every validator asserts.
class KELVO_EXPORT ParameterRelated : public Parameter
{
public:
    ParameterRelated(const char* aName, const Property& aRelated);
    ParameterRelated(const Brx& aName, const Property& aRelated);
    // The C binding's form: a null property asserts.
    ParameterRelated(const char* aName, const Property* aRelated);
    ParameterRelated(const Brx& aName, const Property* aRelated);
    const Property& Related() const { return *iRelated; }
private:
    const Property* iRelated;
};

// Decodes one received text value; each transport has its own. The result
// arrives empty for strings and binaries. Throws the transport's parse error on
// text it cannot decode.
class KELVO_EXPORT IOutputProcessor
{
public:
    virtual void ProcessString(const Brx& aBuffer, Brhz& aVal) = 0;
    virtual void ProcessInt(const Brx& aBuffer, int32_t& aVal) = 0;
    virtual void ProcessUint(const Brx& aBuffer, uint32_t& aVal) = 0;
    virtual void ProcessBool(const Brx& aBuffer, bool& aVal) = 0;
    virtual void ProcessBinary(const Brx& aBuffer, Brh& aVal) = 0;
protected:
    ~IOutputProcessor() = default;
};

// Encodes one input argument of an invocation.
class KELVO_EXPORT IInputArgumentProcessor
{
public:
    virtual void ProcessString(const Brx& aVal) = 0;
    virtual void ProcessInt(int32_t aVal) = 0;
    virtual void ProcessUint(uint32_t aVal) = 0;
    virtual void ProcessBool(bool aVal) = 0;
    virtual void ProcessBinary(const Brx& aVal) = 0;
protected:
    ~IInputArgumentProcessor() = default;
};

// Writes the properties of one event message for one subscription.
class KELVO_EXPORT IPropertyWriter
{
public:
    virtual void PropertyWriteString(const Brx& aName, const Brx& aValue) = 0;
    virtual void PropertyWriteInt(const Brx& aName, int32_t aValue) = 0;
    virtual void PropertyWriteUint(const Brx& aName, uint32_t aValue) = 0;
    virtual void PropertyWriteBool(const Brx& aName, bool aValue) = 0;
    virtual void PropertyWriteBinary(const Brx& aName, const Brx& aValue) = 0;
    // Completes and sends the message.
    virtual void PropertyWriteEnd() = 0;
    virtual ~IPropertyWriter() {}
};

// One evented state variable and its current value. A control point's proxy
// fills it from events (ProcessValue, then ReportChanged); a device's provider
// sets it (SetValue) and publishes it.
//
// The change count is 0 exactly while no value is known; publishers compare it
// with the count they last sent. It never returns to 0 by counting, only
// through ResetChangeCount.
//
// "PROP" is held for the whole of each typed operation, including the call into
// a processor or writer, which therefore must not call back into the property.
class KELVO_EXPORT Property : public INonCopyable
{
public:
    virtual ~Property();
    // On failure the processor's exception passes on, and value, count and
    // changed flag are those from before the call.
    virtual void ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer) = 0;
    virtual void Write(IPropertyWriter& aWriter) = 0;
    const Net::Parameter& Parameter() const { return *iParameter; }
    uint32_t ChangeCount() const { return iChangeCount.load(); }
    void ResetChangeCount();
    // Runs the changed functor (when set) if a change was processed since the
    // last report; returns whether one was.
    bool ReportChanged();
protected:
    // Takes the parameter over; asserts on null or a Related parameter.
    Property(Net::Parameter* aParameter, Functor aFunctor);
    // Caller holds iLock.
    void CheckHasValue() const;
    // Caller holds iLock.
    void RecordChange(bool aProcessed);
    // The bodies the typed properties share; each takes iLock itself.
    template <class T>
    void ProcessStored(IOutputProcessor& aProcessor, void (IOutputProcessor::*aProcess)(const Brx&, T&),
                       const Brx& aBuffer, T& aStored);
    template <class TStore, class TValue>
    bool StoreValue(TStore& aStored, const TValue& aValue);
    template <class T>
    const T& ReadStored(const T& aStored) const;
    template <class TStore, class TCopy>
    void CopyStored(const TStore& aStored, TCopy& aCopy) const;
protected:
    mutable Mutex iLock;
private:
    Net::Parameter* iParameter;
    Functor iFunctor;
    std::atomic<bool> iChanged;
protected:
    // Atomic: publishers read it under their own lock, not under "PROP".
    std::atomic<uint32_t> iChangeCount;
};

class KELVO_EXPORT PropertyString : public Property
{
public:
    PropertyString(const char* aName, Functor aFunctor);
    explicit PropertyString(Net::Parameter* aParameter);
    void ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer) override;
    void Write(IPropertyWriter& aWriter) override;
    // Valid until the next stored change: a reader on another thread copies
    // with CopyValue instead.
    const Brx& Value() const;
    // The value copied while "PROP" is held; always allocates, also when empty.
    void CopyValue(Brhz& aCopy) const;
    bool SetValue(const Brx& aValue);
private:
    Brhz iValue;
};

class KELVO_EXPORT PropertyInt : public Property
{
public:
    PropertyInt(const char* aName, Functor aFunctor);
    explicit PropertyInt(Net::Parameter* aParameter);
    void ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer) override;
    void Write(IPropertyWriter& aWriter) override;
    int32_t Value() const;
    bool SetValue(int32_t aValue);
private:
    int32_t iValue;
};

class KELVO_EXPORT PropertyUint : public Property
{
public:
    PropertyUint(const char* aName, Functor aFunctor);
    explicit PropertyUint(Net::Parameter* aParameter);
    void ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer) override;
    void Write(IPropertyWriter& aWriter) override;
    uint32_t Value() const;
    bool SetValue(uint32_t aValue);
private:
    uint32_t iValue;
};

class KELVO_EXPORT PropertyBool : public Property
{
public:
    PropertyBool(const char* aName, Functor aFunctor);
    explicit PropertyBool(Net::Parameter* aParameter);
    void ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer) override;
    void Write(IPropertyWriter& aWriter) override;
    bool Value() const;
    bool SetValue(bool aValue);
private:
    bool iValue;
};

class KELVO_EXPORT PropertyBinary : public Property
{
public:
    PropertyBinary(const char* aName, Functor aFunctor);
    explicit PropertyBinary(Net::Parameter* aParameter);
    void ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer) override;
    void Write(IPropertyWriter& aWriter) override;
    // Valid until the next stored change (see PropertyString::Value).
    const Brx& Value() const;
    // The bytes copied while "PROP" is held; always allocates, also when empty.
    void CopyValue(Brh& aCopy) const;
    bool SetValue(const Brx& aValue);
private:
    Brh iValue;
};

// Name and ordered argument lists of one action; owns every parameter added.
class KELVO_EXPORT Action : public INonCopyable
{
public:
    explicit Action(const char* aName);
    explicit Action(const Brx& aName);
    ~Action();
    void AddInputParameter(Net::Parameter* aParameter);
    void AddOutputParameter(Net::Parameter* aParameter);
    const Brx& Name() const { return iName; }
    const std::vector<Net::Parameter*>& InputParameters() const { return iInputParameters; }
    const std::vector<Net::Parameter*>& OutputParameters() const { return iOutputParameters; }
private:
    Brhz iName;
    std::vector<Net::Parameter*> iInputParameters;
    std::vector<Net::Parameter*> iOutputParameters;
};

// Domain (dotted, as given), type name and version of a service, and the texts
// derived from them. Each text is built on first use and then never changes,
// so a returned reference lasts as long as the ServiceType.
class KELVO_EXPORT ServiceType
{
public:
    ServiceType(const char* aDomain, const char* aName, uint32_t aVersion);
    ServiceType(const Brx& aDomain, const Brx& aName, uint32_t aVersion);
    // Takes the source's URN; the other texts are built afresh.
    ServiceType(const ServiceType& aServiceType);
    ServiceType& operator=(const ServiceType&) = delete;
    const Brx& Domain() const { return iDomain; }
    const Brx& Name() const { return iName; }
    uint32_t Version() const { return iVersion; }
    const Brx& VersionText() const;
    // "urn:upnp.org:service:AVTransport:1": the domain as stored.
    const Brx& Urn() const;
    // "urn:schemas-upnp-org:service:AVTransport:1": the domain in URN form, as on the wire.
    const Brx& UpnpUrn() const;
    // "upnp.org-AVTransport-1"
    const Brx& PathSegment() const;
    // "urn:upnp-org:serviceId:AVTransport"
    const Brx& ServiceId() const;
private:
    enum EText
    {
        eVersionText,
        eUrn,
        eUpnpUrn,
        ePathSegment,
        eServiceId,
        eTextCount
    };
    const Brx& Text(EText aText) const;
    void Build(EText aText) const;
private:
    mutable Mutex iLock;
    Brh iDomain;
    Brh iName;
    uint32_t iVersion;
    mutable Brhz iTexts[eTextCount];
    mutable bool iBuilt[eTextCount];
};

// Base of the services of both stacks.
class KELVO_EXPORT Service : public INonCopyable
{
public:
    Service(const char* aDomain, const char* aName, uint32_t aVersion);
    virtual ~Service();
    const Net::ServiceType& ServiceType() const { return iServiceType; }
private:
    Net::ServiceType iServiceType;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_SERVICE

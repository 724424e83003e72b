/*
 * Holds the typed parameters, properties and actions of a UPnP service, and the names derived from
 * its domain, name and version. A Property owns a Parameter and keeps one value under iLock;
 * values arrive decoded from a buffer through ProcessValue, or directly through SetValue. Both
 * routes end in RecordChange, whose count of 0 means that no value has arrived yet and makes Value
 * and CopyValue raise PropertyError. Only the decoded route raises the flag that ReportChanged
 * turns into a call of the functor. ServiceType builds each text form on first request and keeps
 * it.
 */
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>

#include <stdint.h>
#include <limits>

// Failures name the component, not the folder that holds its file.
#undef KELVO_FILE
#define KELVO_FILE "Quintara/Net/Service"

using namespace Quintara;
using namespace Quintara::Net;

static const Brn kUrnPrefix("urn:");
static const Brn kUrnService(":service:");
static const Brn kUrnServiceId(":serviceId:");
// The same domain in two spellings: a service type is created with the dotted one, and Build swaps
// in the other for the UPnP URN only.
static const Brn kUpnpDomainDotted("upnp.org");
static const Brn kUpnpDomainUrn("schemas-upnp-org");
static const uint32_t kMaxVersionDigits = Ascii::kMaxUintStringBytes;


// Parameter

Parameter::Parameter(const char* aName, ParameterType aType)
    : iName(aName)
    , iType(aType)
{
}

Parameter::Parameter(const Brx& aName, ParameterType aType)
    : iName(aName)
    , iType(aType)
{
}

Parameter::~Parameter()
{
}

// The base versions assert, so validating a value of the wrong kind, such as ValidateInt on a
// ParameterString, is treated as a programming error. A value of the right kind that is out of
// range raises ParameterValidationError instead.
void Parameter::ValidateBool(bool /*aValue*/) const
{
    CallAssertHandler(KELVO_FILE, __LINE__);
}

void Parameter::ValidateInt(int32_t /*aValue*/) const
{
    CallAssertHandler(KELVO_FILE, __LINE__);
}

void Parameter::ValidateUint(uint32_t /*aValue*/) const
{
    CallAssertHandler(KELVO_FILE, __LINE__);
}

void Parameter::ValidateString(const Brx& /*aValue*/) const
{
    CallAssertHandler(KELVO_FILE, __LINE__);
}

void Parameter::ValidateBinary(const Brx& /*aValue*/) const
{
    CallAssertHandler(KELVO_FILE, __LINE__);
}


// ParameterBool

ParameterBool::ParameterBool(const char* aName)
    : Parameter(aName, eParameterTypeBool)
{
}

ParameterBool::ParameterBool(const Brx& aName)
    : Parameter(aName, eParameterTypeBool)
{
}

// Both values are valid, but the empty override is still needed: without it the base version would
// assert.
void ParameterBool::ValidateBool(bool /*aValue*/) const
{
}


// ParameterInt
//
// Range and offsets are taken as uint32: max - min of any int32 pair fits
// there without overflow, and the step is checked positive before any
// division (a step of 0, or INT_MIN % -1, would trap).

ParameterInt::ParameterInt(const char* aName, int32_t aMinValue, int32_t aMaxValue, int32_t aStep)
    : ParameterInt(Brn(aName), aMinValue, aMaxValue, aStep)
{
}

ParameterInt::ParameterInt(const Brx& aName, int32_t aMinValue, int32_t aMaxValue, int32_t aStep)
    : Parameter(aName, eParameterTypeInt)
    , iMinValue(aMinValue)
    , iMaxValue(aMaxValue)
    , iStep(aStep)
{
    // Checked first because the unsigned difference below is the true range only when max is not
    // below min.
    ASSERT(aMaxValue >= aMinValue);
    // The maximum must itself be reachable from the minimum: -10 to 10 in steps of 5 gives 20 % 5
    // = 0 and is accepted, while steps of 6 give 20 % 6 = 2 and assert.
    ASSERT(aStep > 0 && (static_cast<uint32_t>(aMaxValue) - static_cast<uint32_t>(aMinValue))
                        % static_cast<uint32_t>(aStep) == 0);
}

void ParameterInt::ValidateInt(int32_t aValue) const
{
    // The range tests come first, so the offset is taken only for values at or above the minimum.
    // With -10 to 10 in steps of 5, the value 5 has offset 15 and passes; 7 has offset 17, leaves
    // 2 and raises.
    if (aValue < iMinValue || aValue > iMaxValue
        || (static_cast<uint32_t>(aValue) - static_cast<uint32_t>(iMinValue)) % static_cast<uint32_t>(iStep) != 0) {
        THROW(ParameterValidationError);
    }
}


// ParameterUint

ParameterUint::ParameterUint(const char* aName, uint32_t aMinValue, uint32_t aMaxValue, uint32_t aStep)
    : ParameterUint(Brn(aName), aMinValue, aMaxValue, aStep)
{
}

ParameterUint::ParameterUint(const Brx& aName, uint32_t aMinValue, uint32_t aMaxValue, uint32_t aStep)
    : Parameter(aName, eParameterTypeUint)
    , iMinValue(aMinValue)
    , iMaxValue(aMaxValue)
    , iStep(aStep)
{
    ASSERT(aMaxValue >= aMinValue);
    // The zero test must stay on the left: it short-circuits the remainder, which is undefined for
    // a step of 0.
    ASSERT(aStep > 0 && (aMaxValue - aMinValue) % aStep == 0);
}

void ParameterUint::ValidateUint(uint32_t aValue) const
{
    // Steps count from the minimum, not from zero: with 5 to 25 in steps of 10, the value 15
    // passes (10 % 10 = 0) and 20 raises (15 % 10 = 5).
    if (aValue < iMinValue || aValue > iMaxValue || (aValue - iMinValue) % iStep != 0) {
        THROW(ParameterValidationError);
    }
}


// ParameterString

ParameterString::ParameterString(const char* aName)
    : Parameter(aName, eParameterTypeString)
{
}

ParameterString::ParameterString(const Brx& aName)
    : Parameter(aName, eParameterTypeString)
{
}

ParameterString::ParameterString(const char* aName, const char* const* aAllowedValues, uint32_t aCount)
    : ParameterString(Brn(aName), aAllowedValues, aCount)
{
}

ParameterString::ParameterString(const Brx& aName, const char* const* aAllowedValues, uint32_t aCount)
    : Parameter(aName, eParameterTypeString)
{
    AddAllowedValues(aAllowedValues, aCount);
}

ParameterString::~ParameterString()
{
}

void ParameterString::ValidateString(const Brx& aValue) const
{
    // No allowed values means no restriction, so a parameter built from a name alone, or with a
    // count of 0, accepts every string.
    if (iAllowedValues.empty()) {
        return;
    }
    const Brn key(aValue);
    Map::const_iterator it = iAllowedValues.lower_bound(key);
    // lower_bound gives the first key not ordered before the value, which may be a different
    // string, so equality has to be tested as well.
    if (it == iAllowedValues.end() || it->first != key) {
        THROW(ParameterValidationError);
    }
}

void ParameterString::AddAllowedValues(const char* const* aAllowedValues, uint32_t aCount)
{
    // Returning before the null check lets a caller with no values pass a null array.
    if (aCount == 0) {
        return;
    }
    ASSERT(aAllowedValues != nullptr);
    for (uint32_t i = 0; i < aCount; i++) {
        ASSERT(aAllowedValues[i] != nullptr);
        const Brn value(aAllowedValues[i]);
        // A repeated value is skipped, so the first copy and the key that refers to it stay in
        // place.
        if (iAllowedValues.find(value) != iAllowedValues.end()) {
            continue;
        }
        std::unique_ptr<Brh> copy(new Brh(value));
        // The key refers to the bytes of the heap copy, not to the caller's string. Moving the
        // unique_ptr into the map leaves that copy where it is, so key and text live and die
        // together in one entry.
        const Brn key(*copy);
        iAllowedValues.emplace(key, std::move(copy));
    }
}


// ParameterBinary

ParameterBinary::ParameterBinary(const char* aName)
    : Parameter(aName, eParameterTypeBinary)
{
}

ParameterBinary::ParameterBinary(const Brx& aName)
    : Parameter(aName, eParameterTypeBinary)
{
}

void ParameterBinary::ValidateBinary(const Brx& /*aValue*/) const
{
}


// ParameterRelated

ParameterRelated::ParameterRelated(const char* aName, const Property& aRelated)
    : ParameterRelated(aName, &aRelated)
{
}

ParameterRelated::ParameterRelated(const Brx& aName, const Property& aRelated)
    : ParameterRelated(aName, &aRelated)
{
}

ParameterRelated::ParameterRelated(const char* aName, const Property* aRelated)
    : ParameterRelated(Brn(aName), aRelated)
{
}

// Keeps the address of the property rather than a copy of its value, so the property must outlive
// any use made of this parameter. The other constructors all end here, where null asserts.
ParameterRelated::ParameterRelated(const Brx& aName, const Property* aRelated)
    : Parameter(aName, eParameterTypeRelated)
    , iRelated(aRelated)
{
    ASSERT(aRelated != nullptr);
}


// Property

// Scalars are kept by copy. Buffers hand their bytes over, which also gives the
// processor the empty result it expects.
template <class T>
static void Keep(T& aFrom, T& aTo)
{
    aTo = aFrom;
}

static void Keep(Brhz& aFrom, Brhz& aTo)
{
    aFrom.TransferTo(aTo);
}

static void Keep(Brh& aFrom, Brh& aTo)
{
    aFrom.TransferTo(aTo);
}

// Decodes aBuffer into aValue and returns whether the value differs from before.
// On failure aValue is as before and the processor's exception passes on.
template <class T>
static bool Decode(IOutputProcessor& aProcessor, void (IOutputProcessor::*aProcess)(const Brx&, T&),
                   const Brx& aBuffer, T& aValue)
{
    // Once Keep has run, a stored buffer is empty until the processor fills it. ProcessStored
    // therefore holds iLock across the whole decode, so that readers never see the gap.
    T previous;
    Keep(aValue, previous);
    try {
        (aProcessor.*aProcess)(aBuffer, aValue);
    }
    catch (...) {
        Keep(previous, aValue);
        throw;
    }
    return aValue != previous;
}

// Lets StoreValue use one call for both kinds of value: buffers copy the bytes through Set,
// scalars are assigned.
static void Assign(Brhz& aStored, const Brx& aValue) { aStored.Set(aValue); }
static void Assign(Brh& aStored, const Brx& aValue) { aStored.Set(aValue); }
template <class T>
static void Assign(T& aStored, const T& aValue) { aStored = aValue; }

template <class T>
void Property::ProcessStored(IOutputProcessor& aProcessor, void (IOutputProcessor::*aProcess)(const Brx&, T&),
                             const Brx& aBuffer, T& aStored)
{
    AutoMutex _(iLock);
    // Decode stands on the left so that it runs every time. The count test makes the first value a
    // change even if it equals the initial one: a PropertyInt starts at 0, and a first decoded 0
    // is still recorded. If decoding raises, nothing is recorded.
    if (Decode(aProcessor, aProcess, aBuffer, aStored) || ChangeCount() == 0) {
        RecordChange(true);
    }
}

template <class TStore, class TValue>
bool Property::StoreValue(TStore& aStored, const TValue& aValue)
{
    AutoMutex _(iLock);
    // An equal value is ignored only once a value has arrived; before that even SetValue(0) on a
    // fresh PropertyInt is stored, counted and returns true.
    if (ChangeCount() != 0 && aStored == aValue) {
        return false;
    }
    Assign(aStored, aValue);
    // False leaves iChanged alone, so a value set directly is counted but does not by itself make
    // ReportChanged call the functor.
    RecordChange(false);
    return true;
}

template <class T>
const T& Property::ReadStored(const T& aStored) const
{
    AutoMutex _(iLock);
    CheckHasValue();
    return aStored;
}

template <class TStore, class TCopy>
void Property::CopyStored(const TStore& aStored, TCopy& aCopy) const
{
    AutoMutex _(iLock);
    CheckHasValue();
    // The copy is made while iLock is held, so it cannot mix bytes of two values.
    aCopy.Set(aStored);
}

// Takes ownership of the parameter, which the destructor deletes; it must be allocated with new
// and not shared with another owner. A related parameter is refused because it describes a
// different property's value.
Property::Property(Net::Parameter* aParameter, Functor aFunctor)
    : iLock("PROP")
    , iParameter(aParameter)
    , iFunctor(aFunctor)
    , iChanged(false)
    , iChangeCount(0)
{
    ASSERT(aParameter != nullptr);
    ASSERT(aParameter->Type() != eParameterTypeRelated);
}

Property::~Property()
{
    delete iParameter;
}

// Puts the property back to having no value: reads raise PropertyError again, and the next value
// counts as a change even if it equals the old one. The stored value itself is left as it is.
void Property::ResetChangeCount()
{
    iChangeCount.store(0);
}

// Returns whether a decoded change was waiting. No lock is taken around the functor, so it can
// read the property's new value.
bool Property::ReportChanged()
{
    if (!iChanged.load()) {
        return false;
    }
    if (!iFunctor.IsEmpty()) {
        iFunctor();
    }
    iChanged.store(false);
    return true;
}

// Called with iLock held by ReadStored and CopyStored, so the check and the read that follows see
// no store in between.
void Property::CheckHasValue() const
{
    if (iChangeCount.load() == 0) {
        THROW(PropertyError);
    }
}

void Property::RecordChange(bool aProcessed)
{
    // 0 means "no value", so counting past the top starts again at 1. The
    // exchange loop keeps a concurrent ResetChangeCount from being undone.
    uint32_t count = iChangeCount.load();
    uint32_t next;
    // A failed exchange reloads count, and next is worked out afresh. If count was 5 and a reset
    // makes it 0 first, the exchange fails and the retry stores 1, not 6.
    do {
        next = (count == std::numeric_limits<uint32_t>::max() ? 1 : count + 1);
    } while (!iChangeCount.compare_exchange_weak(count, next));
    // Raised after the count, so whoever sees the flag also finds a value, unless a reset came in
    // between.
    if (aProcessed) {
        iChanged.store(true);
    }
}


// PropertyString

PropertyString::PropertyString(const char* aName, Functor aFunctor)
    : Property(new ParameterString(aName), aFunctor)
{
}

// With an empty functor ReportChanged still returns true for a decoded change and clears the flag,
// but calls nothing.
PropertyString::PropertyString(Net::Parameter* aParameter)
    : Property(aParameter, Functor())
{
}

void PropertyString::ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer)
{
    ProcessStored(aProcessor, &IOutputProcessor::ProcessString, aBuffer, iValue);
}

// Unlike Value, this does not require that a value has arrived; before that it writes the initial
// content. The other Write methods do the same, giving 0 or false for scalars.
void PropertyString::Write(IPropertyWriter& aWriter)
{
    AutoMutex _(iLock);
    aWriter.PropertyWriteString(Parameter().Name(), iValue);
}

// The reference is to the stored buffer and is used after iLock is released, so it suits callers
// that know no new value can arrive meanwhile; others use CopyValue.
const Brx& PropertyString::Value() const
{
    return ReadStored(iValue);
}

void PropertyString::CopyValue(Brhz& aCopy) const
{
    CopyStored(iValue, aCopy);
}

bool PropertyString::SetValue(const Brx& aValue)
{
    return StoreValue(iValue, aValue);
}


// PropertyInt

PropertyInt::PropertyInt(const char* aName, Functor aFunctor)
    : Property(new ParameterInt(aName, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 1),
               aFunctor)
    , iValue(0)
{
}

// The initial 0 gives Write and the comparison in Decode a defined value to read; Value still
// raises until a real one arrives.
PropertyInt::PropertyInt(Net::Parameter* aParameter)
    : Property(aParameter, Functor())
    , iValue(0)
{
}

void PropertyInt::ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer)
{
    ProcessStored(aProcessor, &IOutputProcessor::ProcessInt, aBuffer, iValue);
}

void PropertyInt::Write(IPropertyWriter& aWriter)
{
    AutoMutex _(iLock);
    aWriter.PropertyWriteInt(Parameter().Name(), iValue);
}

int32_t PropertyInt::Value() const
{
    return ReadStored(iValue);
}

// The value is not compared with the parameter's range here; ValidateInt is a separate call.
bool PropertyInt::SetValue(int32_t aValue)
{
    return StoreValue(iValue, aValue);
}


// PropertyUint

PropertyUint::PropertyUint(const char* aName, Functor aFunctor)
    : Property(new ParameterUint(aName, 0, std::numeric_limits<uint32_t>::max(), 1), aFunctor)
    , iValue(0)
{
}

PropertyUint::PropertyUint(Net::Parameter* aParameter)
    : Property(aParameter, Functor())
    , iValue(0)
{
}

void PropertyUint::ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer)
{
    ProcessStored(aProcessor, &IOutputProcessor::ProcessUint, aBuffer, iValue);
}

void PropertyUint::Write(IPropertyWriter& aWriter)
{
    AutoMutex _(iLock);
    aWriter.PropertyWriteUint(Parameter().Name(), iValue);
}

uint32_t PropertyUint::Value() const
{
    return ReadStored(iValue);
}

bool PropertyUint::SetValue(uint32_t aValue)
{
    return StoreValue(iValue, aValue);
}


// PropertyBool

PropertyBool::PropertyBool(const char* aName, Functor aFunctor)
    : Property(new ParameterBool(aName), aFunctor)
    , iValue(false)
{
}

PropertyBool::PropertyBool(Net::Parameter* aParameter)
    : Property(aParameter, Functor())
    , iValue(false)
{
}

void PropertyBool::ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer)
{
    ProcessStored(aProcessor, &IOutputProcessor::ProcessBool, aBuffer, iValue);
}

void PropertyBool::Write(IPropertyWriter& aWriter)
{
    AutoMutex _(iLock);
    aWriter.PropertyWriteBool(Parameter().Name(), iValue);
}

bool PropertyBool::Value() const
{
    return ReadStored(iValue);
}

bool PropertyBool::SetValue(bool aValue)
{
    return StoreValue(iValue, aValue);
}


// PropertyBinary

PropertyBinary::PropertyBinary(const char* aName, Functor aFunctor)
    : Property(new ParameterBinary(aName), aFunctor)
{
}

PropertyBinary::PropertyBinary(Net::Parameter* aParameter)
    : Property(aParameter, Functor())
{
}

void PropertyBinary::ProcessValue(IOutputProcessor& aProcessor, const Brx& aBuffer)
{
    ProcessStored(aProcessor, &IOutputProcessor::ProcessBinary, aBuffer, iValue);
}

void PropertyBinary::Write(IPropertyWriter& aWriter)
{
    AutoMutex _(iLock);
    aWriter.PropertyWriteBinary(Parameter().Name(), iValue);
}

const Brx& PropertyBinary::Value() const
{
    return ReadStored(iValue);
}

void PropertyBinary::CopyValue(Brh& aCopy) const
{
    CopyStored(iValue, aCopy);
}

bool PropertyBinary::SetValue(const Brx& aValue)
{
    return StoreValue(iValue, aValue);
}


// Action

Action::Action(const char* aName)
    : iName(aName)
{
}

Action::Action(const Brx& aName)
    : iName(aName)
{
}

// The action owns the parameters in both lists, so a parameter may be added only once and to only
// one of them; otherwise it would be deleted twice.
Action::~Action()
{
    for (Net::Parameter* parameter : iInputParameters) {
        delete parameter;
    }
    for (Net::Parameter* parameter : iOutputParameters) {
        delete parameter;
    }
}

void Action::AddInputParameter(Net::Parameter* aParameter)
{
    ASSERT(aParameter != nullptr);
    iInputParameters.push_back(aParameter);
}

void Action::AddOutputParameter(Net::Parameter* aParameter)
{
    ASSERT(aParameter != nullptr);
    iOutputParameters.push_back(aParameter);
}


// ServiceType

ServiceType::ServiceType(const char* aDomain, const char* aName, uint32_t aVersion)
    : iLock("SerT")
    , iDomain(aDomain)
    , iName(aName)
    , iVersion(aVersion)
    , iBuilt{}
{
}

ServiceType::ServiceType(const Brx& aDomain, const Brx& aName, uint32_t aVersion)
    : iLock("SerT")
    , iDomain(aDomain)
    , iName(aName)
    , iVersion(aVersion)
    , iBuilt{}
{
}

// The copy gets its own lock and takes the URN through the source's accessor, which builds it
// there under the source's lock if needed. The other forms start unbuilt and are made on first
// request.
ServiceType::ServiceType(const ServiceType& aServiceType)
    : iLock("SerT")
    , iDomain(aServiceType.iDomain)
    , iName(aServiceType.iName)
    , iVersion(aServiceType.iVersion)
    , iBuilt{}
{
    iTexts[eUrn].Set(aServiceType.Urn());
    iBuilt[eUrn] = true;
}

const Brx& ServiceType::VersionText() const
{
    return Text(eVersionText);
}

const Brx& ServiceType::Urn() const
{
    return Text(eUrn);
}

const Brx& ServiceType::UpnpUrn() const
{
    return Text(eUpnpUrn);
}

const Brx& ServiceType::PathSegment() const
{
    return Text(ePathSegment);
}

const Brx& ServiceType::ServiceId() const
{
    return Text(eServiceId);
}

// Each form is built at most once per object and not rewritten afterwards, so the returned
// reference stays valid for the life of the ServiceType without the lock.
const Brx& ServiceType::Text(EText aText) const
{
    AutoMutex _(iLock);
    if (!iBuilt[aText]) {
        Build(aText);
        // Set only after Build returns; if Build raises, the next call tries again.
        iBuilt[aText] = true;
    }
    return iTexts[aText];
}

// Replaces one byte by one byte ("a.b.c" becomes "a-b-c"), so the length is unchanged and the
// bound in Build holds.
static void AppendReplacing(Bwx& aText, const Brx& aPart, uint8_t aFrom, uint8_t aTo)
{
    for (uint32_t i = 0; i < aPart.Bytes(); i++) {
        const uint8_t ch = aPart.At(i);
        aText.Append(ch == aFrom ? aTo : ch);
    }
}

void ServiceType::Build(EText aText) const
{
    // The URN form never grows a domain except for upnp.org, so this bounds every text.
    const uint64_t domainBytes = iDomain.Bytes() + static_cast<uint64_t>(kUpnpDomainUrn.Bytes());
    // For upnp.org and a name of 6 bytes this reserves 4 + 24 + 11 + 6 + 1 = 46 bytes plus the
    // digits, while the longest form, the UPnP URN, needs 4 + 16 + 9 + 6 + 1 = 36 plus the digits.
    // The sum is 64-bit so that long names cannot wrap it before the check below.
    const uint64_t bytes = kUrnPrefix.Bytes() + domainBytes + kUrnServiceId.Bytes() + iName.Bytes()
                         + 1 + kMaxVersionDigits;
    ASSERT(bytes < std::numeric_limits<uint32_t>::max());
    Bwh text(static_cast<uint32_t>(bytes));
    switch (aText) {
    case eVersionText:
        (void)Ascii::AppendDec(text, iVersion);
        break;
    case eUrn:
        text.Append(kUrnPrefix);
        text.Append(iDomain);
        text.Append(kUrnService);
        text.Append(iName);
        text.Append(':');
        (void)Ascii::AppendDec(text, iVersion);
        break;
    case eUpnpUrn:
        text.Append(kUrnPrefix);
        // For upnp.org, name Dimmer and version 1 this form is
        // "urn:schemas-upnp-org:service:Dimmer:1"; any other domain only has its dots replaced.
        if (iDomain == kUpnpDomainDotted) {
            text.Append(kUpnpDomainUrn);
        }
        else {
            AppendReplacing(text, iDomain, '.', '-');
        }
        text.Append(kUrnService);
        text.Append(iName);
        text.Append(':');
        (void)Ascii::AppendDec(text, iVersion);
        break;
    // Keeps the dots of the domain and uses no colons, as in "upnp.org-Dimmer-1".
    case ePathSegment:
        text.Append(iDomain);
        text.Append('-');
        text.Append(iName);
        text.Append('-');
        (void)Ascii::AppendDec(text, iVersion);
        break;
    // Carries no version, and upnp.org gets no special spelling here: the result is
    // "urn:upnp-org:serviceId:Dimmer".
    case eServiceId:
        text.Append(kUrnPrefix);
        AppendReplacing(text, iDomain, '.', '-');
        text.Append(kUrnServiceId);
        text.Append(iName);
        break;
    // The number of forms, not a form; asking for it is a programming error.
    case eTextCount:
        ASSERTS();
    }
    iTexts[aText].Set(text);
}


// Service

Service::Service(const char* aDomain, const char* aName, uint32_t aVersion)
    : iServiceType(aDomain, aName, aVersion)
{
}

Service::~Service()
{
}

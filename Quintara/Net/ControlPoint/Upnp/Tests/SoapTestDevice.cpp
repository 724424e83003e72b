/*
 * Carries a control point's actions to one fixed control URL over SOAP and keeps a copy of how
 * each invocation ended. An action goes from the device's InvokeAction to the stack's invocation
 * manager, which calls back through Invocable to make the request. The functor from CallRecorder
 * is the completion end: it copies the outcome out of the invocation and appends it to a list
 * guarded by iLock, which Wait and Results read. Eventing is refused, and the device offers no
 * attributes.
 */
#include <Quintara/Net/ControlPoint/Upnp/Tests/SoapTestDevice.h>
#include <Quintara/Exception.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Upnp/ProtocolUpnp.h>

#include <chrono>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

// SoapTestDevice

CpiDevice& SoapTestDevice::Create(CpStack& aStack, const std::string& aUdn, const std::string& aControlUrl)
{
    SoapTestDevice* protocol = new SoapTestDevice(aStack, aControlUrl);
    // The one object serves as both protocol and observer, so the Release call that ends the
    // device also frees the protocol.
    return *new CpiDevice(aStack, Brn(aUdn.c_str()), *protocol, *protocol, nullptr);
}

SoapTestDevice::SoapTestDevice(CpStack& aStack, const std::string& aControlUrl)
    : iStack(aStack)
    , iControlUrl(aControlUrl)
    , iInvocable(*this)
{
}

void SoapTestDevice::InvokeAction(Invocation& aInvocation)
{
    // Set before the hand-over, because the manager makes the call through it.
    aInvocation.SetInvocable(iInvocable);
    iStack.InvocationManager().Invoke(&aInvocation);
}

bool SoapTestDevice::GetAttribute(const char* /*aKey*/, Brh& /*aValue*/) const
{
    return false;
}

uint32_t SoapTestDevice::Subscribe(CpiSubscription& /*aSubscription*/, const Uri& /*aSubscriber*/)
{
    THROW(HttpError);
}

uint32_t SoapTestDevice::Renew(CpiSubscription& /*aSubscription*/)
{
    THROW(HttpError);
}

void SoapTestDevice::Unsubscribe(CpiSubscription& /*aSubscription*/, const Brx& /*aSid*/)
{
}

uint32_t SoapTestDevice::ServiceVersion(const char* /*aDomain*/, const char* /*aType*/, uint32_t aProxyVersion)
{
    // Echoes the proxy's own version, so a proxy of any version finds its service.
    return aProxyVersion;
}

void SoapTestDevice::Release()
{
    delete this;
}

void SoapTestDevice::Invocable::InvokeAction(Invocation& aInvocation)
{
    // As the UPnP device protocol does: a document the client cannot read is a reader error.
    try {
        const Uri uri(Brn(iDevice.iControlUrl.c_str()));
        InvocationUpnp(iDevice.iStack, aInvocation).Invoke(uri);
    }
    catch (XmlError&) {
        THROW(ReaderError);
    }
}

// CallRecorder

FunctorAsync CallRecorder::Functor()
{
    return MakeFunctorAsync(*this, &CallRecorder::Completed);
}

bool CallRecorder::Wait(uint32_t aCount, uint32_t aTimeoutMs)
{
    std::unique_lock<std::mutex> lock(iLock);
    // Counts from the recorder's construction, not from the previous Wait: after Wait(1, ...), a
    // second call is awaited with Wait(2, ...). Completions that came earlier count at once; false
    // means the time ran out.
    return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return iResults.size() >= aCount; });
}

std::vector<CallResult> CallRecorder::Results()
{
    std::lock_guard<std::mutex> _(iLock);
    return iResults;
}

namespace {
class ReportCollector : public IAsyncOutput
{
public:
    explicit ReportCollector(std::vector<std::pair<std::string, std::string>>& aPairs) : iPairs(aPairs) {}
    void Output(const char* aKey, const char* aValue) override { iPairs.emplace_back(aKey, aValue); }
private:
    std::vector<std::pair<std::string, std::string>>& iPairs;
};

std::string Text(const Brx& aBuffer)
{
    // Built from pointer and length, so zero bytes in binary output survive.
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}
} // namespace

void CallRecorder::Completed(IAsync& aAsync)
{
    Invocation& invocation = static_cast<Invocation&>(aAsync);
    CallResult result;
    Error::ELevel level;
    uint32_t code;
    const char* description;
    if (invocation.Error(level, code, description)) {
        result.iLevel = level;
        result.iCode = code;
        result.iDescription = description;
    }
    else {
        // Outputs keep the argument order, but a kind not tested below adds no entry, which shifts
        // the indexes after it. A failed invocation leaves iOutputs empty.
        for (Argument* argument : invocation.OutputArguments()) {
            if (auto* s = dynamic_cast<ArgumentString*>(argument)) {
                result.iOutputs.push_back(Text(s->Value()));
            }
            else if (auto* i = dynamic_cast<ArgumentInt*>(argument)) {
                result.iOutputs.push_back(std::to_string(i->Value()));
            }
            else if (auto* u = dynamic_cast<ArgumentUint*>(argument)) {
                result.iOutputs.push_back(std::to_string(u->Value()));
            }
            else if (auto* b = dynamic_cast<ArgumentBool*>(argument)) {
                result.iOutputs.push_back(b->Value() ? "1" : "0");
            }
            else if (auto* x = dynamic_cast<ArgumentBinary*>(argument)) {
                result.iOutputs.push_back(Text(x->Value()));
            }
        }
    }
    ReportCollector collector(result.iReport);
    invocation.Output(collector);
    // Locked only once the result is complete, so a waiter that sees the count reached can read
    // the whole entry.
    std::lock_guard<std::mutex> _(iLock);
    iResults.push_back(result);
    iChanged.notify_all();
}

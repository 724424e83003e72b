#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_SOAPTESTDEVICE
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_SOAPTESTDEVICE

// Test support: a control-point device whose every action goes to one control URL through
// the SOAP client, as the UPnP device protocol does once it has resolved the URL; and a
// completion that records what an invocation ended with.

#include <Quintara/Buffer.h>
#include <Quintara/Error.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/FunctorAsync.h>

#include <condition_variable>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Net {
class CpStack;
}
namespace Test {

// Owned by its CpiDevice: the device's last reference deletes it.
class SoapTestDevice : public Net::ICpiProtocol, public Net::ICpiDeviceObserver
{
public:
    // The control URL is parsed for each call, so a URL that does not parse fails the call.
    static Net::CpiDevice& Create(Net::CpStack& aStack, const std::string& aUdn, const std::string& aControlUrl);

    void InvokeAction(Net::Invocation& aInvocation) override;
    bool GetAttribute(const char* aKey, Brh& aValue) const override;
    uint32_t Subscribe(Net::CpiSubscription& aSubscription, const Uri& aSubscriber) override;
    uint32_t Renew(Net::CpiSubscription& aSubscription) override;
    void Unsubscribe(Net::CpiSubscription& aSubscription, const Brx& aSid) override;
    bool DropsSubscriptionsOnSubnetChange() override { return false; }
    void HandleRemovedBeforeReady() override {}
    uint32_t ServiceVersion(const char* aDomain, const char* aType, uint32_t aProxyVersion) override;
    void Release() override;
private:
    class Invocable : public Net::IInvocable
    {
    public:
        explicit Invocable(SoapTestDevice& aDevice) : iDevice(aDevice) {}
        void InvokeAction(Net::Invocation& aInvocation) override;
    private:
        SoapTestDevice& iDevice;
    };
    SoapTestDevice(Net::CpStack& aStack, const std::string& aControlUrl);
    ~SoapTestDevice() override {}
private:
    Net::CpStack& iStack;
    std::string iControlUrl;
    Invocable iInvocable;
};

// What one invocation ended with, read in its completion callback (the invocation is
// cleared once the callback returns).
struct CallResult
{
    Error::ELevel iLevel = Error::eNone;
    uint32_t iCode = 0;
    std::string iDescription;
    std::vector<std::string> iOutputs; // by kind: "1"/"0", decimal, text, raw bytes
    std::vector<std::pair<std::string, std::string>> iReport; // IAsync::Output pairs
};

// A completion for one or more invocations; counts each.
class CallRecorder
{
public:
    Net::FunctorAsync Functor();
    // Blocks until aCount completions or aTimeoutMs.
    bool Wait(uint32_t aCount, uint32_t aTimeoutMs);
    std::vector<CallResult> Results();
private:
    void Completed(Net::IAsync& aAsync);
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<CallResult> iResults;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_SOAPTESTDEVICE

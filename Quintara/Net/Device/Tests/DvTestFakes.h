#ifndef HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTFAKES
#define HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTFAKES

// Test doubles for the device core: a protocol whose disable the test completes, and
// an invocation that records what a service and its handler did with it.

#include <Quintara/Buffer.h>
#include <Quintara/Functor.h>
#include <Quintara/Network.h>
#include <Quintara/Net/Device/AttributeMap.h>
#include <Quintara/Net/Device/DvInvocation.h>
#include <Quintara/Net/Device/DviDevice.h>

#include <atomic>
#include <mutex>
#include <stdint.h>
#include <string>
#include <vector>

namespace Quintara {
namespace Test {

class FakeProtocol : public Net::IDvProtocol
{
public:
    // aCompleteAtOnce: Disable calls its completion before returning.
    FakeProtocol(const char* aName, bool aCompleteAtOnce);
    ~FakeProtocol() override;
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       Net::IResourceWriter& aResourceWriter) override;
    const Brx& ProtocolName() const override;
    void Enable() override;
    void Disable(Functor aCompleted) override;
    void SendAnnouncements() override;
    void GetAttribute(const char* aKey, const char** aValue) const override;
    void SetAttribute(const char* aKey, const char* aValue) override;
    void SetCustomData(const char* aTag, void* aData) override;
    void GetResourceManagerUri(const Net::NetworkAdapter& aAdapter, Brh& aUri) override;

    // Calls the completion of a disable that was not completed at once; false if none.
    bool CompleteDisable();
    uint32_t Enables() const { return iEnables.load(); }
    uint32_t Disables() const { return iDisables.load(); }
    std::string LastTail();
    // Set when the destructor runs, if given.
    std::atomic<bool>* iDeleted = nullptr;
private:
    Brh iName;
    bool iCompleteAtOnce;
    Net::AttributeMap iAttributes;
    std::mutex iLock;
    std::vector<Functor> iPending;
    std::string iLastTail;
    std::atomic<uint32_t> iEnables{0};
    std::atomic<uint32_t> iDisables{0};
};

// Writes are recorded as text lines ("start", "bool name 1", "string name <text>",
// "end"); ReportError records the code and description and raises InvocationError.
class FakeInvocation : public Net::IDviInvocation
{
public:
    FakeInvocation() = default;
    void Invoke() override {}
    uint32_t Version() override { return 1; }
    uint32_t Adapter() override { return 0; }
    const char* ResourceUriPrefix() override { return nullptr; }
    Endpoint ClientEndpoint() override { return Endpoint(); }
    const Brx& ClientUserAgent() override { return iUserAgent; }
    void ReadStart() override {}
    bool ReadBool(const char* /*aName*/) override { return false; }
    void ReadString(const char* /*aName*/, Brhz& aString) override { aString.Set(""); }
    int32_t ReadInt(const char* /*aName*/) override { return 0; }
    uint32_t ReadUint(const char* /*aName*/) override { return 0; }
    void ReadBinary(const char* /*aName*/, Brh& aData) override { aData.Set(""); }
    void ReadEnd() override {}
    void ReportError(uint32_t aCode, const Brx& aDescription) override;
    void WriteStart() override { Record("start"); }
    void WriteBool(const char* aName, bool aValue) override;
    void WriteInt(const char* aName, int32_t aValue) override;
    void WriteUint(const char* aName, uint32_t aValue) override;
    void WriteBinaryStart(const char* aName) override;
    void WriteBinary(const Brx& aData) override;
    void WriteBinary(uint8_t aData) override;
    void WriteBinaryEnd(const char* aName) override;
    void WriteStringStart(const char* aName) override;
    void WriteString(const Brx& aData) override;
    void WriteString(uint8_t aData) override;
    void WriteStringEnd(const char* aName) override;
    void WriteEnd() override { Record("end"); }

    std::vector<uint32_t> ErrorCodes();
    std::vector<std::string> ErrorDescriptions();
    std::vector<std::string> Writes();
private:
    void Record(const std::string& aLine);
private:
    Brn iUserAgent;
    std::mutex iLock;
    std::vector<uint32_t> iErrorCodes;
    std::vector<std::string> iErrorDescriptions;
    std::vector<std::string> iWrites;
    std::string iOpen;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_TESTS_DVTESTFAKES

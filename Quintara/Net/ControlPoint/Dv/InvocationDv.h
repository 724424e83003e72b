#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_DV_INVOCATIONDV
#define HEADER_QUINTARA_NET_CONTROLPOINT_DV_INVOCATIONDV

#include <Quintara/Buffer.h>
#include <Quintara/Network.h>
#include <Quintara/Net/ControlPoint/Dv/OutputProcessorDv.h>
#include <Quintara/Net/Device/DvInvocation.h>

#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class Argument;
class DviService;
class Invocation;

// One control-point invocation presented to a hosted service, on the invoker thread, with
// no wire in between: inputs are read from the invocation's arguments and outputs written
// straight into them.
//
// Results match the network path: a read of an argument the invocation lacks (or of
// another kind) fails with 402 "Invalid Args"; an output the invocation lacks is dropped;
// an output that fails its parameter's validation records (Service, 2, "Invalid output
// parameter") and the handler carries on. Streamed strings and binaries are gathered and
// validated once, at their end.
class InvocationDv : public IDviInvocation, public INonCopyable
{
public:
    static constexpr uint32_t kCodeInvalidArgs = 402;
    static constexpr uint32_t kCodeInvalidOutput = 2;
    static const Brn kTextInvalidArgs;   // "Invalid Args"
    static const Brn kTextInvalidOutput; // "Invalid output parameter"

    InvocationDv(Net::Invocation& aInvocation, DviService& aService);
    void Invoke() override;
    uint32_t Version() override;
    uint32_t Adapter() override;
    const char* ResourceUriPrefix() override;
    Endpoint ClientEndpoint() override;
    const Brx& ClientUserAgent() override;
    void ReadStart() override;
    bool ReadBool(const char* aName) override;
    void ReadString(const char* aName, Brhz& aString) override;
    int32_t ReadInt(const char* aName) override;
    uint32_t ReadUint(const char* aName) override;
    void ReadBinary(const char* aName, Brh& aData) override;
    void ReadEnd() override;
    void ReportError(uint32_t aCode, const Brx& aDescription) override;
    void WriteStart() override;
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
    void WriteEnd() override;
private:
    // Searches from aPosition, wrapping round; aPosition then follows the match. Null
    // when no argument has that name.
    static Argument* Find(const std::vector<Argument*>& aArguments, uint32_t& aPosition, const char* aName);
    template <class T> T& Input(const char* aName);
    void WriteScalar(const char* aName, int64_t aValue);
    void StreamStart(const char* aName, bool aBinary);
    void StreamAppend(const Brx& aData);
    void StreamEnd();
    // Decodes and validates one complete value.
    void Output(Argument& aArgument, const Brx& aValue);
    void InvalidOutput();
private:
    Net::Invocation& iInvocation;
    DviService& iService;
    uint32_t iInputPosition;
    uint32_t iOutputPosition;
    bool iStreaming;
    Argument* iStreamed; // null while streaming into an output that is dropped
    Bwh iStreamValue;
    OutputProcessorDv iProcessor;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_DV_INVOCATIONDV

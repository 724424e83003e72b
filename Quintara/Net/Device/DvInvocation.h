#ifndef HEADER_QUINTARA_NET_DEVICE_DVINVOCATION
#define HEADER_QUINTARA_NET_DEVICE_DVINVOCATION

#include <Quintara/Buffer.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>

#include <stdint.h>
#include <string>

namespace Quintara {
namespace Net {

// One action invocation as a transport (UPnP session, LPEC session, in-process
// control point) presents it to a service and its handler. Names are NUL-terminated.
// A read of a missing or malformed argument reports the transport's error and so
// raises InvocationError; a write to a client that went away raises WriterError.
class IDviInvocation
{
public:
    // The transport's own entry: runs the invocation on the service.
    virtual void Invoke() = 0;
    // The service version the client asked for.
    virtual uint32_t Version() = 0;
    // The interface the request came in on; 0 in process.
    virtual uint32_t Adapter() = 0;
    // "http://<address>:<port>/<udn>/Upnp/resource/" for that interface; null in process.
    virtual const char* ResourceUriPrefix() = 0;
    // 0 and 0 in process.
    virtual Endpoint ClientEndpoint() = 0;
    // Empty when unknown.
    virtual const Brx& ClientUserAgent() = 0;
    virtual void ReadStart() = 0;
    virtual bool ReadBool(const char* aName) = 0;
    virtual void ReadString(const char* aName, Brhz& aString) = 0;
    virtual int32_t ReadInt(const char* aName) = 0;
    virtual uint32_t ReadUint(const char* aName) = 0;
    virtual void ReadBinary(const char* aName, Brh& aData) = 0;
    virtual void ReadEnd() = 0;
    // Writes an error response, then raises InvocationError; never returns.
    virtual void ReportError(uint32_t aCode, const Brx& aDescription) = 0;
    virtual void WriteStart() = 0;
    virtual void WriteBool(const char* aName, bool aValue) = 0;
    virtual void WriteInt(const char* aName, int32_t aValue) = 0;
    virtual void WriteUint(const char* aName, uint32_t aValue) = 0;
    virtual void WriteBinaryStart(const char* aName) = 0;
    virtual void WriteBinary(const Brx& aData) = 0;
    virtual void WriteBinary(uint8_t aData) = 0;
    virtual void WriteBinaryEnd(const char* aName) = 0;
    virtual void WriteStringStart(const char* aName) = 0;
    virtual void WriteString(const Brx& aData) = 0;
    virtual void WriteString(uint8_t aData) = 0;
    virtual void WriteStringEnd(const char* aName) = 0;
    virtual void WriteEnd() = 0;
    virtual ~IDviInvocation() {}
};

// The view of an invocation given to C++ action handlers.
class IDvInvocation
{
public:
    virtual uint32_t Version() = 0;
    virtual void ReportError(uint32_t aCode, const Brx& aDescription) = 0;
    virtual void WriteStart() = 0;
    virtual void WriteEnd() = 0;
    virtual uint32_t Adapter() = 0;
    virtual const char* ResourceUriPrefix() = 0;
    virtual const Brx& ClientUserAgent() = 0;
    virtual ~IDvInvocation() {}
};

// Forwards each operation to the IDviInvocation of the same name.
class DviInvocation : public IDvInvocation, public INonCopyable
{
public:
    explicit DviInvocation(IDviInvocation& aInvocation);
    uint32_t Version() override;
    void ReportError(uint32_t aCode, const Brx& aDescription) override;
    void WriteStart() override;
    void WriteEnd() override;
    uint32_t Adapter() override;
    const char* ResourceUriPrefix() override;
    const Brx& ClientUserAgent() override;
    virtual Endpoint GetClientEndpoint();
private:
    IDviInvocation& iInvocation;
};

// Typed response writers, one per output argument.
class IDvInvocationResponseBool
{
public:
    virtual void Write(bool aValue) = 0;
    virtual ~IDvInvocationResponseBool() {}
};

class IDvInvocationResponseInt
{
public:
    virtual void Write(int32_t aValue) = 0;
    virtual ~IDvInvocationResponseInt() {}
};

class IDvInvocationResponseUint
{
public:
    virtual void Write(uint32_t aValue) = 0;
    virtual ~IDvInvocationResponseUint() {}
};

class IDvInvocationResponseString : public IWriter
{
public:
    ~IDvInvocationResponseString() override {}
};

class IDvInvocationResponseBinary : public IWriter
{
public:
    ~IDvInvocationResponseBinary() override {}
};

class DviInvocationResponseBool : public IDvInvocationResponseBool, public INonCopyable
{
public:
    DviInvocationResponseBool(IDviInvocation& aInvocation, const char* aName);
    void Write(bool aValue) override;
private:
    IDviInvocation& iInvocation;
    const char* iName;
};

class DviInvocationResponseInt : public IDvInvocationResponseInt, public INonCopyable
{
public:
    DviInvocationResponseInt(IDviInvocation& aInvocation, const char* aName);
    void Write(int32_t aValue) override;
private:
    IDviInvocation& iInvocation;
    const char* iName;
};

class DviInvocationResponseUint : public IDvInvocationResponseUint, public INonCopyable
{
public:
    DviInvocationResponseUint(IDviInvocation& aInvocation, const char* aName);
    void Write(uint32_t aValue) override;
private:
    IDviInvocation& iInvocation;
    const char* iName;
};

// A string or binary output argument. The first Write or WriteFlush opens the value;
// WriteFlush closes it, so a flush without data still writes an empty value.
template <class Interface, void (IDviInvocation::*Start)(const char*), void (IDviInvocation::*WriteBytes)(const Brx&),
          void (IDviInvocation::*WriteByte)(uint8_t), void (IDviInvocation::*End)(const char*)>
class DviInvocationResponseText : public Interface, public INonCopyable
{
public:
    DviInvocationResponseText(IDviInvocation& aInvocation, const char* aName)
        : iInvocation(aInvocation)
        , iName(aName)
        , iStarted(false)
    {
    }
    void Write(uint8_t aValue) override
    {
        Open();
        (iInvocation.*WriteByte)(aValue);
    }
    void Write(const Brx& aBuffer) override
    {
        Open();
        (iInvocation.*WriteBytes)(aBuffer);
    }
    void WriteFlush() override
    {
        Open();
        (iInvocation.*End)(iName);
    }
private:
    void Open()
    {
        if (!iStarted) {
            (iInvocation.*Start)(iName);
            iStarted = true;
        }
    }
private:
    IDviInvocation& iInvocation;
    const char* iName;
    bool iStarted;
};

typedef DviInvocationResponseText<IDvInvocationResponseString, &IDviInvocation::WriteStringStart,
                                  &IDviInvocation::WriteString, &IDviInvocation::WriteString,
                                  &IDviInvocation::WriteStringEnd>
    DviInvocationResponseString;
typedef DviInvocationResponseText<IDvInvocationResponseBinary, &IDviInvocation::WriteBinaryStart,
                                  &IDviInvocation::WriteBinary, &IDviInvocation::WriteBinary,
                                  &IDviInvocation::WriteBinaryEnd>
    DviInvocationResponseBinary;

// The std-string view of an invocation (implemented by the std bindings).
class IDvInvocationStd
{
public:
    virtual uint32_t Version() = 0;
    virtual uint32_t Adapter() = 0;
    virtual const char* ResourceUriPrefix() = 0;
    virtual void GetClientEndpoint(uint32_t& aAddress, uint32_t& aPort) = 0;
    virtual std::string ClientUserAgent() = 0;
    virtual void ReportError(uint32_t aCode, const std::string& aDescription) = 0;
    virtual ~IDvInvocationStd() {}
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_DVINVOCATION

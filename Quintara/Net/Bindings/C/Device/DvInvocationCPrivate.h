#ifndef HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVINVOCATIONCPRIVATE
#define HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVINVOCATIONCPRIVATE

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/Net/Bindings/C/Device/DvInvocationC.h>

namespace Quintara {
namespace Net {

class IDviInvocation;

// The invocation queries of generated C providers: a table of C functions over one
// invocation, each taking this object as its pointer.
class KELVO_EXPORT DvInvocationCPrivate : public INonCopyable
{
public:
    explicit DvInvocationCPrivate(IDviInvocation& aInvocation);
    // The table, and the pointer to pass back to its functions.
    void GetInvocationC(IDvInvocationC** aTable, void** aPtr);
private:
    static uint32_t Version(void* aPtr);
    static uint32_t Adapter(void* aPtr);
    static const char* ResourceUriPrefix(void* aPtr);
    static IDviInvocation& InvocationOf(void* aPtr);
private:
    IDviInvocation& iInvocation;
    IDvInvocationC iTable;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_C_DEVICE_DVINVOCATIONCPRIVATE

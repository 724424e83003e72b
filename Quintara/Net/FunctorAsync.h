#ifndef HEADER_QUINTARA_NET_FUNCTORASYNC
#define HEADER_QUINTARA_NET_FUNCTORASYNC

#include <Quintara/Export.h>
#include <Quintara/Functor.h>

namespace Quintara {
namespace Net {

// Receives the key and value texts that describe an asynchronous operation.
class KELVO_EXPORT IAsyncOutput
{
public:
    virtual void Output(const char* aKey, const char* aValue) = 0;
    virtual ~IAsyncOutput() {}
};

// An asynchronous operation (an invocation, a description fetch) as handed to its
// begin, end, error and completion callbacks.
class KELVO_EXPORT IAsync
{
public:
    virtual void Output(IAsyncOutput& aConsole) = 0;
    virtual ~IAsync() {}
};

typedef FunctorGeneric<void(IAsync&)> FunctorAsync;

template <typename TObject, typename Method>
inline FunctorAsync MakeFunctorAsync(TObject& aObject, Method aMethod)
{
    return FunctorAsync::FromMember(aObject, aMethod);
}
template <typename TObject, typename Method>
inline FunctorAsync MakeFunctorAsync(TObject* aObject, Method aMethod)
{
    return FunctorAsync::FromMember(aObject, aMethod);
}
inline FunctorAsync MakeFunctorAsync(void (*aFunction)(IAsync&))
{
    return FunctorAsync::FromFunction(aFunction);
}
// The C callback receives the user pointer and the IAsync* as its handle.
inline FunctorAsync MakeFunctorAsyncC(void (*aCallback)(void*, void*), void* aPtr)
{
    return FunctorAsync::FromC(aCallback, aPtr);
}

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_FUNCTORASYNC

#ifndef HEADER_QUINTARA_NET_DEVICE_FUNCTORDVIINVOCATION
#define HEADER_QUINTARA_NET_DEVICE_FUNCTORDVIINVOCATION

#include <Quintara/Functor.h>

namespace Quintara {
namespace Net {

class IDviInvocation;

// The handler of one device-side action.
typedef FunctorGeneric<void(IDviInvocation&)> FunctorDviInvocation;

template <typename TObject, typename Method>
inline FunctorDviInvocation MakeFunctorDviInvocation(TObject& aObject, Method aMethod)
{
    return FunctorDviInvocation::FromMember(aObject, aMethod);
}
template <typename TObject, typename Method>
inline FunctorDviInvocation MakeFunctorDviInvocation(TObject* aObject, Method aMethod)
{
    return FunctorDviInvocation::FromMember(aObject, aMethod);
}
inline FunctorDviInvocation MakeFunctorDviInvocation(void (*aFunction)(IDviInvocation&))
{
    return FunctorDviInvocation::FromFunction(aFunction);
}
// The C callback receives the user pointer and the IDviInvocation* as its handle.
inline FunctorDviInvocation MakeFunctorDviInvocationC(void (*aCallback)(void*, void*), void* aPtr)
{
    return FunctorDviInvocation::FromC(aCallback, aPtr);
}

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_FUNCTORDVIINVOCATION

#ifndef HEADER_QUINTARA_FUNCTORNETWORKADAPTER
#define HEADER_QUINTARA_FUNCTORNETWORKADAPTER

#include <Quintara/Functor.h>

namespace Quintara {
namespace Net {

class NetworkAdapter;

typedef FunctorGeneric<void(NetworkAdapter&)> FunctorNetworkAdapter;

template <typename TObject, typename Method>
inline FunctorNetworkAdapter MakeFunctorNetworkAdapter(TObject& aObject, Method aMethod)
{
    return FunctorNetworkAdapter::FromMember(aObject, aMethod);
}
template <typename TObject, typename Method>
inline FunctorNetworkAdapter MakeFunctorNetworkAdapter(TObject* aObject, Method aMethod)
{
    return FunctorNetworkAdapter::FromMember(aObject, aMethod);
}
inline FunctorNetworkAdapter MakeFunctorNetworkAdapter(void (*aFunction)(NetworkAdapter&))
{
    return FunctorNetworkAdapter::FromFunction(aFunction);
}
// The C callback receives the user pointer and the NetworkAdapter* as its handle.
inline FunctorNetworkAdapter MakeFunctorNetworkAdapterC(void (*aCallback)(void*, void*), void* aPtr)
{
    return FunctorNetworkAdapter::FromC(aCallback, aPtr);
}

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_FUNCTORNETWORKADAPTER

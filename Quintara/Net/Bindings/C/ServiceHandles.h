#ifndef HEADER_QUINTARA_NET_BINDINGS_C_SERVICEHANDLES
#define HEADER_QUINTARA_NET_BINDINGS_C_SERVICEHANDLES

#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Exception.h>

namespace Quintara {
namespace Net {

// Handles are the objects themselves: a parameter handle is a Parameter*, a
// property handle a Property*, an action handle an Action*. A property handle of
// the wrong kind asserts rather than being reinterpreted.
template <class TProperty>
TProperty& PropertyOf(ServiceProperty aProperty)
{
    ASSERT(aProperty != nullptr);
    TProperty* property = dynamic_cast<TProperty*>(static_cast<Property*>(aProperty));
    ASSERT(property != nullptr);
    return *property;
}

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_C_SERVICEHANDLES

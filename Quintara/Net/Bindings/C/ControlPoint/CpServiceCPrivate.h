#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPSERVICECPRIVATE
#define HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPSERVICECPRIVATE

namespace Quintara {
namespace Net {

class CpiService;

// Around the destruction of a service that C callers may have invoked through:
//   BeginDestroyCpServiceC(service); <destroy it>; EndDestroyCpServiceC(&service);
// On a completion thread the service's deletion is deferred until its outstanding
// invocations complete; their C callbacks are then not called, since the application
// has let go of the service.
void BeginDestroyCpServiceC(const CpiService& aService);
// aService may be gone already: only its address is used.
void EndDestroyCpServiceC(const void* aService);

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_C_CONTROLPOINT_CPSERVICECPRIVATE

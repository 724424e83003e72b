#ifndef HEADER_QUINTARA_NET_BINDINGS_C_CBOUNDARY
#define HEADER_QUINTARA_NET_BINDINGS_C_CBOUNDARY

#include <Quintara/Exception.h>

#include <exception>
#include <type_traits>

namespace Quintara {

// Runs the body of a C entry point. A C (or Java) caller cannot survive an
// unwinding exception, so whatever leaves the body is reported as unhandled and
// the entry point returns its failure value instead: null, 0 or nothing as the
// body's type gives, or the value passed. A family with a typed exception of its
// own catches it inside the body first.
//
//   return CBoundary([&] { return Params(aParams).MsearchTtl(); });
//   return CBoundary([&] { Library::Initialise(p); return 0; }, -1);
template <typename Body>
std::invoke_result_t<Body&> CBoundary(Body&& aBody) noexcept
{
    try {
        return aBody();
    }
    catch (...) {
        ReportCurrentException();
    }
    return std::invoke_result_t<Body&>();
}

template <typename Body>
std::invoke_result_t<Body&> CBoundary(Body&& aBody, std::invoke_result_t<Body&> aFailure) noexcept
{
    try {
        return aBody();
    }
    catch (...) {
        ReportCurrentException();
    }
    return aFailure;
}

} // namespace Quintara

#endif // HEADER_QUINTARA_NET_BINDINGS_C_CBOUNDARY

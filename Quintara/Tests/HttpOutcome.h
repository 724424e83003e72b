#ifndef HEADER_QUINTARA_TESTS_HTTPOUTCOME
#define HEADER_QUINTARA_TESTS_HTTPOUTCOME

// Test support for the HTTP reader tables: how a call ended, by name, so that a
// failed case prints the outcome rather than a number.

#include <Quintara/Exception.h>

#include <gtest/gtest.h>

namespace Quintara {
namespace Test {

enum EOutcome
{
    eOk,
    eHttpError,
    eReaderError
};

inline const char* OutcomeName(EOutcome aOutcome)
{
    switch (aOutcome) {
    case eOk: return "ok";
    case eHttpError: return "HttpError";
    case eReaderError: return "ReaderError";
    }
    return "?";
}

// An HttpError must come from the HTTP component itself.
template <class Fn>
EOutcome Outcome(Fn aFn)
{
    try {
        aFn();
    }
    catch (HttpError& e) {
        EXPECT_STREQ("Quintara/Http", e.File());
        return eHttpError;
    }
    catch (ReaderError&) {
        return eReaderError;
    }
    return eOk;
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_HTTPOUTCOME

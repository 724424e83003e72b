/*
 * Parses the SID, TIMEOUT and NT headers of GENA messages. Recognise matches a header name without
 * regard to case; Process marks the header received, then checks and stores its value. The getters
 * consult that mark, so a value left from an earlier message reads as empty or 0 once the header
 * has been reset.
 */
#include <Quintara/Net/Subscription/Subscription.h>
#include <Quintara/Ascii.h>
#include <Quintara/Exception.h>

using namespace Quintara;
using namespace Quintara::Net;

const Brn HeaderSid::kHeaderSid("SID");
const Brn HeaderSid::kUuidPrefix("uuid:");
const Brn HeaderTimeout::kHeaderTimeout("TIMEOUT");
const Brn HeaderTimeout::kInfinite("infinite");
const Brn HeaderTimeout::kSecondPrefix("Second-");
const Brn HeaderNt::kHeaderNt("NT");

// HeaderSid

const Brx& HeaderSid::Sid()
{
    if (!Received()) {
        // An id left from an earlier message must not pass for this one's.
        iSid.Set(Brx::Empty());
    }
    return iSid;
}

bool HeaderSid::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderSid);
}

void HeaderSid::Process(const Brx& aValue)
{
    SetReceived();
    // The prefix must match in case, and "<=" also refuses a bare "uuid:". From "uuid:1234" the
    // Split below leaves "1234".
    if (aValue.Bytes() <= kUuidPrefix.Bytes() || !aValue.BeginsWith(kUuidPrefix)) {
        THROW(HttpError);
    }
    iSid.Set(aValue.Split(kUuidPrefix.Bytes()));
}

// HeaderTimeout

bool HeaderTimeout::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderTimeout);
}

void HeaderTimeout::Process(const Brx& aValue)
{
    SetReceived();
    // Cleared before the checks: after a throw the header still counts as received, and Timeout
    // would otherwise return an earlier message's seconds.
    iTimeout = 0;
    if (aValue.Bytes() <= kSecondPrefix.Bytes() || !aValue.BeginsWith(kSecondPrefix)) {
        THROW(HttpError);
    }
    Brn seconds = aValue.Split(kSecondPrefix.Bytes());
    // UDA 1.0 control points may ask for no limit; the device clamps whatever is asked.
    if (Ascii::CaseInsensitiveEquals(seconds, kInfinite)) {
        iTimeout = kTimeoutInfinite;
        return;
    }
    try {
        iTimeout = Ascii::Uint(seconds);
    }
    catch (AsciiError&) {
        THROW(HttpError);
    }
}

// HeaderNt

bool HeaderNt::Recognise(const Brx& aHeader)
{
    return Ascii::CaseInsensitiveEquals(aHeader, kHeaderNt);
}

void HeaderNt::Process(const Brx& aValue)
{
    SetReceived();
    iValue.Set(aValue);
}

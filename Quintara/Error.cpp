#include <Quintara/Error.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Net/FunctorAsync.h>

#include <stdint.h>

using namespace Quintara;

Error::Error()
    : iLevel(eNone)
    , iCode(0)
{
}

void Error::Set(ELevel aLevel, uint32_t aCode, const Brx& aDescription)
{
    iLevel = aLevel;
    iCode = aCode;
    iDescription.Set(aDescription);
}

void Error::Clear()
{
    iLevel = eNone;
    iCode = 0;
    Brhz empty;
    empty.TransferTo(iDescription); // frees the description's storage
}

void Error::Output(Net::IAsyncOutput& aOutput) const
{
    if (iLevel == eNone) {
        return;
    }
    aOutput.Output("ErrorLevel", LevelName(iLevel));
    Bws<Ascii::kMaxUintStringBytes + 1> code;
    Ascii::AppendDec(code, iCode);
    aOutput.Output("ErrorCode", code.PtrZ());
    aOutput.Output("ErrorDescription", iDescription.CString());
}

const char* Error::LevelName(ELevel aLevel)
{
    switch (aLevel) {
    case eSocket:
        return "Socket";
    case eHttp:
        return "HTTP";
    case eUpnp:
        return "UPnP";
    case eService:
        return "Service";
    case eAsync:
        return "Async";
    default:
        return "None";
    }
}

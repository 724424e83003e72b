/*
 * Stands in for a protocol and for an invocation, so that a test can see what the device core did
 * with them. The protocol counts enables and disables, answers a resource request with the
 * requested tail itself, and either completes a disable at once or queues its completion until the
 * test calls CompleteDisable. The invocation turns writes into text lines and errors into parallel
 * lists of codes and descriptions. Each class guards its recorded data with its own non-recursive
 * mutex, and the getters return copies.
 */
#include <Quintara/Net/Device/Tests/DvTestFakes.h>
#include <Quintara/Exception.h>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

// FakeProtocol

FakeProtocol::FakeProtocol(const char* aName, bool aCompleteAtOnce)
    : iName(aName)
    , iCompleteAtOnce(aCompleteAtOnce)
{
}

FakeProtocol::~FakeProtocol()
{
    if (iDeleted != nullptr) {
        iDeleted->store(true);
    }
}

void FakeProtocol::WriteResource(const Brx& aUriTail, uint32_t /*aAdapter*/,
                                 const std::vector<char*>& /*aLanguageList*/, IResourceWriter& aResourceWriter)
{
    {
        // The lock ends before the writer is called, so a writer may call LastTail without
        // deadlocking.
        std::lock_guard<std::mutex> _(iLock);
        iLastTail.assign(reinterpret_cast<const char*>(aUriTail.Ptr()), aUriTail.Bytes());
    }
    aResourceWriter.WriteResourceBegin(aUriTail.Bytes(), "text/plain");
    aResourceWriter.WriteResource(aUriTail.Ptr(), aUriTail.Bytes());
    aResourceWriter.WriteResourceEnd();
}

const Brx& FakeProtocol::ProtocolName() const
{
    return iName;
}

void FakeProtocol::Enable()
{
    iEnables++;
}

void FakeProtocol::Disable(Functor aCompleted)
{
    // Counted before the completion runs, so a completion that reads Disables already sees this
    // call included.
    iDisables++;
    // This path runs the completion on the caller's thread, without the lock, and leaves nothing
    // for CompleteDisable.
    if (iCompleteAtOnce) {
        aCompleted();
        return;
    }
    std::lock_guard<std::mutex> _(iLock);
    iPending.push_back(aCompleted);
}

void FakeProtocol::SendAnnouncements()
{
}

void FakeProtocol::GetAttribute(const char* aKey, const char** aValue) const
{
    *aValue = iAttributes.Get(aKey);
}

void FakeProtocol::SetAttribute(const char* aKey, const char* aValue)
{
    iAttributes.Set(aKey, aValue);
}

void FakeProtocol::SetCustomData(const char* /*aTag*/, void* /*aData*/)
{
}

void FakeProtocol::GetResourceManagerUri(const NetworkAdapter& /*aAdapter*/, Brh& /*aUri*/)
{
}

bool FakeProtocol::CompleteDisable()
{
    Functor completed;
    {
        std::lock_guard<std::mutex> _(iLock);
        if (iPending.empty()) {
            return false;
        }
        // Completions run oldest first, one per call: after two deferred disables, two calls
        // return true and a third returns false. The functor is copied out and run after the lock
        // is released, so it may itself call Disable or CompleteDisable.
        completed = iPending.front();
        iPending.erase(iPending.begin());
    }
    completed();
    return true;
}

std::string FakeProtocol::LastTail()
{
    std::lock_guard<std::mutex> _(iLock);
    return iLastTail;
}

// FakeInvocation

void FakeInvocation::ReportError(uint32_t aCode, const Brx& aDescription)
{
    {
        std::lock_guard<std::mutex> _(iLock);
        iErrorCodes.push_back(aCode);
        iErrorDescriptions.push_back(std::string(reinterpret_cast<const char*>(aDescription.Ptr()),
                                                 aDescription.Bytes()));
    }
    // Never returns normally, so the error has to be recorded before this point.
    THROW(InvocationError);
}

void FakeInvocation::Record(const std::string& aLine)
{
    std::lock_guard<std::mutex> _(iLock);
    iWrites.push_back(aLine);
}

void FakeInvocation::WriteBool(const char* aName, bool aValue)
{
    Record(std::string("bool ") + aName + (aValue ? " 1" : " 0"));
}

void FakeInvocation::WriteInt(const char* aName, int32_t aValue)
{
    Record(std::string("int ") + aName + " " + std::to_string(aValue));
}

void FakeInvocation::WriteUint(const char* aName, uint32_t aValue)
{
    Record(std::string("uint ") + aName + " " + std::to_string(aValue));
}

void FakeInvocation::WriteBinaryStart(const char* /*aName*/)
{
    std::lock_guard<std::mutex> _(iLock);
    // Strings and binaries share this one buffer, so values cannot nest; a new start discards
    // whatever was left unfinished.
    iOpen.clear();
}

void FakeInvocation::WriteBinary(const Brx& aData)
{
    std::lock_guard<std::mutex> _(iLock);
    iOpen.append(reinterpret_cast<const char*>(aData.Ptr()), aData.Bytes());
}

void FakeInvocation::WriteBinary(uint8_t aData)
{
    std::lock_guard<std::mutex> _(iLock);
    // Appended as a raw byte, not as digits: 65 adds "A".
    iOpen.push_back((char)aData);
}

void FakeInvocation::WriteBinaryEnd(const char* aName)
{
    std::lock_guard<std::mutex> _(iLock);
    // The chunks become one line here, under the name given to the end call: "ab" then "c" for
    // Data gives "binary Data abc". Record would take the lock again and deadlock, so the line is
    // pushed directly.
    iWrites.push_back(std::string("binary ") + aName + " " + iOpen);
    iOpen.clear();
}

void FakeInvocation::WriteStringStart(const char* /*aName*/)
{
    std::lock_guard<std::mutex> _(iLock);
    iOpen.clear();
}

void FakeInvocation::WriteString(const Brx& aData)
{
    std::lock_guard<std::mutex> _(iLock);
    iOpen.append(reinterpret_cast<const char*>(aData.Ptr()), aData.Bytes());
}

void FakeInvocation::WriteString(uint8_t aData)
{
    std::lock_guard<std::mutex> _(iLock);
    iOpen.push_back((char)aData);
}

void FakeInvocation::WriteStringEnd(const char* aName)
{
    std::lock_guard<std::mutex> _(iLock);
    iWrites.push_back(std::string("string ") + aName + " " + iOpen);
    iOpen.clear();
}

std::vector<uint32_t> FakeInvocation::ErrorCodes()
{
    std::lock_guard<std::mutex> _(iLock);
    return iErrorCodes;
}

std::vector<std::string> FakeInvocation::ErrorDescriptions()
{
    std::lock_guard<std::mutex> _(iLock);
    return iErrorDescriptions;
}

std::vector<std::string> FakeInvocation::Writes()
{
    std::lock_guard<std::mutex> _(iLock);
    return iWrites;
}

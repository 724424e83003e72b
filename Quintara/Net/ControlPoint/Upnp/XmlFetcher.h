#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_XMLFETCHER
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_XMLFETCHER

#include <Quintara/Buffer.h>
#include <Quintara/Deadline.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Fifo.h>
#include <Quintara/Http.h>
#include <Quintara/Network.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Timer.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/ControlPoint/Invocation.h>

#include <atomic>
#include <list>
#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class CpStack;
class XmlFetcher;
class XmlFetchManager;

// One asynchronous GET of a description document, or a HEAD that only checks whether a
// location still answers.
class XmlFetch : public Async, public INonCopyable
{
    friend class XmlFetcher;
    friend class XmlFetchManager;
public:
    // Head and body together must arrive within this time.
    static const uint32_t kResponseDeadlineMs = 60000;
    static const uint32_t kReadBufferBytes = 1024;
    static const uint32_t kWriteBufferBytes = 16384;
    static const uint32_t kInitialDocumentBytes = 1024;

    ~XmlFetch() override;
    // Takes ownership of aUri.
    void Set(Quintara::Uri* aUri, FunctorAsync& aFunctor);
    void SetCheckContactable(Quintara::Uri* aUri, FunctorAsync& aFunctor);
    // Any thread, while the fetch is queued or running.
    void Interrupt();
    const Quintara::Uri& Uri() const { return *iUri; }
    uint32_t SequenceNumber() const { return iSequenceNumber; }
    bool Error() const;
    bool Error(Quintara::Error::ELevel& aLevel, uint32_t& aCode, const char*& aDescription) const;
    // For completion functors. XmlFetchError when the fetch failed; the document may be
    // taken over by the caller.
    static Bwh& Xml(IAsync& aAsync);
    static bool WasContactable(IAsync& aAsync);
    void Output(IAsyncOutput& aConsole) override;
    uint32_t Type() const override { return kTypeFetch; }
private:
    XmlFetch(CpStack& aStack, XmlFetchManager& aManager, uint32_t aDeadlineMs);
    void SetError(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription);
    void RecordFailure(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription);
    bool Interrupted() const;
    void SetErrorLocked(Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription);
    void Fetch();
    void Connect();
    void WriteRequest();
    void Read();
    void ReadBody(const HttpHeaderContentLength& aContentLength,
                  const HttpHeaderTransferEncoding& aTransferEncoding);
    void SignalCompleted();
    void DeadlinePassed();
private:
    CpStack& iStack;
    XmlFetchManager& iManager;
    Quintara::Uri* iUri;
    FunctorAsync iFunctor;
    uint32_t iSequenceNumber;
    Bwh iXml;
    Quintara::Error iError;
    mutable Mutex iLock; // "XMLM"
    bool iInterrupted;
    bool iCheckContactable;
    bool iContactable;
    const uint32_t iDeadlineMs;
    Deadline iDeadline;
    SocketTcpClient iSocket;
    Srs<kReadBufferBytes> iBufferedReader;
    ReaderUntilS<kReadBufferBytes> iReaderUntil;
    ReaderHttpEntity iReaderEntity;
};

// One pooled thread that performs fetches handed to it by the manager.
class XmlFetcher : public Thread
{
public:
    static const uint32_t kMaxNameBytes = 19;

    XmlFetcher(const char* aName, Fifo<XmlFetcher*>& aFree);
    ~XmlFetcher() override;
    void Fetch(XmlFetch* aFetch);
private:
    void Run() override;
    void LogError(const char* aKind);
private:
    Fifo<XmlFetcher*>& iFree;
    XmlFetch* iFetch;
};

// Owns the fetcher pool and the queue of fetches waiting for a free fetcher.
class XmlFetchManager : public Thread
{
    friend class XmlFetch;
public:
    // aDeadlineMs bounds each response, head and body together.
    explicit XmlFetchManager(CpStack& aStack, uint32_t aDeadlineMs = XmlFetch::kResponseDeadlineMs);
    ~XmlFetchManager() override;
    XmlFetch* CreateFetch();
    // The fetch belongs to the manager from here and is deleted after its completion ran.
    void Fetch(XmlFetch* aFetch);
private:
    void Run() override;
    // Wakes the manager thread, even while it waits for a free fetcher, so that an
    // interrupted fetch still queued completes at once.
    void Wake();
    // Moves the interrupted fetches out of the queue and completes them.
    void CompleteInterrupted();
    void Complete(XmlFetch* aFetch, Quintara::Error::ELevel aLevel, uint32_t aCode, const Brx& aDescription);
private:
    CpStack& iStack;
    const uint32_t iDeadlineMs;
    Mutex iLock; // "FETL"
    std::list<XmlFetch*> iList;
    Fifo<XmlFetcher*> iFree;
    std::vector<XmlFetcher*> iFetchers;
    bool iActive;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_XMLFETCHER

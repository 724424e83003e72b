// The control point against devices it did not build: gmediarender (libupnp) and a GUPnP
// device, each at the far end of a veth link in a network namespace of its own. Device
// lists of every kind find each by SSDP and describe it, actions go out through the SOAP
// client to the control URL the description names, and a proxy's subscription to
// gmediarender's RenderingControl survives the renderer stopping and restarting.

#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/ListRecorder.h>

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpProxy.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>
#include <Quintara/Net/ControlPoint/Invocation.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Tests/EnvFixture.h>
#include <Quintara/Tests/Ipv4.h>
#include <Quintara/Tests/Netns.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <glob.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

const char* const kLink = "kcpp";
const char* const kLinkAddress = "192.0.2.1/24";
// The near end of the link is .1 and the far end .2. Two tests spell the far address out in the
// Location they expect, so a change here has to be made in those strings too.
const char* const kPeerAddress = "192.0.2.2/24";
const uint32_t kInterface = Addr(192, 0, 2, 1);
// The network part of kLinkAddress under its /24 mask. StartCp picks the interface by this value,
// so it must change together with the address.
const uint32_t kSubnet = Addr(192, 0, 2, 0);
const char* const kPython = "/usr/bin/python3";
const char* const kGmediarender = "/usr/bin/gmediarender";
// Every peer ends on its own by then, whatever happens to the test.
const uint32_t kPeerSeconds = 90;
// SetUp spends this in steps of kSearchIntervalMs, so there are at most 30 rounds of waiting
// before it reports that nothing was found.
const uint32_t kDiscoveryMs = 30000;
const uint32_t kSearchIntervalMs = 1000;
// Twice the 10000 ms invocation timeout set in SetUp, so an invocation that times out has room to
// report its own error before Completion::Wait records a missing completion.
const uint32_t kCallMs = 20000;

// Builds the path from __FILE__, so the scripts are found beside this source:
// a/Tests/TestCpPeers.cpp gives a/Tests/Peer. If the compiler was given a relative path, the
// result holds only from the same working directory.
std::string PeerDir()
{
    std::string file(__FILE__);
    return file.substr(0, file.rfind('/')) + "/Peer";
}

// A peer program run through sh in a process group of its own, its output collected in a
// file; the group is ended on destruction.
class PeerProcess
{
public:
    // Nothing is thrown on failure: without a temporary file or a child, iPid stays at or becomes
    // -1 and Started() says so.
    explicit PeerProcess(const std::string& aCommand)
    {
        // A writable array, because mkstemp puts the chosen name in place of the X characters.
        char path[] = "/tmp/kelvo-cp-peer-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) {
            return;
        }
        iOutputPath = path;
        iPid = fork();
        if (iPid == 0) {
            (void)setpgid(0, 0);
            (void)dup2(fd, 1);
            (void)dup2(fd, 2);
            // With its input at /dev/null the peer reads end of file. Reading a terminal from a
            // background process group would stop it instead.
            const int null = open("/dev/null", O_RDONLY);
            if (null >= 0) {
                (void)dup2(null, 0);
            }
            // iPid is therefore the shell's process, which need not be the peer program itself;
            // the process group is what reaches whatever the shell starts.
            execl("/bin/sh", "sh", "-c", aCommand.c_str(), (char*)nullptr);
            // Reached only if execl failed. _exit skips the exit handlers and the stdio buffers
            // copied from the parent, which would otherwise run or be written twice; 127 is what a
            // shell returns for a command it cannot find.
            _exit(127);
        }
        // The child writes through its own copies of the descriptor. The parent reads by path, so
        // it needs the name and not this descriptor.
        close(fd);
        if (iPid > 0) {
            // Both sides set the group, so that it exists whoever runs first.
            (void)setpgid(iPid, iPid);
        }
    }
    ~PeerProcess()
    {
        Stop();
        if (!iOutputPath.empty()) {
            unlink(iOutputPath.c_str());
        }
    }
    // Tells that the fork succeeded, not that the command could be run or is still running.
    bool Started() const { return iPid > 0; }
    // Opens the file afresh and reads it from the start, so each call gives a snapshot of what the
    // peer has written so far. Without a file the text is empty.
    std::string Output() const
    {
        std::ifstream file(iOutputPath);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    // The rest of the first line that starts with aPrefix, waiting for it up to aTimeoutMs.
    bool WaitForLine(const std::string& aPrefix, uint32_t aTimeoutMs, std::string& aRest) const
    {
        for (uint32_t waited = 0; waited <= aTimeoutMs; waited += 50) {
            std::istringstream lines(Output());
            std::string line;
            while (std::getline(lines, line)) {
                if (line.compare(0, aPrefix.size(), aPrefix) == 0) {
                    aRest = line.substr(aPrefix.size());
                    return true;
                }
            }
            if (!Running()) {
                return false;
            }
            usleep(50 * 1000);
        }
        return false;
    }
    // The rest of every line that starts with aPrefix, in order.
    std::vector<std::string> Lines(const std::string& aPrefix) const
    {
        std::vector<std::string> rests;
        std::istringstream lines(Output());
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, aPrefix.size(), aPrefix) == 0) {
                rests.push_back(line.substr(aPrefix.size()));
            }
        }
        return rests;
    }
    bool Running() const
    {
        if (iPid <= 0 || iExited) {
            return false;
        }
        int status;
        if (waitpid(iPid, &status, WNOHANG) == 0) {
            return true;
        }
        iExited = true;
        return false;
    }
    void Stop()
    {
        // Besides making a second call harmless, this keeps a failed fork away from the kill
        // below: with iPid at -1 the negated value would be 1, the init process.
        if (iPid <= 0 || iExited) {
            return;
        }
        (void)kill(-iPid, SIGTERM);
        int status;
        // The group got SIGTERM through its negated id. The shell now has 100 polls of 50 ms,
        // about 5 s, to end before SIGKILL, which cannot be caught, and a wait without limit that
        // reaps it.
        for (uint32_t i = 0; i < 100; i++) {
            if (waitpid(iPid, &status, WNOHANG) != 0) {
                iExited = true;
                return;
            }
            usleep(50 * 1000);
        }
        (void)kill(-iPid, SIGKILL);
        (void)waitpid(iPid, &status, 0);
        iExited = true;
    }
private:
    pid_t iPid = -1;
    // Set once the child has been reaped. From then on the kernel may give the same pid to another
    // process, so it must not be waited for or signalled again. It is mutable because the const
    // Running() can be the one that reaps.
    mutable bool iExited = false;
    std::string iOutputPath;
};

// What one call gave: the error record and every output as text (bool as 0 or 1,
// binary as its bytes).
struct Outcome
{
    // eNone means the call succeeded. Otherwise iCode and iDescription hold the fault, and
    // iOutputs stays empty because Completed reads outputs only after a success.
    Quintara::Error::ELevel iLevel = Quintara::Error::eNone;
    uint32_t iCode = 0;
    std::string iDescription;
    std::vector<std::string> iOutputs;
    bool iCompleted = false;
};

// The casts rely on the argument's class matching its parameter's type, which OutputArgument
// ensures for the arguments Call adds. A type without a case gives "?", which shows up as a
// mismatch in the test.
std::string OutputText(const Argument& aArgument)
{
    switch (aArgument.Parameter().Type()) {
    case eParameterTypeBool:
        return static_cast<const ArgumentBool&>(aArgument).Value() ? "1" : "0";
    case eParameterTypeInt:
        return std::to_string(static_cast<const ArgumentInt&>(aArgument).Value());
    case eParameterTypeUint:
        return std::to_string(static_cast<const ArgumentUint&>(aArgument).Value());
    case eParameterTypeString:
        return Str(static_cast<const ArgumentString&>(aArgument).Value());
    case eParameterTypeBinary:
        return Str(static_cast<const ArgumentBinary&>(aArgument).Value());
    default:
        return "?";
    }
}

// The counterpart of OutputText: the class chosen here for a type is the one cast to there, so a
// new type needs a case in both. Binary has no case of its own and is taken by the default.
Argument* OutputArgument(const Parameter& aParameter)
{
    switch (aParameter.Type()) {
    case eParameterTypeBool:
        return new ArgumentBool(aParameter);
    case eParameterTypeInt:
        return new ArgumentInt(aParameter);
    case eParameterTypeUint:
        return new ArgumentUint(aParameter);
    case eParameterTypeString:
        return new ArgumentString(aParameter);
    default:
        return new ArgumentBinary(aParameter);
    }
}

// The outputs live only as long as the invocation: they are read in its completion.
class Completion
{
public:
    // The count starts at 0, so Wait blocks until Completed has signalled. A completion that
    // arrives before the wait begins is kept in the count and not lost.
    Completion() : iDone("CPCD", 0) {}
    void Completed(IAsync& aAsync)
    {
        // Holds because this functor is given only to the invocation that Call creates.
        Invocation& invocation = static_cast<Invocation&>(aAsync);
        const char* description = "";
        (void)invocation.Error(iOutcome.iLevel, iOutcome.iCode, description);
        // Copied into a string of its own, so that the outcome does not depend on how long the
        // invocation's text lives.
        iOutcome.iDescription = description;
        if (iOutcome.iLevel == Quintara::Error::eNone) {
            for (const Argument* argument : invocation.OutputArguments()) {
                iOutcome.iOutputs.push_back(OutputText(*argument));
            }
        }
        iOutcome.iCompleted = true;
        // Must stay last: the waiting thread copies iOutcome without a lock, relying on the signal
        // to come after everything has been filled in. The object may go out of scope once the
        // waiter has returned.
        iDone.Signal();
    }
    Outcome Wait()
    {
        try {
            iDone.Wait(kCallMs);
        }
        catch (Timeout&) {
            // Records a failure without leaving the function, so the wait below still happens.
            ADD_FAILURE() << "no completion within " << kCallMs << " ms";
            // The completion still refers to this object: it must come before it goes.
            iDone.Wait();
        }
        return iOutcome;
    }
private:
    Semaphore iDone;
    Outcome iOutcome;
};

// One call, made as a proxy makes it; the inputs pass to the invocation.
Outcome Call(CpiService& aService, const Action& aAction, const std::vector<Argument*>& aInputs)
{
    // Lives on this stack frame while the library holds a functor that refers to it. The call is
    // made synchronous by Wait, which also keeps aAction and the service in use until the
    // completion has come.
    Completion completion;
    FunctorAsync functor = MakeFunctorAsync(completion, &Completion::Completed);
    Invocation* invocation = aService.Invocation(aAction, functor);
    for (Argument* input : aInputs) {
        invocation->AddInput(input);
    }
    // One output for each declared parameter, in the order of declaration, and the outcome lists
    // them in that order. For GetVolume, iOutputs[0] is therefore CurrentVolume.
    for (const Parameter* output : aAction.OutputParameters()) {
        invocation->AddOutput(OutputArgument(*output));
    }
    // The invocation is not touched after this, as it may complete on another thread at once; its
    // results come back through completion.
    aService.Device().InvokeAction(*invocation);
    return completion.Wait();
}

// Text for failure messages: the level's name, the code and the quoted description, such as 501
// "Action Failed", then each output in brackets, such as [37].
std::string Describe(const Outcome& aOutcome)
{
    std::string text = std::string(Quintara::Error::LevelName(aOutcome.iLevel)) + " "
                     + std::to_string(aOutcome.iCode) + " \"" + aOutcome.iDescription + "\"";
    for (const std::string& output : aOutcome.iOutputs) {
        text += " [" + output + "]";
    }
    return text;
}

// One device list of a kind, and whether it should list the peer.
struct ListKind
{
    const char* iLabel;
    // Takes just the arguments common to the kinds; whatever else a kind needs, such as a uuid or
    // a type and version, is already bound in by Make.
    std::function<CpiDeviceList*(CpStack&, FunctorCpiDevice, FunctorCpiDevice)> iCreate;
    // False means that the list has to stay empty, not merely that the peer may be missing.
    bool iListsPeer;
};

// A control point on the near end of a veth link; the peer at the far end, found by a
// root device list.
class CpPeersTest : public ::testing::Test
{
protected:
    // A failed ASSERT leaves only this function, and gtest runs TearDown even then. So derived
    // fixtures check for failure or a skip after calling this, and TearDown tests its pointers
    // before using them.
    void SetUp() override
    {
        KELVO_REQUIRE_NETNS();
        // Searches and announcements of this test reach no other.
        ASSERT_TRUE(IsolateNetwork());
        // Comes before the peer because the peer's command needs the name of the link's far end.
        iLink.reset(new VethPair(kLink, kLinkAddress));
        ASSERT_TRUE(iLink->Ok());
        // Before any thread of the library is started.
        iPeer.reset(new PeerProcess(PeerCommand(iLink->PeerName())));
        ASSERT_TRUE(iPeer->Started());
        SetAssertThrows(true);
        InitParams* params = InitParams::Create();
        // Both handlers refer to iRecorder, a member of the fixture, so it is there until TearDown
        // has closed the library. Its log is printed with failures.
        params->SetLogOutput(MakeFunctorMsg(iRecorder, &Recorder::LogOutput));
        params->SetFatalErrorHandler(MakeFunctorMsg(iRecorder, &Recorder::Fatal));
        params->SetDnsProbeHost("localhost");
        params->SetTcpConnectTimeout(3000);
        params->SetInvocationTimeout(10000);
        // The last chance to change a parameter, since Initialise takes them on the next line.
        ConfigureParams(*params);
        iEnv = &Library::Initialise(params);
        Library::StartCp(kSubnet);
        iStack = iEnv->CpStack();
        ASSERT_NE(nullptr, iStack);
        iList = new CpiDeviceListUpnpRoot(*iStack, FunctorCpiDevice::FromMember(*this, &CpPeersTest::Added),
                                          FunctorCpiDevice::FromMember(*this, &CpPeersTest::Removed));
        iList->Start();
        // The peer may still be starting: search again until it answers.
        for (uint32_t waited = 0; waited < kDiscoveryMs && Found() == nullptr; waited += kSearchIntervalMs) {
            try {
                // Added signals once, for the first device, which ends this wait early; the loop
                // condition then sees the device and stops.
                iAdded.Wait(kSearchIntervalMs);
            }
            catch (Timeout&) {
                // An unanswered second leads to another search, because a peer that was not yet
                // listening has missed the earlier ones.
                iList->Refresh();
            }
        }
        ASSERT_NE(nullptr, Found()) << "nothing found within " << kDiscoveryMs << " ms; peer said:\n"
                                    << iPeer->Output() << "\nlog:\n" << iRecorder.LogText();
    }
    // Takes things down in reverse order of dependence: proxies and services, then lists, then
    // device references, then the library, and last the peer and its link. A device reference kept
    // past Library::Close would outlive the library it belongs to.
    void TearDown() override
    {
        BeforeClose();
        for (CpiDeviceList* list : iKindLists) {
            list->Destroy();
        }
        iKindLists.clear();
        // Done after the lists are destroyed: a list still running could report a further device
        // to a recorder that had already let go of its references.
        for (auto& recorder : iKindRecorders) {
            recorder->ReleaseAll();
        }
        if (iList != nullptr) {
            iList->Destroy();
            iList = nullptr;
        }
        if (iDevice != nullptr) {
            // Gives back the reference taken in Added.
            iDevice->RemoveRef();
            iDevice = nullptr;
        }
        if (iEnv != nullptr) {
            Library::Close();
            iEnv = nullptr;
        }
        // Has to run while iPeer still exists, because an override reads the peer's output to
        // learn which processes to end.
        EndPeer();
        // Deleting our end takes the far end, and the peer's network, with it.
        iLink.reset();
        iPeer.reset();
    }
    // Gets the name of the link's far end and returns a line for sh -c, so paths and names that
    // may hold spaces must be quoted. SetUp calls it rather than the constructor, where the
    // derived override would not yet be in effect.
    virtual std::string PeerCommand(const std::string& aLink) = 0;
    virtual void ConfigureParams(InitParams& /*aParams*/) {}
    // Proxies and services of a derived fixture go here, before the library closes.
    virtual void BeforeClose() {}
    virtual void EndPeer() {}
    // The first device reported, with a reference of the test's own.
    CpiDevice* Found()
    {
        AutoMutex _(iLock);
        // No reference is added for the caller: the pointer is good until TearDown releases the
        // fixture's own reference. It is null until the first device has been reported.
        return iDevice;
    }
    // Needs a device to have been found. A missing attribute gives "(none)", so a comparison fails
    // with readable text.
    std::string Attribute(const char* aKey)
    {
        Brh value;
        if (!Found()->GetAttribute(aKey, value)) {
            return "(none)";
        }
        return Str(value);
    }
    // Starts one list of each kind at once; each lists the peer (aUdn) or nothing.
    void ExpectListKinds(const std::string& aUdn, const std::vector<ListKind>& aKinds)
    {
        std::vector<ListRecorder*> recorders;
        for (const ListKind& kind : aKinds) {
            // Held by pointer so that a recorder stays at the same address while the vector grows,
            // since the lists hold callbacks into it. Recorders and lists are members because the
            // lists keep running after this function returns.
            iKindRecorders.emplace_back(new ListRecorder());
            ListRecorder& recorder = *iKindRecorders.back();
            recorders.push_back(&recorder);
            CpiDeviceList* list = kind.iCreate(*iStack, recorder.Added(), recorder.Removed());
            // Recorded before Start, so that TearDown destroys the list however the test ends.
            iKindLists.push_back(list);
            list->Start();
        }
        for (size_t i = 0; i < aKinds.size(); i++) {
            // Only an expected arrival can be waited for. Kinds that should find nothing are
            // judged after the pause below, which begins once the expected reports are in.
            if (aKinds[i].iListsPeer) {
                EXPECT_TRUE(recorders[i]->WaitForAdded({aUdn}, kDiscoveryMs))
                    << aKinds[i].iLabel << ": found " << Join(recorders[i]->AddedUdns()) << "\n"
                    << iRecorder.LogText();
            }
        }
        // Long enough for a wrong answer or a second report to arrive.
        Thread::Sleep(2000);
        for (size_t i = 0; i < aKinds.size(); i++) {
            // Compares the whole joined text: one report gives exactly aUdn, a second one makes
            // the text longer and fails, and a kind that should find nothing must give an empty
            // string.
            EXPECT_EQ(aKinds[i].iListsPeer ? aUdn : std::string(), Join(recorders[i]->AddedUdns()))
                << aKinds[i].iLabel;
        }
    }
private:
    void Added(CpiDevice& aDevice)
    {
        {
            AutoMutex _(iLock);
            // Later devices are dropped without a signal, so iAdded is signalled at most once and
            // iDevice does not change during a test.
            if (iDevice != nullptr) {
                return;
            }
            // Keeps the device alive after the list lets go of it, for instance when the renderer
            // goes away and comes back.
            aDevice.AddRef();
            iDevice = &aDevice;
        }
        // Signalled after the lock is released, because the woken thread calls Found() at once and
        // would otherwise block on it.
        iAdded.Signal();
    }
    // Nothing to undo: the fixture holds its own reference, so tests go on using iDevice even
    // after the list has dropped it.
    void Removed(CpiDevice& /*aDevice*/) {}
protected:
    Recorder iRecorder;
    std::unique_ptr<VethPair> iLink;
    std::unique_ptr<PeerProcess> iPeer;
    Env* iEnv = nullptr;
    CpStack* iStack = nullptr;
    CpiDeviceList* iList = nullptr;
private:
    // Guards iDevice, which is set in a callback from the device list and read by the test's
    // thread.
    Mutex iLock{"CPTL"};
    CpiDevice* iDevice = nullptr;
    Semaphore iAdded{"CPTA", 0};
    std::vector<std::unique_ptr<ListRecorder>> iKindRecorders;
    std::vector<CpiDeviceList*> iKindLists;
};

template <typename List, typename... Args>
std::function<CpiDeviceList*(CpStack&, FunctorCpiDevice, FunctorCpiDevice)> Make(Args... aArgs)
{
    // Captured by value, because the factory is called later, inside ExpectListKinds. The bound
    // arguments go between the stack and the two functors:
    // Make<CpiDeviceListUpnpDeviceType>(domain, type, 1u) ends as new List(stack, domain, type,
    // 1u, added, removed). Whoever calls the factory must end the list with Destroy.
    return [=](CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved) -> CpiDeviceList* {
        return new List(aStack, aArgs..., aAdded, aRemoved);
    };
}

// gmediarender

// gmediarender asserts at start without GStreamer's playback plugin.
bool HasPlaybin()
{
    glob_t found;
    // glob returns 0 only when something matched. The wildcard stands for the directory named
    // after the architecture, such as x86_64-linux-gnu.
    const bool has = glob("/usr/lib/*/gstreamer-1.0/libgstplayback.so", 0, nullptr, &found) == 0;
    globfree(&found);
    return has;
}

// Handed to the renderer on its command line and expected back as its UDN. Both runs get the same
// value, which is what makes a restart look like the same device.
const char* const kRendererUuid = "0b8c7a2e-0000-4000-8000-00000000c0de";
const char* const kRendererName = "kelvo renderer";
// The renderer is started once more after it ends: a host restarting it.
const uint32_t kRendererRuns = 2;
// A short requested duration, so that renewals come every 2 to 3 s.
const uint32_t kRendererSubscriptionSecs = 4;
// An upper limit and not a delay, since the wait ends with the event. It spans several renewals,
// so a subscription that has to be made anew still has time to deliver.
const uint32_t kEventMs = 20000;

// A proxy of the renderer's RenderingControl: its one evented variable, LastChange.
class RenderingControlProxy : public CpProxy
{
public:
    explicit RenderingControlProxy(CpiDevice& aDevice)
        : CpProxy("schemas-upnp-org", "RenderingControl", 1, aDevice)
    {
        iLastChange = new PropertyString("LastChange", MakeFunctor(*this, &RenderingControlProxy::Changed));
        AddProperty(iLastChange);
    }
    // Has to happen in this destructor and not be left to the base: the lock and the list that
    // Changed uses are members, and they are gone before CpProxy's destructor runs.
    ~RenderingControlProxy() override { DestroyService(); }
    // True once a LastChange reported the volume; any LastChange when aVolume is negative.
    bool WaitForVolume(int32_t aVolume, uint32_t aTimeoutMs)
    {
        // The quotes are part of the pattern, so that waiting for 3 does not match val="37".
        const std::string val = "val=\"" + std::to_string(aVolume) + "\"";
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] {
            // Searches the whole history, so a report that came before the wait began also counts.
            // A test that needs a fresh report must therefore use a volume not yet seen by this
            // proxy. With no changes at all the loop does not run, and even a negative aVolume
            // keeps waiting.
            for (const std::string& change : iChanges) {
                if (aVolume < 0) {
                    return true;
                }
                // The space after the name keeps longer element names that begin with Volume from
                // matching.
                const size_t volume = change.find("<Volume ");
                // The value must come before the next '>', that is, inside this element: <Volume
                // channel="Master" val="37"/> matches 37, while a val="37" in a later element does
                // not. If the value is absent, find gives npos, which is not below any position.
                if (volume != std::string::npos && change.find(val, volume) < change.find('>', volume)) {
                    return true;
                }
            }
            return false;
        });
    }
    std::string Changes()
    {
        std::lock_guard<std::mutex> _(iLock);
        std::string text;
        for (const std::string& change : iChanges) {
            text += change + "\n";
        }
        return text;
    }
private:
    void Changed()
    {
        std::string value;
        {
            // The property lock covers just the copy of the value and is released before iLock is
            // taken, so the two are never held together here and cannot be taken in opposite
            // orders.
            AutoMutex _(PropertyReadLock());
            value = Str(iLastChange->Value());
        }
        std::lock_guard<std::mutex> _(iLock);
        iChanges.push_back(value);
        iChanged.notify_all();
    }
private:
    PropertyString* iLastChange;
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iChanges;
};

// Stops a process for a scope; it always continues.
class Stopped
{
public:
    // The check for a positive pid matters because RendererPid gives 0 when it knows no renderer,
    // and kill with 0 would stop the test's own process group.
    explicit Stopped(pid_t aPid) : iPid(aPid) { iOk = iPid > 0 && kill(iPid, SIGSTOP) == 0; }
    // Runs also when a failed ASSERT leaves the scope early, so the renderer is not left stopped
    // for the teardown.
    ~Stopped()
    {
        if (iOk) {
            (void)kill(iPid, SIGCONT);
        }
    }
    bool Ok() const { return iOk; }
private:
    pid_t iPid;
    bool iOk;
};

class CpPeersGmediarenderTest : public CpPeersTest
{
protected:
    // The script's arguments in order: link, address, lifetime in seconds, name, uuid and number
    // of runs. The name holds a space and must stay quoted. EndPeer and RendererPid depend on the
    // lines starting with "loop " and "pid " in its output.
    std::string PeerCommand(const std::string& aLink) override
    {
        return "sh '" + PeerDir() + "/gmediarender.sh' " + aLink + " " + kPeerAddress + " "
             + std::to_string(kPeerSeconds) + " '" + kRendererName + "' " + kRendererUuid + " "
             + std::to_string(kRendererRuns);
    }
    void ConfigureParams(InitParams& aParams) override { aParams.SetSubscriptionDuration(kRendererSubscriptionSecs); }
    void SetUp() override
    {
        // Without them the test fails here rather than after a long search.
        if (access(kGmediarender, X_OK) != 0) {
            FAIL() << kGmediarender << " is missing: run scripts/setup";
        }
        if (!HasPlaybin()) {
            FAIL() << "GStreamer's playbin is missing (gstreamer1.0-plugins-base): gmediarender aborts without it";
        }
        CpPeersTest::SetUp();
        // Found() may be null after a failure or a skip, and the service below dereferences it.
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        iService = new CpiService("schemas-upnp-org", "RenderingControl", 1, *Found());

        // The actions are declared here by hand. SetVolume and GetVolume pick the parameters by
        // position, so the order of these calls must match the indices used there.
        iSetVolume.reset(new Action("SetVolume"));
        iSetVolume->AddInputParameter(new ParameterUint("InstanceID", 0, UINT32_MAX, 1));
        iSetVolume->AddInputParameter(new ParameterString("Channel"));
        iSetVolume->AddInputParameter(new ParameterUint("DesiredVolume", 0, 100, 1));
        iGetVolume.reset(new Action("GetVolume"));
        iGetVolume->AddInputParameter(new ParameterUint("InstanceID", 0, UINT32_MAX, 1));
        iGetVolume->AddInputParameter(new ParameterString("Channel"));
        iGetVolume->AddOutputParameter(new ParameterUint("CurrentVolume", 0, 100, 1));
    }
    void BeforeClose() override
    {
        // The proxy goes before the service and, by way of TearDown, before the library is closed.
        iProxy.reset();
        if (iService != nullptr) {
            iService->Destroy();
            iService = nullptr;
        }
    }
    // The restarting shell first, so that no renderer follows the last one.
    void EndPeer() override
    {
        // The pid lines are read after the loop's process has been killed, so a renderer it
        // started just before is in the output by then if its line was written.
        for (const char* prefix : {"loop ", "pid "}) {
            for (const std::string& pid : iPeer->Lines(prefix)) {
                const pid_t id = (pid_t)atoi(pid.c_str());
                // atoi gives 0 for text that is not a number, and a signal to 0 would go to the
                // test's own process group.
                if (id > 0) {
                    (void)kill(id, SIGCONT);
                    (void)kill(id, SIGKILL);
                }
            }
        }
    }
    // The renderer running now, or 0.
    pid_t RendererPid()
    {
        const std::vector<std::string> pids = iPeer->Lines("pid ");
        // Each start adds a line, so the last one names the newest renderer. While a restart is
        // pending this is still the pid of the one that ended.
        return pids.empty() ? 0 : (pid_t)atoi(pids.back().c_str());
    }
    RenderingControlProxy& SubscribedProxy()
    {
        // Replaces an earlier proxy, which ends any reference to it. The one returned is valid
        // until BeforeClose. Subscribe does not show that events flow, so tests wait for the first
        // event themselves.
        iProxy.reset(new RenderingControlProxy(*Found()));
        iProxy->Subscribe();
        return *iProxy;
    }
    // Retried while the renderer is still coming up.
    Outcome SetVolumeWhenAnswering(uint32_t aVolume, uint32_t aTimeoutMs)
    {
        Outcome outcome;
        // Counts just the pauses: with 10000 there are up to 21 attempts, and the time taken by
        // the calls themselves comes on top. If none succeeds the last failure is returned, so the
        // caller has to check it.
        for (uint32_t waited = 0; waited <= aTimeoutMs; waited += 500) {
            outcome = SetVolume(aVolume);
            if (outcome.iLevel == Quintara::Error::eNone) {
                break;
            }
            Thread::Sleep(500);
        }
        return outcome;
    }
    Outcome SetVolume(uint32_t aVolume)
    {
        const std::vector<Parameter*>& in = iSetVolume->InputParameters();
        // The arguments are created here and handed over to the invocation by Call, so nothing is
        // left to free.
        return Call(*iService, *iSetVolume,
                    {new ArgumentUint(*in[0], 0), new ArgumentString(*in[1], Brn("Master")),
                     new ArgumentUint(*in[2], aVolume)});
    }
    Outcome GetVolume()
    {
        const std::vector<Parameter*>& in = iGetVolume->InputParameters();
        return Call(*iService, *iGetVolume, {new ArgumentUint(*in[0], 0), new ArgumentString(*in[1], Brn("Master"))});
    }
protected:
    CpiService* iService = nullptr;
    std::unique_ptr<Action> iSetVolume;
    std::unique_ptr<Action> iGetVolume;
    std::unique_ptr<RenderingControlProxy> iProxy;
};

TEST_F(CpPeersGmediarenderTest, IsFoundBySearchWithItsDescriptionParsed)
{
    EXPECT_EQ(kRendererUuid, Str(Found()->Udn()));
    EXPECT_EQ(kRendererName, Attribute("Upnp.FriendlyName"));
    // The port is written out here, so it must agree with the one gmediarender is started with.
    EXPECT_EQ("http://192.0.2.2:49494/description.xml", Attribute("Upnp.Location"));
    EXPECT_NE(std::string::npos, Attribute("Upnp.DeviceXml").find("urn:schemas-upnp-org:device:MediaRenderer:1"));
    // The service type the device offers, not the one asked for.
    EXPECT_EQ(1u, iService->Version());
    // Asking for version 7 gives the 1 that the device offers, and a service it does not have
    // gives 0.
    EXPECT_EQ(1u, Found()->ServiceVersion("schemas-upnp-org", "AVTransport", 7));
    EXPECT_EQ(0u, Found()->ServiceVersion("schemas-upnp-org", "ContentDirectory", 1));
}

TEST_F(CpPeersGmediarenderTest, EveryListKindFindsIt)
{
    // The false rows differ from a true one in a single respect: another uuid, a higher version or
    // another type. Version 2 must not find a version 1 device. The lists take the domain as
    // upnp.org, whereas CpiService and CpProxy are given schemas-upnp-org.
    ExpectListKinds(kRendererUuid,
                    {{"all", Make<CpiDeviceListUpnpAll>(), true},
                     {"root", Make<CpiDeviceListUpnpRoot>(), true},
                     {"its uuid", Make<CpiDeviceListUpnpUuid>(Brn(kRendererUuid)), true},
                     {"another uuid", Make<CpiDeviceListUpnpUuid>(Brn("0b8c7a2e-0000-4000-8000-00000000beef")), false},
                     {"MediaRenderer:1", Make<CpiDeviceListUpnpDeviceType>(Brn("upnp.org"), Brn("MediaRenderer"), 1u), true},
                     {"MediaRenderer:2", Make<CpiDeviceListUpnpDeviceType>(Brn("upnp.org"), Brn("MediaRenderer"), 2u), false},
                     {"MediaServer:1", Make<CpiDeviceListUpnpDeviceType>(Brn("upnp.org"), Brn("MediaServer"), 1u), false},
                     {"RenderingControl:1",
                      Make<CpiDeviceListUpnpServiceType>(Brn("upnp.org"), Brn("RenderingControl"), 1u), true},
                     {"ContentDirectory:1",
                      Make<CpiDeviceListUpnpServiceType>(Brn("upnp.org"), Brn("ContentDirectory"), 1u), false}});
}

TEST_F(CpPeersGmediarenderTest, GetVolumeReturnsWhatSetVolumeSet)
{
    // Covers both ends of the declared range 0 to 100, and each volume differs from the one
    // before, so a stale answer from GetVolume is noticed.
    for (uint32_t volume : {37u, 0u, 100u, 63u}) {
        const Outcome set = SetVolume(volume);
        EXPECT_EQ(Quintara::Error::eNone, set.iLevel) << volume << ": " << Describe(set);
        EXPECT_TRUE(set.iOutputs.empty()) << Describe(set);
        const Outcome get = GetVolume();
        ASSERT_EQ(Quintara::Error::eNone, get.iLevel) << volume << ": " << Describe(get);
        // An ASSERT, because the next line indexes the first output.
        ASSERT_EQ(1u, get.iOutputs.size()) << Describe(get);
        EXPECT_EQ(std::to_string(volume), get.iOutputs[0]);
    }
}

// gmediarender takes any InstanceID, so its faults come from an action it does not have
// and one that cannot work with nothing loaded.
TEST_F(CpPeersGmediarenderTest, ItsFaultsAreDecoded)
{
    struct Case
    {
        const char* iLabel;
        const char* iService;
        const char* iAction;
        uint32_t iCode;
        const char* iDescription;
    };
    const Case cases[] = {
        {"unknown action", "RenderingControl", "SetFrobnication", 501, "Action Failed"},
        {"play without a URI", "AVTransport", "Play", 501, "Playing failed"},
    };
    for (const Case& c : cases) {
        // Each case has a service of its own, as the two actions belong to different service
        // types. Call returns only after the completion, so service and action are no longer in
        // use when they are ended.
        CpiService* service = new CpiService("schemas-upnp-org", c.iService, 1, *Found());
        Action action(c.iAction);
        action.AddInputParameter(new ParameterUint("InstanceID", 0, UINT32_MAX, 1));
        action.AddInputParameter(new ParameterString("Speed"));
        const std::vector<Parameter*>& in = action.InputParameters();
        const Outcome outcome = Call(*service, action, {new ArgumentUint(*in[0], 0), new ArgumentString(*in[1], Brn("1"))});
        service->Destroy();
        EXPECT_EQ(Quintara::Error::eUpnp, outcome.iLevel) << c.iLabel << ": " << Describe(outcome);
        EXPECT_EQ(c.iCode, outcome.iCode) << c.iLabel;
        EXPECT_EQ(c.iDescription, outcome.iDescription) << c.iLabel;
    }
    // The device still answers afterwards.
    EXPECT_EQ(Quintara::Error::eNone, SetVolume(21).iLevel);
    const Outcome get = GetVolume();
    ASSERT_EQ(1u, get.iOutputs.size()) << Describe(get);
    EXPECT_EQ("21", get.iOutputs[0]);
}

TEST_F(CpPeersGmediarenderTest, ProxyReceivesLastChangeAfterSetVolume)
{
    RenderingControlProxy& proxy = SubscribedProxy();
    // The event sent on subscribing proves that the subscription is in place, so the events that
    // follow SetVolume have somewhere to go.
    ASSERT_TRUE(proxy.WaitForVolume(-1, kEventMs)) << "no initial event\n" << iRecorder.LogText();
    for (uint32_t volume : {37u, 64u}) {
        ASSERT_EQ(Quintara::Error::eNone, SetVolume(volume).iLevel);
        EXPECT_TRUE(proxy.WaitForVolume((int32_t)volume, kEventMs))
            << volume << ": saw\n" << proxy.Changes() << "log:\n" << iRecorder.LogText();
    }
}

// Stopped for longer than the granted duration: the renewal meanwhile fails, and once the
// renderer runs again the control point has a subscription that delivers.
TEST_F(CpPeersGmediarenderTest, SubscriptionSurvivesTheRendererStoppedAcrossARenewal)
{
    RenderingControlProxy& proxy = SubscribedProxy();
    ASSERT_TRUE(proxy.WaitForVolume(-1, kEventMs)) << "no initial event\n" << iRecorder.LogText();
    ASSERT_EQ(Quintara::Error::eNone, SetVolume(21).iLevel);
    ASSERT_TRUE(proxy.WaitForVolume(21, kEventMs)) << proxy.Changes();
    {
        Stopped stopped(RendererPid());
        ASSERT_TRUE(stopped.Ok()) << iPeer->Output();
        // (4 + 2) * 1000 = 6000 ms, which is 2 s beyond the requested duration, so the
        // subscription runs out while the renderer cannot answer.
        Thread::Sleep((kRendererSubscriptionSecs + 2) * 1000);
    }
    // 45 has not been set before in this test, so finding it in the proxy's history shows an event
    // delivered after the stop.
    const Outcome set = SetVolumeWhenAnswering(45, 10000);
    ASSERT_EQ(Quintara::Error::eNone, set.iLevel) << Describe(set);
    EXPECT_TRUE(proxy.WaitForVolume(45, kEventMs)) << "saw\n" << proxy.Changes() << "log:\n" << iRecorder.LogText();
}

// The same UUID on the same port, knowing nothing of the old subscription.
TEST_F(CpPeersGmediarenderTest, SubscriptionSurvivesARestartWithTheSameUuid)
{
    RenderingControlProxy& proxy = SubscribedProxy();
    ASSERT_TRUE(proxy.WaitForVolume(-1, kEventMs)) << "no initial event\n" << iRecorder.LogText();
    const pid_t first = RendererPid();
    // Checked before the kill below, because 0 as a pid would address the test's own process
    // group.
    ASSERT_GT(first, 0) << iPeer->Output();
    // Ends only the renderer and not the shell loop that restarts it. With kRendererRuns at 2
    // there is one restart to use, so a test can do this once.
    ASSERT_EQ(0, kill(first, SIGTERM));
    // The pid changes when the script reports the next start. That may be before the renderer
    // answers, hence the retries when setting the volume.
    for (uint32_t waited = 0; waited < 10000 && RendererPid() == first; waited += 100) {
        Thread::Sleep(100);
    }
    ASSERT_NE(first, RendererPid()) << "not restarted:\n" << iPeer->Output();
    const Outcome set = SetVolumeWhenAnswering(33, 15000);
    ASSERT_EQ(Quintara::Error::eNone, set.iLevel) << Describe(set) << "\n" << iPeer->Output();
    EXPECT_TRUE(proxy.WaitForVolume(33, kEventMs)) << "saw\n" << proxy.Changes() << "log:\n" << iRecorder.LogText();
}

// GUPnP

class CpPeersGupnpTest : public CpPeersTest
{
protected:
    std::string PeerCommand(const std::string& aLink) override
    {
        // Borrows the script from the device stack's tests. Four steps up from
        // Net/ControlPoint/Upnp/Tests/Peer lead to Net, so the path ends in
        // Net/Device/Upnp/Tests/Peer; moving either directory breaks it.
        const std::string peerNetns = PeerDir() + "/../../../../Device/Upnp/Tests/Peer/in_peer_netns.sh";
        // The link is named twice: first for the script, along with the address, and at the end
        // for the Python program that the script is given to run.
        return "sh '" + peerNetns + "' " + aLink + " " + kPeerAddress + " " + kPython + " '" + PeerDir()
             + "/gupnp_types_device.py' '" + PeerDir() + "/Data' " + std::to_string(kPeerSeconds) + " " + aLink;
    }
    void SetUp() override
    {
        CpPeersTest::SetUp();
        if (HasFatalFailure() || IsSkipped()) {
            return;
        }
        iService = new CpiService("kelvo-org", "Types", 1, *Found());
        // Outputs are declared in the same order as the inputs, which lets the echo test compare
        // the whole output list with the values it sent.
        iEcho.reset(new Action("Echo"));
        iEcho->AddInputParameter(new ParameterInt("Int", INT32_MIN, INT32_MAX, 1));
        iEcho->AddInputParameter(new ParameterUint("Uint", 0, UINT32_MAX, 1));
        iEcho->AddInputParameter(new ParameterBool("Bool"));
        iEcho->AddInputParameter(new ParameterString("Text"));
        iEcho->AddInputParameter(new ParameterBinary("Data"));
        iEcho->AddOutputParameter(new ParameterInt("IntOut", INT32_MIN, INT32_MAX, 1));
        iEcho->AddOutputParameter(new ParameterUint("UintOut", 0, UINT32_MAX, 1));
        iEcho->AddOutputParameter(new ParameterBool("BoolOut"));
        iEcho->AddOutputParameter(new ParameterString("TextOut"));
        iEcho->AddOutputParameter(new ParameterBinary("DataOut"));
        iFail.reset(new Action("Fail"));
        iFail->AddInputParameter(new ParameterUint("Code", 0, UINT32_MAX, 1));
    }
    void TearDown() override
    {
        // Done before the base TearDown, which closes the library; the service must not outlive
        // it.
        if (iService != nullptr) {
            iService->Destroy();
            iService = nullptr;
        }
        CpPeersTest::TearDown();
    }
protected:
    CpiService* iService = nullptr;
    std::unique_ptr<Action> iEcho;
    std::unique_ptr<Action> iFail;
};

TEST_F(CpPeersGupnpTest, IsFoundBySearchWithItsDescriptionParsed)
{
    EXPECT_EQ("kelvo-cp-peer", Str(Found()->Udn()));
    // A character reference in the name is decoded.
    EXPECT_EQ("GUPnP & kelvo peer", Attribute("Upnp.FriendlyName"));
    // find returning 0 means that the text starts with this prefix. The port and the path are left
    // open.
    EXPECT_EQ(0u, Attribute("Upnp.Location").find("http://192.0.2.2:")) << Attribute("Upnp.Location");
    EXPECT_EQ(1u, iService->Version());
}

TEST_F(CpPeersGupnpTest, EveryListKindFindsIt)
{
    // The last row has the right type and version under a different domain, so it shows that the
    // domain takes part in the match.
    ExpectListKinds("kelvo-cp-peer",
                    {{"all", Make<CpiDeviceListUpnpAll>(), true},
                     {"root", Make<CpiDeviceListUpnpRoot>(), true},
                     {"its uuid", Make<CpiDeviceListUpnpUuid>(Brn("kelvo-cp-peer")), true},
                     {"another uuid", Make<CpiDeviceListUpnpUuid>(Brn("kelvo-cp-other")), false},
                     {"CpPeer:1", Make<CpiDeviceListUpnpDeviceType>(Brn("kelvo.org"), Brn("CpPeer"), 1u), true},
                     {"CpPeer:2", Make<CpiDeviceListUpnpDeviceType>(Brn("kelvo.org"), Brn("CpPeer"), 2u), false},
                     {"Types:1", Make<CpiDeviceListUpnpServiceType>(Brn("kelvo.org"), Brn("Types"), 1u), true},
                     {"Types:1 of another domain",
                      Make<CpiDeviceListUpnpServiceType>(Brn("upnp.org"), Brn("Types"), 1u), false}});
}

TEST_F(CpPeersGupnpTest, EchoReturnsEveryArgumentTypeUnchanged)
{
    std::string bytes;
    for (uint32_t i = 0; i < 70; i++) {
        // Steps through byte values modulo 256: 255, 36, 73 and so on. As 37 is odd, no value
        // repeats within the 70. That length is 23 groups of three and one byte over, so a base64
        // form of it ends in padding.
        bytes += (char)(uint8_t)(i * 37 + 255);
    }
    struct Case
    {
        const char* iLabel;
        int32_t iInt;
        uint32_t iUint;
        bool iBool;
        // Strings with a length of their own and not C strings, because one case sends a single
        // zero byte.
        std::string iText;
        std::string iData;
    };
    // 4000000000 is above INT32_MAX and would turn negative if handled as signed. The text "&amp;"
    // must come back as those five characters and not as "&", and leading and trailing blanks and
    // line ends must be kept.
    const Case cases[] = {
        {"markup, quotes and UTF-8", -123456, 4000000000u, true, "a <b> & \"c\" 'd' \xc3\xbc", bytes},
        {"lowest and empty", INT32_MIN, 0, false, "", ""},
        {"highest, one byte", INT32_MAX, UINT32_MAX, true, "]]> &amp; stays text", std::string(1, '\0')},
        {"spaces and line ends", -1, 1, false, "  two\nlines\t ", std::string("\xff\xfe", 2)},
    };
    for (const Case& c : cases) {
        const std::vector<Parameter*>& in = iEcho->InputParameters();
        const Outcome outcome =
            Call(*iService, *iEcho,
                 {new ArgumentInt(*in[0], c.iInt), new ArgumentUint(*in[1], c.iUint), new ArgumentBool(*in[2], c.iBool),
                  new ArgumentString(*in[3], B(c.iText)), new ArgumentBinary(*in[4], B(c.iData))});
        ASSERT_EQ(Quintara::Error::eNone, outcome.iLevel) << c.iLabel << ": " << Describe(outcome) << "\npeer:\n"
                                                          << iPeer->Output();
        const std::vector<std::string> expected = {std::to_string(c.iInt), std::to_string(c.iUint),
                                                   c.iBool ? "1" : "0", c.iText, c.iData};
        EXPECT_EQ(expected, outcome.iOutputs) << c.iLabel;
    }
}

TEST_F(CpPeersGupnpTest, FaultsAreDecoded)
{
    // The code travels out as an argument and must come back as the code of the fault, so three
    // different values rule out a fixed answer.
    for (uint32_t code : {714u, 402u, 899u}) {
        const Outcome outcome = Call(*iService, *iFail, {new ArgumentUint(*iFail->InputParameters()[0], code)});
        EXPECT_EQ(Quintara::Error::eUpnp, outcome.iLevel) << code << ": " << Describe(outcome);
        EXPECT_EQ(code, outcome.iCode);
        // Sent escaped, reported as the device's handler gave it.
        EXPECT_EQ("Failed <on> purpose & more", outcome.iDescription);
        EXPECT_TRUE(outcome.iOutputs.empty());
    }
    // An action the service does not have.
    Action missing("Missing");
    // Without parameters the input list is empty and no outputs are added. The expected 401 is
    // UPnP's code for an invalid action, where gmediarender answers 501 in the same situation.
    const Outcome outcome = Call(*iService, missing, {});
    EXPECT_EQ(Quintara::Error::eUpnp, outcome.iLevel) << Describe(outcome);
    EXPECT_EQ(401u, outcome.iCode) << Describe(outcome);
}

} // namespace

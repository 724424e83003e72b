// A C++ application built only from the installed headers and library: it uses a class
// or function of every installed header, so a hidden symbol fails its link. The install
// check fails for an installed header that neither consumer includes.
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Converter.h>
#include <Quintara/Env.h>
#include <Quintara/Error.h>
#include <Quintara/Exception.h>
#include <Quintara/Export.h>
#include <Quintara/File.h>
#include <Quintara/FileAnsi.h>
#include <Quintara/FileBrx.h>
#include <Quintara/FileStream.h>
#include <Quintara/Functor.h>
#include <Quintara/FunctorNetworkAdapter.h>
#include <Quintara/Parser.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Net/Device/DvResourceWriter.h>
#include <Quintara/Net/Device/DvDevice.h>
#include <Quintara/Net/Device/DvDeviceStd.h>
#include <Quintara/Net/Bindings/C/ControlPoint/AsyncC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpServiceC.h>
#include <Quintara/Net/Bindings/C/ControlPoint/CpProxyC.h>
#include <Quintara/Net/ControlPoint/CpDeviceCore.h>
#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceStd.h>
#include <Quintara/Net/ControlPoint/CpDeviceDv.h>
#include <Quintara/Net/Bindings/Cpp/ControlPoint/CpDeviceDvStd.h>
#include <Os/Os.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

using namespace Quintara;

// Runs small checks over the library's classes, each in a function that returns 0 for success and
// 1 for failure. EXPECT prints the failed condition and returns 1 from the function around it, so
// it fits only functions returning a number, and skips whatever cleanup follows it. The main
// function adds up the results of the checks that share one minimal library, closes that library,
// and only then lets Instance build a full one. Where a call must throw, the line after it returns
// 1, so getting past the call counts as failure.
#define EXPECT(aCond)                                                   \
    do {                                                                \
        if (!(aCond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #aCond); \
            return 1;                                                   \
        }                                                               \
    } while (0)

static int Buffers()
{
    Bws<16> bws("abc");
    bws.Append(Brn("def"));
    bws.AppendPrintf("%d", 7);
    Brh brh(bws);
    EXPECT(brh == Brn("abcdef7"));
    Brhz brhz(brh);
    Bwh bwh(4u);
    // The buffer starts with room for 4 bytes and is about to receive the 7 of "abcdef7", so it is
    // grown first.
    bwh.Grow(64);
    bwh.Replace(brhz);
    EXPECT(bwh.Equals(Brn(brhz.CString())));
    EXPECT(BrxLess()(Brn("a"), Brn("b")));
    // Extract hands the storage over to the caller, who releases it with free and not delete.
    free(brh.Extract());
    try {
        Bws<2> small;
        // Three bytes into a buffer of two must raise BufferOverflow, and the exception must name
        // the buffer component as its source.
        small.AppendThrow("abc");
        return 1;
    }
    catch (BufferOverflow& e) {
        EXPECT(Brn(e.File()) == Brn("Quintara/Buffer"));
    }
    return 0;
}

static int Assertions()
{
    SetAssertThrows(true);
    try {
        CallAssertHandler("app", 3);
        return 1;
    }
    catch (AssertionFailed& e) {
        // The copy is checked rather than the original, so the copy constructor has to link and
        // carry the line number 3 across.
        AssertionFailed copy(e);
        EXPECT(copy.Line() == 3);
    }
    try {
        // Position 9 lies beyond the 3 bytes, so the split asserts. It is caught as the base
        // Exception, which shows that the type can be told from the message.
        Brn("abc").Split(9);
        return 1;
    }
    catch (Exception& e) {
        EXPECT(Brn(e.Message()) == Brn("AssertionFailed"));
    }
    return 0;
}

static int Synchronisation()
{
    Mutex mutex("APPM");
    {
        AutoMutex guard(mutex);
    }
    IMutex* made = MutexFactory::Create("APPF", true, 1000000);
    {
        AutoMutex guard(*made);
    }
    delete made;
    // The count starts at 1. The first scope takes it and gives it back, and the second adds one,
    // which makes 2. The two waits below use both up, so Clear finds nothing left and returns
    // false.
    Semaphore semaphore("APPS", 1);
    {
        AutoSemaphore guard(semaphore);
    }
    {
        AutoSemaphoreSignal signal(semaphore);
    }
    semaphore.Wait();
    semaphore.Wait(100);
    EXPECT(!semaphore.Clear());
    return 0;
}

static int Text()
{
    EXPECT(Ascii::Uint(Brn("42")) == 42);
    Parser parser(Brn("GET /index.html HTTP/1.1"));
    EXPECT(parser.Next() == Brn("GET"));
    EXPECT(parser.Next() == Brn("/index.html"));
    Uri uri(Brn("http://192.168.1.2:49152/desc.xml?x=1"));
    EXPECT(uri.Port() == 49152 && uri.Path() == Brn("/desc.xml"));
    EXPECT(Net::XmlParser::Find("b", Brn("<a><b>text</b></a>")) == Brn("text"));
    return 0;
}

static int Streams()
{
    ReaderBuffer source(Brn("first line\r\nsecond\n"));
    ReaderTextS<64> text(source);
    // Both line endings are covered: the first line ends in CR LF and the second in LF alone, and
    // neither ending is part of the result.
    EXPECT(text.ReadLine() == Brn("first line"));
    EXPECT(text.ReadLine() == Brn("second"));
    WriterBwh out(16);
    WriterAscii ascii(out);
    ascii.Write(Brn("n="));
    ascii.WriteUint(7);
    ascii.WriteFlush();
    Converter::ToBase64(out, Brn("ab"));
    // The two bytes "ab" encode to "YWI=" with one padding character, and they follow the "n=7"
    // written through the ASCII writer to the same buffer.
    EXPECT(out.Buffer() == Brn("n=7YWI="));
    Bwh read(4u);
    ReaderBuffer four(Brn("wxyz"));
    ReadIntoBuffer(four, 4, read);
    EXPECT(read == Brn("wxyz"));
    return 0;
}

static int Files()
{
    FileStream stream;
    stream.SetFile(new FileBrx("file contents"));
    Bws<4> head;
    stream.Read(head);
    // The read stops at the 4 bytes that head can hold, while Bytes gives the size of the whole
    // file, 13.
    EXPECT(head == Brn("file") && stream.Bytes() == 13);
    stream.CloseFile();
    // This must be a writable array, because mkstemp replaces the X characters in place with the
    // name it picked.
    char path[] = "/tmp/kelvo-consumer-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT(fd >= 0);
    close(fd);
    {
        // The scope destroys the writer before the file is opened again below, so that all 5 bytes
        // of "saved" are there to be counted.
        FileAnsi file(path, eFileWriteOnly);
        file.Write(Brn("saved"));
    }
    IFile* file = FileSystem::Open(path, eFileReadOnly);
    EXPECT(file->Bytes() == 5);
    delete file;
    FileSystem::Unlink(path);
    return 0;
}

class AsyncOutput : public Net::IAsyncOutput
{
public:
    void Output(const char* aKey, const char* aValue) override
    {
        (void)aKey;
        (void)aValue;
        iLines++;
    }
    int iLines = 0;
};

// An operation of the application's own, described through the C API.
class Operation : public Net::IAsync
{
public:
    void Output(Net::IAsyncOutput& aOutput) override
    {
        aOutput.Output("Key1", "Value1");
        aOutput.Output("Key2", "Value2");
    }
};

// Global because CountAsyncPair receives only the key and the value, with no user pointer through
// which to reach a counter.
static int gAsyncPairs = 0;

static void CountAsyncPair(const char* aKey, const char* aValue)
{
    if (aKey != nullptr && aValue != nullptr && aKey[0] == 'K' && aValue[0] == 'V') {
        gAsyncPairs++;
    }
}

class Runner
{
public:
    void Run() { iRuns++; }
    int iRuns = 0;
};

static int ThreadsAndFunctors(Env& aEnv)
{
    Runner runner;
    ThreadFunctor* thread = new ThreadFunctor("APPT", MakeFunctor(runner, &Runner::Run));
    thread->Start();
    delete thread; // joins
    // A plain int is enough here: the thread has been joined by the time the counter is read.
    EXPECT(runner.iRuns == 1);
    ThreadPriorityArbitrator arbitrator(0, 30);
    EXPECT(arbitrator.CalculatePriority("APPT", ThreadPriorityArbitrator::kPriorityMax) <= 30);
    Net::FunctorNetworkAdapter adapterFunctor;
    EXPECT(adapterFunctor.IsEmpty());
    Error error;
    error.Set(Error::eHttp, 404, Brn("Not Found"));
    AsyncOutput output;
    error.Output(output);
    // Only the presence of output is tested, not how many pairs an error writes.
    EXPECT(output.iLines > 0);
    Operation operation;
    // The C handle carries no type, so the pointer is turned into its IAsync base before it is
    // passed. Operation writes two pairs, and each must arrive with its K and V for the count to
    // reach 2.
    KelvoAsyncOutput(static_cast<Net::IAsync*>(&operation), CountAsyncPair);
    EXPECT(gAsyncPairs == 2);
    // The lower bound is the second argument, so the result may not fall below 5.
    EXPECT(aEnv.RandomInRange(10, 5) >= 5);
    // Os/Os.h comes along for its types; the OS layer's functions stay internal.
    const OsContext* context = aEnv.OsCtx();
    EXPECT(context != nullptr);
    return 0;
}

static int ServiceModel()
{
    Net::Action action("SetVolume");
    action.AddInputParameter(new Net::ParameterUint("Volume", 0, 100, 1));
    Net::PropertyUint volume(new Net::ParameterUint("Volume", 0, 100, 1));
    EXPECT(volume.SetValue(42));
    EXPECT(volume.Value() == 42);
    return 0;
}

// The object form of the library over a full Env, on the loopback adapter only.
static int Instance()
{
    Net::InitParams* params = Net::InitParams::Create();
    params->SetUseLoopbackNetworkAdapter();
    Net::LibraryInstance library(params); // owns the params from here on
    std::vector<Net::NetworkAdapter*>* subnets = library.CreateSubnetList();
    // With the loopback setting above, the list must hold exactly one adapter.
    EXPECT(subnets->size() == 1);
    EXPECT(Brn((*subnets)[0]->Name()) == Brn("lo"));
    // The list goes back to the library to be released and is not deleted here.
    library.DestroySubnetList(subnets);
    return 0;
}

// An application's own resources, served from the device stack's HTTP server.
class Resources : public Net::IResourceManagerStd
{
public:
    // Answers with the tail of the requested URI as plain text. The length announced at the start
    // equals the bytes written, and the calls keep the order begin, data, end.
    void WriteResource(const std::string& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       Net::IResourceWriter& aWriter) override
    {
        (void)aAdapter;
        (void)aLanguageList;
        aWriter.WriteResourceBegin((uint32_t)aUriTail.size(), "text/plain");
        aWriter.WriteResource((const uint8_t*)aUriTail.data(), (uint32_t)aUriTail.size());
        aWriter.WriteResourceEnd();
    }
};

static int Devices()
{
    // No device stack runs in a minimal library: creating a device there throws.
    SetAssertThrows(true);
    Resources resources;
    try {
        // The resources are declared before the device, so they would outlive it if it were
        // created.
        Net::DvDeviceStdStandard device("consumer-udn", resources);
        return 1;
    }
    catch (Exception&) {
    }
    return 0;
}

// Empty callbacks: the list functors need an object and members to bind to, but no device is
// expected to arrive.
class DeviceWatcher
{
public:
    void Added(Net::CpDeviceCpp& aDevice) { (void)aDevice; }
    void Removed(Net::CpDeviceCpp& aDevice) { (void)aDevice; }
};

static int ControlPointDevices()
{
    // No control point runs in a minimal library: creating a list there throws.
    SetAssertThrows(true);
    DeviceWatcher watcher;
    // Only AssertionFailed is accepted here; a different exception would leave this function and
    // main as well.
    try {
        Net::CpDeviceListCppUpnpAll list(Net::MakeFunctorCpDeviceCpp(watcher, &DeviceWatcher::Added),
                                         Net::MakeFunctorCpDeviceCpp(watcher, &DeviceWatcher::Removed));
        return 1;
    }
    catch (AssertionFailed&) {
    }
    // The handles' members link from outside the library.
    bool (Net::CpDevice::*getAttribute)(const char*, Brh&) const = &Net::CpDevice::GetAttribute;
    void (Net::CpDeviceList::*refresh)() = &Net::CpDeviceList::Refresh;
    EXPECT(getAttribute != nullptr && refresh != nullptr);
    // These two take the address of static members, so ordinary function pointers hold them. The
    // signatures are spelled out, so a changed parameter or return type stops the build.
    Net::CpDeviceDv* (*createDv)(Net::CpStack&, Net::DvDevice&) = &Net::CpDeviceDv::Create;
    Net::CpDeviceDvCpp* (*createDvCpp)(Net::DvDeviceStd&) = &Net::CpDeviceDvCpp::Create;
    EXPECT(createDv != nullptr && createDvCpp != nullptr);
    return 0;
}

int main()
{
    Net::InitParams* params = Net::InitParams::Create();
    params->SetMsearchTime(4);
    // InitialiseMinimal leaves the parameters with the caller, who deletes them after Close.
    // Instance differs: there the library object takes them over.
    Env& env = Net::Library::InitialiseMinimal(params);
    // Every check runs even if another one fails. The operands of a sum have no fixed order of
    // evaluation, so a check may not rely on state left by another; those that need throwing
    // assertions switch them on themselves.
    const int failed = Buffers() + Assertions() + Synchronisation() + Text() + Streams() + Files()
                       + ThreadsAndFunctors(env) + ServiceModel() + Devices() + ControlPointDevices();
    Net::Library::Close();
    delete params;
    // Instance runs only when the earlier checks passed, and only after the minimal library has
    // been closed.
    if (failed != 0 || Instance() != 0) {
        return 1;
    }
    printf("C++ consumer ok\n");
    return 0;
}

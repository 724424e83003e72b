/*
 * Checks NetworkAdapter as a reference-counted object whose holders are named by text cookies,
 * together with the C functions that wrap it. The fixture runs a minimal Env whose log goes to a
 * LogRecorder, and creates adapters that start with one reference under kListCookie. Cookies and
 * lifetime are read back from printed text: an adapter's details list its holders, and the Env's
 * list of live objects is empty once the last reference has gone. Each test gives back the
 * references it took before TearDown deletes the Env.
 */
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/Bindings/C/KelvoC.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

// Names the reference that every adapter here is created with; releasing it under this text is the
// test's duty.
const char* const kListCookie = "NetworkAdapterList";

// A dotted quad in network byte order.
uint32_t Ip(const char* aDotted)
{
    // Zeroed because a failed EXPECT does not stop the function: a bad text still yields a defined
    // address along with the failure.
    unsigned a = 0, b = 0, c = 0, d = 0;
    EXPECT_EQ(4, sscanf(aDotted, "%u.%u.%u.%u", &a, &b, &c, &d)) << aDotted;
    const uint8_t bytes[4] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c),
                              static_cast<uint8_t>(d)};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

// Gathers the Env's log output; the lock lets messages arrive from other threads while the test
// reads.
class LogRecorder
{
public:
    void Output(const char* aText)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iText += aText;
    }
    std::string TakeText()
    {
        std::lock_guard<std::mutex> lock(iLock);
        std::string text;
        // The swap hands over the text and empties the store in one step under the lock, so no
        // message is lost or returned twice.
        text.swap(iText);
        return text;
    }
private:
    std::mutex iLock;
    std::string iText;
};

// Notes which source file each report came from, so a test can tell an error raised in the C
// binding from one raised in the library beneath it.
class ReportRecorder : public IUnhandledExceptionHook
{
public:
    void Report(Exception& aException) override { iFiles.push_back(aException.File()); }
    void Report(std::exception&) override { iFiles.push_back("std::exception"); }
    void Report(const char*, const char* aFile, uint32_t) override { iFiles.push_back(aFile); }
    // Assertions and plain text arriving through these two calls are ignored, so iFiles grows by
    // one for each unhandled exception.
    void ReportAssertion(const char*, uint32_t) override {}
    void ReportText(const char*) override {}
    std::vector<std::string> iFiles;
};

class NetworkAdapterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The Env's log functor is bound to iLog, which must therefore outlive the Env; TearDown
        // deletes the Env while the fixture's members still exist.
        iEnv = Env::CreateMinimal(MakeFunctorMsg(iLog, &LogRecorder::Output));
    }
    void TearDown() override
    {
        // Cleared before the Env goes, because tests install a ReportRecorder of their own that no
        // longer exists by now.
        SetUnhandledExceptionHook(nullptr);
        delete iEnv;
        // The Env is deleted directly and not through Library::Close, so the global pointer is
        // reset here to keep it from dangling into the next test.
        gEnv = nullptr;
    }
    NetworkAdapter* Create(const char* aAddress, const char* aMask, const char* aName = "eth0")
    {
        return new NetworkAdapter(*iEnv, Ip(aAddress), Ip(aMask), 0, 0, aName, kListCookie);
    }
    // What the leak report would list: the PrintDetails text of every live adapter.
    std::string LiveObjects()
    {
        (void)iLog.TakeText();
        // Output from before this call has just been thrown away, so an empty result means that no
        // adapter is alive.
        iEnv->PrintLiveObjects();
        return iLog.TakeText();
    }
    std::string Details(NetworkAdapter& aAdapter)
    {
        (void)iLog.TakeText();
        aAdapter.PrintDetails();
        return iLog.TakeText();
    }
    // Stops right after the opening brace, without a space, because each cookie is printed with a
    // space in front: a test appends " NetworkAdapterList }\n" to complete the line.
    static std::string Prefix(NetworkAdapter& aAdapter, const char* aIp, const char* aMask, const char* aName)
    {
        char text[200];
        // The adapter's address is part of the text, so a line from another adapter with the same
        // settings would not match.
        snprintf(text, sizeof(text), "  NetworkAdapter: addr=%p, ip=%s, netmask=%s, name=%s, cookies={",
                 static_cast<void*>(&aAdapter), aIp, aMask, aName);
        return text;
    }
protected:
    LogRecorder iLog;
    Env* iEnv = nullptr;
};

} // namespace

TEST_F(NetworkAdapterTest, AddressMaskSubnetAndContainment)
{
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    EXPECT_EQ(Ip("10.0.0.5"), adapter->Address());
    EXPECT_EQ(Ip("255.0.0.0"), adapter->Mask());
    EXPECT_EQ(Ip("10.0.0.0"), adapter->Subnet());
    EXPECT_TRUE(adapter->ContainsAddress(Ip("10.200.1.1")));
    EXPECT_TRUE(adapter->ContainsAddress(Ip("10.0.0.5")));
    EXPECT_FALSE(adapter->ContainsAddress(Ip("11.0.0.1")));
    EXPECT_STREQ("eth0", adapter->Name());
    EXPECT_FALSE(adapter->HasReserved1());
    EXPECT_FALSE(adapter->HasReserved2());
    // Drops the sole reference and so destroys the adapter; the pointer must not be used after
    // this.
    adapter->RemoveRef(kListCookie);
}

TEST_F(NetworkAdapterTest, ReservedValues)
{
    NetworkAdapter* adapter = new NetworkAdapter(*iEnv, Ip("10.0.0.5"), Ip("255.0.0.0"), 6, 0, "eth0", kListCookie);
    EXPECT_TRUE(adapter->HasReserved1());
    EXPECT_EQ(6u, adapter->Reserved1());
    // A value of 0 counts as not set, so the reader returns 0 and the Has call tells the two apart
    // from a real value.
    EXPECT_FALSE(adapter->HasReserved2());
    EXPECT_EQ(0u, adapter->Reserved2());
    adapter->RemoveRef(kListCookie);
}

TEST_F(NetworkAdapterTest, FullName)
{
    struct Case { const char* iAddress; const char* iName; const char* iFullName; };
    // The second row has the longest possible dotted address and a long name, to catch a result
    // buffer that is too small; the last shows that an empty name keeps its brackets.
    const Case cases[] = {
        {"192.168.1.20", "eth0", "192.168.1.20 (eth0)"},
        {"255.255.255.255", "a-long-interface-name:1", "255.255.255.255 (a-long-interface-name:1)"},
        {"0.0.0.0", "", "0.0.0.0 ()"},
    };
    for (const Case& c : cases) {
        NetworkAdapter* adapter = Create(c.iAddress, "255.255.255.0", c.iName);
        char* fullName = adapter->FullName();
        EXPECT_STREQ(c.iFullName, fullName);
        free(fullName);
        adapter->RemoveRef(kListCookie);
    }
}

TEST_F(NetworkAdapterTest, PrintDetailsListsEachCookie)
{
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    const std::string prefix = Prefix(*adapter, "10.0.0.5", "255.0.0.0", "eth0");
    EXPECT_EQ(prefix + " NetworkAdapterList }\n", Details(*adapter));
    adapter->AddRef("Bonjour");
    // A null and an empty cookie are both printed as [none], yet each adds an entry of its own and
    // needs its own RemoveRef.
    adapter->AddRef(nullptr);
    adapter->AddRef("");
    EXPECT_EQ(prefix + " NetworkAdapterList Bonjour [none] [none] }\n", Details(*adapter));
    adapter->RemoveRef("");
    adapter->RemoveRef(nullptr);
    adapter->RemoveRef("Bonjour");
    adapter->RemoveRef(kListCookie);
}

TEST_F(NetworkAdapterTest, LiveWhileReferencedAndDestroyedByTheLastRemoveRef)
{
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    adapter->AddRef("A");
    adapter->AddRef("A");
    // The same cookie may be held more than once, and a release takes away one entry: two of A
    // become one.
    adapter->RemoveRef("A");
    EXPECT_EQ(Prefix(*adapter, "10.0.0.5", "255.0.0.0", "eth0") + " NetworkAdapterList A }\n", LiveObjects());
    // The creating reference goes first, so the adapter lives on through A alone until the next
    // line.
    adapter->RemoveRef(kListCookie);
    adapter->RemoveRef("A");
    EXPECT_EQ("", LiveObjects());
}

// Regression: the count went down before the unknown cookie was found, so the
// adapter was freed early (or leaked) after the assertion.
TEST_F(NetworkAdapterTest, RemoveRefOfUnknownCookieAssertsAndChangesNothing)
{
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    // The whole printed line is kept, so any change to the holders or to their order shows up in
    // the later comparison.
    const std::string before = LiveObjects();
    try {
        adapter->RemoveRef("NotAHolder");
        ADD_FAILURE() << "no assertion";
    }
    catch (AssertionFailed& e) {
        EXPECT_STREQ("Quintara/Net/Kelvo", e.File());
    }
    // Null is an unknown cookie here too, since no unnamed reference was added.
    EXPECT_THROW(adapter->RemoveRef(nullptr), AssertionFailed);
    EXPECT_EQ(before, LiveObjects());
    // The one reference is still there after both refusals, so this single release must be enough
    // to destroy the adapter.
    adapter->RemoveRef(kListCookie);
    EXPECT_EQ("", LiveObjects());
}

// Regression: cookies were kept as pointers, so a caller's temporary text dangled.
TEST_F(NetworkAdapterTest, CookieTextIsCopied)
{
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    char cookie[] = "Temporary";
    adapter->AddRef(cookie);
    // Overwrites the nine letters and keeps the terminator, so the array is still a valid string,
    // though one that names no holder.
    memset(cookie, 'x', sizeof(cookie) - 1);
    EXPECT_EQ(Prefix(*adapter, "10.0.0.5", "255.0.0.0", "eth0") + " NetworkAdapterList Temporary }\n",
              Details(*adapter));
    EXPECT_THROW(adapter->RemoveRef(cookie), AssertionFailed);
    adapter->RemoveRef("Temporary");
    adapter->RemoveRef(kListCookie);
}

TEST_F(NetworkAdapterTest, NameIsCopied)
{
    char name[] = "eth0";
    NetworkAdapter* adapter = new NetworkAdapter(*iEnv, Ip("10.0.0.5"), Ip("255.0.0.0"), 0, 0, name, kListCookie);
    name[0] = 'X';
    EXPECT_STREQ("eth0", adapter->Name());
    adapter->RemoveRef(kListCookie);
}

TEST_F(NetworkAdapterTest, ConcurrentReferencesKeepTheCount)
{
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    const char* const cookies[] = {"T0", "T1", "T2", "T3"};
    std::vector<std::thread> threads;
    for (const char* cookie : cookies) {
        // The pointers are captured by value: the loop variable changes and goes away while the
        // threads run.
        threads.emplace_back([adapter, cookie] {
            // Each round adds two references and removes two, so a thread ends where it began. The
            // creating reference keeps the count above zero throughout; a lost update would leave
            // a cookie behind, raise an assertion or free the adapter early.
            for (int i = 0; i < 2000; i++) {
                adapter->AddRef(cookie);
                adapter->AddRef(cookie);
                adapter->RemoveRef(cookie);
                adapter->RemoveRef(cookie);
            }
        });
    }
    for (std::thread& t : threads) {
        // All threads must be finished before the cookies are printed, or a reference held for a
        // moment would appear in the text.
        t.join();
    }
    EXPECT_EQ(Prefix(*adapter, "10.0.0.5", "255.0.0.0", "eth0") + " NetworkAdapterList }\n", Details(*adapter));
    adapter->RemoveRef(kListCookie);
    EXPECT_EQ("", LiveObjects());
}

TEST_F(NetworkAdapterTest, CAccessors)
{
    NetworkAdapter* adapter = Create("192.168.1.20", "255.255.255.0");
    KelvoHandleNetworkAdapter handle = adapter;
    EXPECT_EQ(Ip("192.168.1.20"), KelvoNetworkAdapterAddress(handle));
    EXPECT_EQ(Ip("255.255.255.0"), KelvoNetworkAdapterMask(handle));
    EXPECT_EQ(Ip("192.168.1.0"), KelvoNetworkAdapterSubnet(handle));
    EXPECT_STREQ("eth0", KelvoNetworkAdapterName(handle));
    char* fullName = KelvoNetworkAdapterFullName(handle);
    EXPECT_STREQ("192.168.1.20 (eth0)", fullName);
    free(fullName);
    std::string cookie = "C client";
    KelvoNetworkAdapterAddRef(handle, cookie.c_str());
    // The C call must have copied the cookie too, since the release below uses the original text.
    cookie = "overwritten";
    KelvoNetworkAdapterRemoveRef(handle, "C client");
    KelvoNetworkAdapterRemoveRef(handle, kListCookie);
    EXPECT_EQ("", LiveObjects());
}

TEST_F(NetworkAdapterTest, CFunctionsReportNullAdapterAndReturnZero)
{
    ReportRecorder reports;
    SetUnhandledExceptionHook(&reports);
    EXPECT_EQ(0u, KelvoNetworkAdapterAddress(nullptr));
    EXPECT_EQ(0u, KelvoNetworkAdapterSubnet(nullptr));
    EXPECT_EQ(0u, KelvoNetworkAdapterMask(nullptr));
    EXPECT_EQ(nullptr, KelvoNetworkAdapterName(nullptr));
    EXPECT_EQ(nullptr, KelvoNetworkAdapterFullName(nullptr));
    KelvoNetworkAdapterAddRef(nullptr, "x");
    KelvoNetworkAdapterRemoveRef(nullptr, "x");
    // One report for each of the seven calls, all raised in the binding itself before any adapter
    // is touched.
    EXPECT_EQ(std::vector<std::string>(7, "Quintara/Net/Bindings/C/KelvoC"), reports.iFiles);
}

TEST_F(NetworkAdapterTest, CRemoveRefOfUnknownCookieIsReported)
{
    ReportRecorder reports;
    SetUnhandledExceptionHook(&reports);
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    // The assertion does not leave the C function but goes to the hook. It names the library file
    // and not the binding, because the adapter itself refused the cookie.
    KelvoNetworkAdapterRemoveRef(adapter, "NotAHolder");
    EXPECT_EQ(std::vector<std::string>{"Quintara/Net/Kelvo"}, reports.iFiles);
    KelvoNetworkAdapterRemoveRef(adapter, kListCookie);
    EXPECT_EQ("", LiveObjects());
}

TEST_F(NetworkAdapterTest, CListenersReceiveTheAdapterAsHandle)
{
    struct Record { void* iPtr = nullptr; void* iHandle = nullptr; };
    // Static because the callback is a plain function pointer: its lambda cannot capture, but it
    // can reach a static local.
    static Record record;
    struct Case
    {
        const char* iLabel;
        // Each row pairs a C setter with the C++ getter for the same listener, so a setter wired
        // to the wrong listener fails under its label.
        void (*iSet)(KelvoHandleInitParams, KelvoCallbackNetworkAdapter, void*);
        FunctorNetworkAdapter& (*iGet)(InitParams&);
    };
    const Case cases[] = {
        {"subnet added", KelvoInitParamsSetSubnetAddedListener,
         [](InitParams& p) -> FunctorNetworkAdapter& { return p.SubnetAddedListener(); }},
        {"subnet removed", KelvoInitParamsSetSubnetRemovedListener,
         [](InitParams& p) -> FunctorNetworkAdapter& { return p.SubnetRemovedListener(); }},
        {"adapter changed", KelvoInitParamsSetNetworkAdapterChangedListener,
         [](InitParams& p) -> FunctorNetworkAdapter& { return p.NetworkAdapterChangedListener(); }},
    };
    InitParams* params = InitParams::Create();
    NetworkAdapter* adapter = Create("10.0.0.5", "255.0.0.0");
    for (const Case& c : cases) {
        // Reset for each row, so values left by the row before cannot make this one pass.
        record = Record();
        int user = 0;
        c.iSet(params, [](void* aPtr, KelvoHandleNetworkAdapter aHandle) {
            record.iPtr = aPtr;
            record.iHandle = aHandle;
        }, &user);
        // Calls the stored listener directly, so no real change of network is needed to reach the
        // C callback.
        c.iGet(*params)(*adapter);
        EXPECT_EQ(&user, record.iPtr) << c.iLabel;
        EXPECT_EQ(static_cast<void*>(adapter), record.iHandle) << c.iLabel;
        EXPECT_EQ(Ip("10.0.0.5"), KelvoNetworkAdapterAddress(record.iHandle)) << c.iLabel;
    }
    adapter->RemoveRef(kListCookie);
    delete params;
}

TEST_F(NetworkAdapterTest, AutoRefHoldsNothingWithoutAnAdapterList)
{
    // A minimal Env has no adapter list to ask, so the guard must accept finding nothing, and must
    // also have nothing to release when it goes out of scope.
    AutoNetworkAdapterRef ref(*iEnv, "AutoRef");
    EXPECT_EQ(nullptr, ref.Adapter());
}

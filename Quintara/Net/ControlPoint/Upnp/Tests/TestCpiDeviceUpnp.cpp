// UPnP devices of the control point: expiry arithmetic and the expiry timer, the base of
// relative URLs, and what a device reads from its fetched description (attributes,
// service versions, event and control URLs of the root and its own devices), against a
// scripted device serving the description.

#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceUpnp.h>

#include <Quintara/Buffer.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Uri.h>
#include <Quintara/Net/Kelvo.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiService.h>
#include <Quintara/Net/ControlPoint/CpiSubscription.h>
#include <Quintara/Net/ControlPoint/Tests/CpTestFakes.h>
#include <Quintara/Net/ControlPoint/Upnp/CpiDeviceListUpnp.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/FakeSoapDevice.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/GenaClientTest.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/ListRecorder.h>
#include <Quintara/Tests/Strings.h>
#include <Quintara/Net/ControlPoint/Upnp/Tests/TestData.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// Replaces the first occurrence alone; later ones stay as they are. If aFrom does not occur, the
// text comes back unchanged and without an error, so a test that relies on the change must know
// the text is there.
std::string Replaced(std::string aText, const std::string& aFrom, const std::string& aTo)
{
    const size_t at = aText.find(aFrom);
    if (at != std::string::npos) {
        aText.replace(at, aFrom.size(), aTo);
    }
    return aText;
}

// Wraps a body in a complete 200 reply. Content-Length is computed from the body, so edited
// descriptions need no further adjustment.
std::string Served(const std::string& aBody)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(aBody.size()) +
           "\r\n\r\n" + aBody;
}

// ---- Expiry arithmetic ----

struct ExpiryCase
{
    const char* iName;
    uint32_t iNow;
    uint32_t iMaxAge;
    uint32_t iExpected;
};

TEST(CpiDeviceUpnpExpiry, ExpiryTimeIsClampedAndWraps)
{
    // Expected values are now + seconds * 1000 + 100, in 32 bits, with the seconds held to
    // 1..86400. In the wrapping row 0xFFFFFF00 is 256 below 2^32, so 1000 + 100 - 256 gives 844.
    // The 0xFFFFFFFF rows show that the clamp has to come before the multiplication, which would
    // otherwise overflow.
    const std::vector<ExpiryCase> cases = {
        {"plain", 1000, 30, 1000 + 30000 + 100},
        {"wraps past 2^32", 0xFFFFFF00u, 1, 844},
        {"zero reads as one second", 5000, 0, 5000 + 1000 + 100},
        {"a day at most", 7, 86401, 7 + 86400000 + 100},
        {"no overflow of seconds * 1000", 7, 0xFFFFFFFFu, 7 + 86400000 + 100},
        {"huge and wrapping", 0xFFFFFFFFu, 0xFFFFFFFFu, 86400000 + 100 - 1},
    };
    for (const ExpiryCase& c : cases) {
        EXPECT_EQ(c.iExpected, CpiDeviceUpnp::ExpiryTime(c.iNow, c.iMaxAge)) << c.iName;
    }
}

// iCandidate and iCurrent are expiry times as ExpiryTime returns them, not durations. With iArmed
// false, iCurrent holds no meaningful time and must not influence the answer.
struct MoveCase
{
    const char* iName;
    uint32_t iCandidate;
    uint32_t iCurrent;
    bool iArmed;
    bool iMoves;
};

TEST(CpiDeviceUpnpExpiry, ExpiryOnlyMovesLater)
{
    // Order is judged by the wrapped distance between the two times, not by their size: 0x10 -
    // 0xFFFFFFF0 is 0x20, so the candidate is 32 ms later although its number is smaller. In the
    // second row the distance from 0 is over half the range and would read as earlier, yet an
    // unarmed device must still arm.
    const std::vector<MoveCase> cases = {
        {"first announcement always arms", 10, 0xF0000000u, false, true},
        {"first announcement, candidate 'before' 0", 0x90000000u, 0, false, true},
        {"later", 2000, 1000, true, true},
        {"same time", 1000, 1000, true, true},
        {"shorter max-age", 1000, 2000, true, false},
        {"later across the wrap", 0x00000010u, 0xFFFFFFF0u, true, true},
        {"earlier across the wrap", 0xFFFFFFF0u, 0x00000010u, true, false},
    };
    for (const MoveCase& c : cases) {
        EXPECT_EQ(c.iMoves, CpiDeviceUpnp::MovesExpiry(c.iCandidate, c.iCurrent, c.iArmed)) << c.iName;
    }
    // An announcement after the wrap with the same max-age extends a device armed before it.
    const uint32_t before = CpiDeviceUpnp::ExpiryTime(0xFFFF0000u, 1800);
    // The announcements lie 0x20000 = 131072 ms apart across the wrap. Both expiry times land
    // after it, at 1734564 and 1865636, the same distance apart, so the later announcement wins.
    const uint32_t after = CpiDeviceUpnp::ExpiryTime(0x00010000u, 1800);
    EXPECT_TRUE(CpiDeviceUpnp::MovesExpiry(after, before, true));
    EXPECT_FALSE(CpiDeviceUpnp::MovesExpiry(before, after, true));
}

// ---- Base of relative URLs ----

struct BaseCase
{
    const char* iLocation;
    const char* iBase;
    const char* iReference;
    const char* iResolved;
};

TEST(CpiDeviceUpnpUrls, RelativeUrlsResolveAgainstTheLocationsDirectory)
{
    // The base keeps everything up to the last slash of the path. A location without a path gains
    // the slash, a missing port stays missing, and slashes inside a query do not count:
    // /a/d.xml?p=/q/r gives /a/. A reference starting with a slash replaces the whole path, and an
    // absolute one replaces the base altogether.
    const std::vector<BaseCase> cases = {
        {"http://10.0.0.1:49152/dev/desc.xml", "http://10.0.0.1:49152/dev/", "ctl",
         "http://10.0.0.1:49152/dev/ctl"},
        {"http://10.0.0.1:49152/dev/desc.xml", "http://10.0.0.1:49152/dev/", "/ctl", "http://10.0.0.1:49152/ctl"},
        {"http://10.0.0.1:49152/dev/desc.xml", "http://10.0.0.1:49152/dev/", "http://10.0.0.2:80/x",
         "http://10.0.0.2:80/x"},
        {"http://10.0.0.1/dev/desc.xml", "http://10.0.0.1/dev/", "ctl", "http://10.0.0.1/dev/ctl"},
        {"http://10.0.0.1:8080/desc.xml", "http://10.0.0.1:8080/", "a/b", "http://10.0.0.1:8080/a/b"},
        {"http://10.0.0.1:8080", "http://10.0.0.1:8080/", "ctl", "http://10.0.0.1:8080/ctl"},
        {"http://10.0.0.1:8080/a/b/", "http://10.0.0.1:8080/a/b/", "c", "http://10.0.0.1:8080/a/b/c"},
        {"http://10.0.0.1:8080/a/d.xml?p=/q/r", "http://10.0.0.1:8080/a/", "c", "http://10.0.0.1:8080/a/c"},
    };
    for (const BaseCase& c : cases) {
        const Uri location(Brn(c.iLocation));
        Bws<Uri::kMaxUriBytes> base;
        CpiDeviceUpnp::BaseUri(location, base);
        EXPECT_EQ(c.iBase, Str(base)) << c.iLocation;
        // Resolving goes through the computed base rather than iBase, so the row checks that the
        // two steps work together.
        Uri resolved;
        resolved.Replace(base, Brn(c.iReference));
        EXPECT_EQ(c.iResolved, Str(resolved.AbsoluteUri())) << c.iLocation << " + " << c.iReference;
    }
}

// ---- Devices with a description ----

// Holds one reference on a device; the test's own.
struct DeviceRef
{
    // Takes over a reference the caller already has and does not add one. Null is accepted, so the
    // result of a failed lookup can be wrapped first and checked afterwards.
    explicit DeviceRef(CpiDevice* aDevice) : iDevice(aDevice) {}
    ~DeviceRef()
    {
        if (iDevice != nullptr) {
            iDevice->RemoveRef();
        }
    }
    // A copy would release the same reference a second time.
    DeviceRef(const DeviceRef&) = delete;
    DeviceRef& operator=(const DeviceRef&) = delete;
    // Needs a non-null device whose owner data is a CpiDeviceUpnp; the cast does not check this.
    CpiDeviceUpnp& Upnp() const { return *static_cast<CpiDeviceUpnp*>(iDevice->OwnerData()); }
    CpiDevice* iDevice;
};

// Records what a device asks of its remover.
class RecordingRemover : public IDeviceRemover
{
public:
    // Removals by UDN and by device go into separate lists, so a test can tell which of the two
    // was asked for. The lock is needed because the calls arrive while the test thread waits or
    // reads.
    void Remove(const Brx& aUdn) override
    {
        std::lock_guard<std::mutex> _(iLock);
        iByUdn.push_back(Str(aUdn));
        iChanged.notify_all();
    }
    void RemoveDevice(CpiDevice& aDevice) override
    {
        std::lock_guard<std::mutex> _(iLock);
        // Stores the bare address without taking a reference. It serves for comparison; a test
        // that wants to use the device must hold it by other means.
        iByDevice.push_back(&aDevice);
        iChanged.notify_all();
    }
    bool WaitRemoveDevice(uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        // The predicate also covers a removal that came before the wait began. The result is false
        // if the time runs out with none recorded.
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] { return !iByDevice.empty(); });
    }
    std::vector<CpiDevice*> ByDevice()
    {
        // Returns a copy made under the lock, so the caller can inspect it while further removals
        // arrive.
        std::lock_guard<std::mutex> _(iLock);
        return iByDevice;
    }
    std::vector<std::string> ByUdn()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iByUdn;
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    std::vector<std::string> iByUdn;
    std::vector<CpiDevice*> iByDevice;
};

class CpiDeviceUpnpTest : public GenaClientTest
{
protected:
    void SetUp() override
    {
        GenaClientTest::SetUp();
        // A skipped or failed base set-up ends here with iList still null, which TearDown allows
        // for.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(iPeer.Ok());
        iList = NewList(iListRecorder);
    }
    void TearDown() override
    {
        // The list is destroyed while the recorder it reports to still exists, then the recorder's
        // references are released, and the base fixture is torn down last.
        if (iList != nullptr) {
            iList->Destroy();
            iList = nullptr;
        }
        iListRecorder.ReleaseAll();
        GenaClientTest::TearDown();
    }
    // The caller owns the started list and must end it with Destroy. aRecorder has to outlive it,
    // since the list reports additions and removals there.
    CpiDeviceListUpnp* NewList(ListRecorder& aRecorder)
    {
        // A kind whose searches find none of the devices the tests add by hand.
        CpiDeviceListUpnp* list =
            new CpiDeviceListUpnpUuid(*iCpStack, Brn("no-such-device"), aRecorder.Added(), aRecorder.Removed());
        list->Start();
        return list;
    }
    std::string Location() const
    {
        // The path puts the document in /dev/, so a relative URL such as ctl resolves to /dev/ctl,
        // while /evt/root ignores the directory.
        return "http://127.0.0.1:" + std::to_string(iPeer.Port()) + "/dev/desc.xml";
    }
    std::string Description() const
    {
        // The peer's port is known only at run time, so the absolute event URL is filled in here.
        // Replaced changes one occurrence, so the data file can carry the placeholder only once.
        return Replaced(DataFile("EmbeddedDevices.xml"), "@ABSOLUTE@",
                        "http://127.0.0.1:" + std::to_string(iPeer.Port()) + "/abs/evt");
    }
    // Hands a new device to aList, which fetches its description.
    // With aHeld, the test takes a reference of its own first.
    CpiDeviceUpnp& AddDevice(CpiDeviceListUpnp& aList, const std::string& aUdn, uint32_t aMaxAge = 30,
                             bool aHeld = false)
    {
        // The list is passed twice because the constructor takes the remover and the owning list
        // separately; the expiry fixture passes a RecordingRemover as the former.
        CpiDeviceUpnp* device = new CpiDeviceUpnp(*iCpStack, B(aUdn), B(Location()), aMaxAge, aList, aList);
        // The extra reference has to exist before Add: from then on the fetch may fail and the
        // list may let go of the device. Without aHeld the caller must not rely on the returned
        // device outliving the other holders.
        if (aHeld) {
            device->Device().AddRef();
        }
        aList.Add(device->Device());
        return *device;
    }
    // The device once reported by the fixture's list, with a reference of the test's.
    CpiDevice* Listed(const std::string& aUdn)
    {
        // Gives null when the device is not reported in time, so callers check the pointer before
        // using it.
        if (!iListRecorder.WaitForAdded({aUdn}, kWaitMs)) {
            return nullptr;
        }
        return iListRecorder.Take(aUdn);
    }
    // The three devices of the description, described.
    void AddDescribedDevices()
    {
        // The reply is set first because adding a device starts its fetch. All three devices read
        // the same document from the same location, and the UDN decides which element each one
        // describes.
        iPeer.SetReply(Served(Description()));
        for (const char* udn : {"root-1", "child-1", "grand-1"}) {
            (void)AddDevice(*iList, udn);
        }
        ASSERT_TRUE(iListRecorder.WaitForAdded({"root-1", "child-1", "grand-1"}, kWaitMs));
    }
protected:
    FakeSoapDevice iPeer;
    ListRecorder iListRecorder;
    CpiDeviceListUpnp* iList = nullptr;
};

// The key names either the device's own element (Upnp.X) or the root's (Upnp.Root.X).
struct AttributeCase
{
    const char* iUdn;
    const char* iKey;
    const char* iValue; // null: no such attribute
};

TEST_F(CpiDeviceUpnpTest, AttributesComeFromTheDevicesOwnElementOrTheRoot)
{
    AddDescribedDevices();
    // A value missing from the device's own element is not inherited: grand-1 has no
    // PresentationUrl although the root does. Service keys use the dotted domain, upnp.org where
    // the description says schemas-upnp-org, and yield the version as text. Keys are
    // case-sensitive, must match completely, and Location has no Root form.
    const std::vector<AttributeCase> cases = {
        {"child-1", "Upnp.FriendlyName", "Child"},
        {"child-1", "Upnp.Root.FriendlyName", "Root & Co"},
        {"grand-1", "Upnp.FriendlyName", "Grand"},
        {"grand-1", "Upnp.Root.FriendlyName", "Root & Co"},
        {"child-1", "Upnp.PresentationUrl", "http://192.0.2.1/child?a=1&b=2"},
        {"child-1", "Upnp.Root.PresentationUrl", "/present/root"},
        {"grand-1", "Upnp.PresentationUrl", nullptr},
        {"child-1", "Upnp.Service.upnp.org.AVTransport", "2"},
        {"child-1", "Upnp.Service.upnp.org.RenderingControl", nullptr},
        {"child-1", "Upnp.Root.Service.upnp.org.RenderingControl", "3"},
        {"root-1", "Upnp.Service.kelvo.org.Test", "4"},
        {"root-1", "Upnp.Service.upnp.org", nullptr},
        {"root-1", "Upnp.Root.Location", nullptr},
        {"root-1", "Upnp.Nothing", nullptr},
        {"root-1", "Upnp", nullptr},
        {"root-1", "upnp.FriendlyName", nullptr},
        {"root-1", "Other.FriendlyName", nullptr},
        {"root-1", "Upnp.FriendlyName.More", nullptr},
    };
    for (const AttributeCase& c : cases) {
        // Each row takes its own reference from the recorder and gives it back at the end of the
        // turn, so the same UDN can appear in many rows.
        DeviceRef device(Listed(c.iUdn));
        ASSERT_NE(device.iDevice, nullptr) << c.iUdn;
        Brh value;
        const bool found = device.iDevice->GetAttribute(c.iKey, value);
        if (c.iValue == nullptr) {
            EXPECT_FALSE(found) << c.iUdn << " " << c.iKey << " gave " << Str(value);
        }
        else {
            EXPECT_TRUE(found) << c.iUdn << " " << c.iKey;
            EXPECT_EQ(c.iValue, Str(value)) << c.iUdn << " " << c.iKey;
        }
    }
    // An embedded device reports the location it was given and the entire document, not just its
    // own part of it.
    DeviceRef child(Listed("child-1"));
    Brh value;
    EXPECT_TRUE(child.iDevice->GetAttribute("Upnp.Location", value));
    EXPECT_EQ(Location(), Str(value));
    EXPECT_TRUE(child.iDevice->GetAttribute("Upnp.DeviceXml", value));
    EXPECT_EQ(Description(), Str(value));
}

struct ServiceCase
{
    const char* iUdn;
    const char* iDomain;
    const char* iType;
    const char* iOutcome; // the request line, or the exception
};

// Event URLs come from the root device and the root's own devices only, and resolve
// against the directory of the location; proxies name the domain as the description does.
TEST_F(CpiDeviceUpnpTest, EventUrlsOfRootAndItsOwnDevices)
{
    AddDescribedDevices();
    // Set after the descriptions have been fetched, so from here on the peer answers
    // subscriptions. Second-300 is the granted duration checked below, and the SID is stored
    // without its uuid: prefix.
    iPeer.SetReply("HTTP/1.1 200 OK\r\nSID: uuid:sid-1\r\nTIMEOUT: Second-300\r\nContent-Length: 0\r\n\r\n");
    const std::vector<ServiceCase> cases = {
        {"root-1", "schemas-upnp-org", "RenderingControl", "SUBSCRIBE /evt/root HTTP/1.1"},
        {"child-1", "schemas-upnp-org", "AVTransport", "SUBSCRIBE /dev/evt?q=1&r=2 HTTP/1.1"},
        {"child-1", "schemas-upnp-org", "ConnectionManager", "SUBSCRIBE /abs/evt HTTP/1.1"},
        {"grand-1", "schemas-upnp-org", "AVTransport", "XmlError"},
        {"root-1", "kelvo-org", "Test", "XmlError"},                 // empty eventSubURL
        {"root-1", "upnp.org", "RenderingControl", "XmlError"},      // dotted domain: no match
        {"child-1", "schemas-upnp-org", "RenderingControl", "XmlError"}, // the root's, not the child's
    };
    const Uri callback(Brn("http://127.0.0.1:5555/1/"));
    for (const ServiceCase& c : cases) {
        DeviceRef device(Listed(c.iUdn));
        ASSERT_NE(device.iDevice, nullptr) << c.iUdn;
        CpiSubscription& subscription = NewSubscription(c.iDomain, c.iType, 1);
        // Requests accumulate over the rows and the earlier fetches. Without this count, a
        // Subscribe that sent nothing would be judged by the request of an earlier row.
        const size_t before = iPeer.Requests().size();
        std::string outcome;
        try {
            const uint32_t granted = device.Upnp().Subscribe(subscription, callback);
            EXPECT_EQ(300u, granted);
            EXPECT_EQ("sid-1", SidOf(subscription));
            const std::vector<std::string> requests = iPeer.Requests();
            outcome = requests.size() > before ? requests.back().substr(0, requests.back().find("\r\n")) : "nothing";
        }
        catch (XmlError&) {
            outcome = "XmlError";
        }
        catch (Exception& e) {
            // An unexpected exception puts its message into the outcome, so the comparison fails
            // for this row and shows the cause while the remaining rows still run.
            outcome = e.Message();
        }
        EXPECT_EQ(c.iOutcome, outcome) << c.iUdn << " " << c.iDomain << ":" << c.iType;
    }
}

TEST_F(CpiDeviceUpnpTest, RenewAndUnsubscribeUseTheEventUrlAndSid)
{
    AddDescribedDevices();
    DeviceRef device(Listed("child-1"));
    ASSERT_NE(device.iDevice, nullptr);
    CpiSubscription& subscription = NewSubscription("schemas-upnp-org", "AVTransport", 2);
    // Stands in for an earlier Subscribe: the renewal needs a SID to name. Unsubscribe gets its
    // SID as an argument instead.
    SetSid(subscription, "live-7");
    iPeer.SetReply("HTTP/1.1 200 OK\r\nSID: uuid:live-7\r\nTIMEOUT: Second-90\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(90u, device.Upnp().Renew(subscription));
    device.Upnp().Unsubscribe(subscription, Brn("live-7"));
    const std::vector<std::string> requests = iPeer.Requests();
    // The descriptions were fetched from the same peer, so just the last two requests belong to
    // this test.
    ASSERT_GE(requests.size(), 2u);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(iPeer.Port()) + "\r\n";
    // The duration asked for comes from the init parameters, and the one returned by Renew from
    // the reply: the request carries the configured value while the result is 90.
    const std::string requested = std::to_string(iEnv->InitParams()->SubscriptionDurationSecs());
    // The whole request is compared, including header order and the two empty lines at its end. A
    // renewal sends the SID and no callback.
    EXPECT_EQ("SUBSCRIBE /dev/evt?q=1&r=2 HTTP/1.1\r\n" + host + "SID: uuid:live-7\r\nTIMEOUT: Second-" + requested +
                  "\r\n\r\n\r\n",
              requests[requests.size() - 2]);
    EXPECT_EQ("UNSUBSCRIBE /dev/evt?q=1&r=2 HTTP/1.1\r\n" + host + "SID: uuid:live-7\r\n\r\n\r\n", requests.back());
}

TEST_F(CpiDeviceUpnpTest, ServiceVersionOfTheDevicesOwnServices)
{
    AddDescribedDevices();
    struct VersionCase
    {
        const char* iUdn;
        const char* iDomain;
        const char* iType;
        uint32_t iVersion;
    };
    // Zero covers an unknown service, a version that is not a number, and a service belonging to
    // another device in the tree. Unlike the attribute keys, the domain is matched in the
    // description's own form, so upnp.org finds nothing.
    const std::vector<VersionCase> cases = {
        {"root-1", "schemas-upnp-org", "RenderingControl", 3},
        {"root-1", "kelvo-org", "Test", 4},
        {"child-1", "schemas-upnp-org", "AVTransport", 2},
        {"child-1", "upnp.org", "AVTransport", 0},
        {"child-1", "schemas-upnp-org", "ConnectionManager", 0}, // version "x"
        {"child-1", "schemas-upnp-org", "RenderingControl", 0},
        {"grand-1", "schemas-upnp-org", "AVTransport", 0},
    };
    for (const VersionCase& c : cases) {
        DeviceRef device(Listed(c.iUdn));
        ASSERT_NE(device.iDevice, nullptr) << c.iUdn;
        // The expected versions all lie below the 99 passed here, so a result that merely echoed
        // the argument would fail.
        EXPECT_EQ(c.iVersion, device.iDevice->ServiceVersion(c.iDomain, c.iType, 99))
            << c.iUdn << " " << c.iDomain << ":" << c.iType;
    }
}

// The control URL, relative to the location's directory, is where an action goes.
TEST_F(CpiDeviceUpnpTest, ActionsGoToTheResolvedControlUrl)
{
    AddDescribedDevices();
    DeviceRef device(Listed("root-1"));
    ASSERT_NE(device.iDevice, nullptr);
    // The error reply is enough to complete the action; what matters is the request the peer
    // received.
    iPeer.SetReply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    CpiService* service = new CpiService("schemas-upnp-org", "RenderingControl", 3, *device.iDevice);
    TestAction action;
    Completions completions;
    (void)action.Invoke(*service, completions.Functor(), "first");
    // Once the completion has come, the exchange is over: the service can be destroyed and the
    // last recorded request is the action's.
    ASSERT_TRUE(completions.Wait(1));
    EXPECT_TRUE(completions.All()[0].iError);
    service->Destroy();
    const std::vector<std::string> requests = iPeer.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ("POST /dev/ctl HTTP/1.0", requests.back().substr(0, requests.back().find("\r\n")));
}

// iLog is looked up as a substring of the log, so whatever follows "from " is not compared.
struct BadDescriptionCase
{
    const char* iName;
    const char* iUdn;
    std::string iReply;
    const char* iLog;
};

TEST_F(CpiDeviceUpnpTest, UnusableDescriptionFailsTheFetch)
{
    // Lets device errors through to the recorder for the duration of the test; the log is the sign
    // that a fetch has failed.
    AutoDebugLevel level(Debug::kDevice, Debug::kSeverityError);
    const std::string document = Description();
    // Each row uses its own UDN, because log text and added counts build up over the rows and an
    // earlier failure must not satisfy a later one.
    const std::vector<BadDescriptionCase> cases = {
        {"root UDN without uuid:", "root-1", Served(Replaced(document, "uuid:root-1", "root-1")),
         "Error within xml for root-1 from "},
        {"device not in the document", "absent-1", Served(document), "Error within xml for absent-1 from "},
        {"not a description", "text-1", Served("hello"), "Error within xml for text-1 from "},
        {"not found", "missing-1", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "Error fetching xml for missing-1 from "},
    };
    for (const BadDescriptionCase& c : cases) {
        iPeer.SetReply(c.iReply);
        // Held by the test, so that IsReady can still be asked after the failed fetch, whatever
        // the list does with its own reference.
        DeviceRef held(&AddDevice(*iList, c.iUdn, 30, true).Device());
        bool logged = false;
        // Polls for at most 400 * 25 ms = 10 s and stops at the first match.
        for (uint32_t i = 0; i < 400 && !logged; i++) {
            logged = iRecorder.LogText().find(c.iLog) != std::string::npos;
            if (!logged) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
        }
        EXPECT_TRUE(logged) << c.iName << "\n" << iRecorder.LogText();
        EXPECT_FALSE(held.iDevice->IsReady()) << c.iName;
        EXPECT_EQ(0u, iListRecorder.AddedCount(c.iUdn)) << c.iName;
    }
}

// The same UDN announced at a new location replaces the listed device only once its old
// location stops answering.
TEST_F(CpiDeviceUpnpTest, NewLocationReplacesOnlyADeviceThatStoppedAnswering)
{
    // Both peers serve the same document under the same UDN, so the location is what tells the old
    // device from the new one.
    const std::string document = Replaced(Description(), "uuid:root-1", "uuid:mv-1");
    iPeer.SetReply(Served(document));
    FakeSoapDevice moved;
    ASSERT_TRUE(moved.Ok());
    moved.SetReply(Served(document));
    const std::string newLocation = "http://127.0.0.1:" + std::to_string(moved.Port()) + "/new/desc.xml";
    CpiDeviceUpnp& old = AddDevice(*iList, "mv-1");
    ASSERT_TRUE(iListRecorder.WaitForAdded({"mv-1"}, kWaitMs));

    // Still answering at the old location: the offer is dropped after the check.
    const uint32_t before = iPeer.Connections();
    // The new device is handed over entirely: the test keeps no pointer to it and does not release
    // it, whether the offer is taken or dropped.
    old.OfferReplacement(*new CpiDeviceUpnp(*iCpStack, Brn("mv-1"), B(newLocation), 30, *iList, *iList));
    // The check of the old location runs apart from this thread, so a new connection at the peer
    // is the sign that it has begun.
    for (uint32_t i = 0; i < 400 && iPeer.Connections() == before; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_GT(iPeer.Connections(), before);
    ASSERT_TRUE(iPeer.WaitForServed(before + 1, kWaitMs));
    // A removal that must not happen cannot be waited for, so the answered check gets 300 ms to
    // show a wrong effect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, iListRecorder.RemovedCount("mv-1"));
    // The offered device was dropped without its description ever being requested.
    EXPECT_EQ(0u, moved.Connections());

    // Gone from the old location: the device at the new one takes its place.
    iPeer.SetReply("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n");
    old.OfferReplacement(*new CpiDeviceUpnp(*iCpStack, Brn("mv-1"), B(newLocation), 30, *iList, *iList));
    ASSERT_TRUE(iListRecorder.WaitForRemoved("mv-1", 1, kWaitMs));
    // The count is two because the first listing of mv-1 is included.
    ASSERT_TRUE(iListRecorder.WaitForAddedCount("mv-1", 2, kWaitMs));
    DeviceRef listed(iListRecorder.Take("mv-1"));
    ASSERT_NE(listed.iDevice, nullptr);
    Brh location;
    // The UDN is the same for both devices, so the location proves that the listed one is the
    // replacement.
    EXPECT_TRUE(listed.iDevice->GetAttribute("Upnp.Location", location));
    EXPECT_EQ(newLocation, Str(location));
}

// Removed while its description is still on the way, a device interrupts the fetch and
// holds the list's updater only until the fetch has completed, not for the answer.
TEST_F(CpiDeviceUpnpTest, RemovalBeforeReadyInterruptsTheFetch)
{
    iPeer.SetReply(std::vector<FakeReplyPiece>{{Served(Description()), 8000}});
    FakeSoapDevice quick;
    ASSERT_TRUE(quick.Ok());
    quick.SetReply(Served(Description()));
    // The reference keeps the device alive past its removal from the list, for the IsReady check
    // at the end.
    DeviceRef slow(&AddDevice(*iList, "root-1", 30, true).Device());
    // The removal must meet a fetch in progress, so the test goes on only when the peer has
    // received the request.
    for (uint32_t i = 0; i < 400 && iPeer.Requests().empty(); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_EQ(1u, iPeer.Requests().size());
    iList->Remove(Brn("root-1"));

    // Queued behind the removal on the same updater.
    const std::string location = "http://127.0.0.1:" + std::to_string(quick.Port()) + "/dev/desc.xml";
    // Served by the other peer, so its own fetch is quick and any delay comes from the updater.
    CpiDeviceUpnp* next = new CpiDeviceUpnp(*iCpStack, Brn("child-1"), B(location), 30, *iList, *iList);
    iList->Add(next->Device());
    // The 5000 ms limit lies below the 8000 given to the slow reply, so an updater that sat the
    // answer out would miss it.
    EXPECT_TRUE(iListRecorder.WaitForAdded({"child-1"}, 5000)) << "the updater waited for the slow answer";
    EXPECT_EQ(0u, iListRecorder.AddedCount("root-1"));
    EXPECT_FALSE(slow.iDevice->IsReady());
}

// The application may keep a device after its list went: its expiry must not reach the
// list any more.
TEST_F(CpiDeviceUpnpTest, DeviceKeptAfterItsListWasDestroyedStaysQuiet)
{
    iPeer.SetReply(Served(Description()));
    ListRecorder recorder;
    // A separate list and recorder, so the list can be destroyed in mid-test while the fixture's
    // own stays for TearDown.
    CpiDeviceListUpnp* list = NewList(recorder);
    (void)AddDevice(*list, "root-1", 1);
    ASSERT_TRUE(recorder.WaitForAdded({"root-1"}, kWaitMs));
    DeviceRef kept(recorder.Take("root-1"));
    list->Destroy();
    // Drops the recorder's references, leaving the test with the one in kept.
    recorder.ReleaseAll();
    // Past the device's expiry: a call into the freed list would be caught here.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    Brh name;
    EXPECT_TRUE(kept.iDevice->GetAttribute("Upnp.FriendlyName", name));
}

// Tests the timer without a peer: the devices are never added to a list, and their removal
// requests go to iRemover.
class CpiDeviceUpnpExpiryTest : public GenaClientTest
{
protected:
    CpiDeviceUpnp& NewDevice(const char* aUdn, uint32_t aMaxAge)
    {
        // Created on first use and never started, since it merely has to exist as an owner for the
        // devices.
        if (iList == nullptr) {
            iList = new CpiDeviceListUpnpUuid(*iCpStack, Brn("no-such-device"), iListRecorder.Added(),
                                              iListRecorder.Removed());
        }
        // The list is only the device's owner here: nothing is fetched, so it is never called.
        CpiDeviceUpnp* device = new CpiDeviceUpnp(*iCpStack, Brn(aUdn), Brn("http://127.0.0.1:9/d.xml"), aMaxAge,
                                                  iRemover, *iList);
        // The device's initial reference passes to iHeld, which TearDown releases once. A returned
        // device therefore stays valid for the whole test, even after it has expired.
        iHeld.push_back(&device->Device());
        return *device;
    }
    void TearDown() override
    {
        // Devices are released before the list they were constructed with. iRemover is a member
        // and outlives this function, so an expiry during the tear-down still finds it.
        for (CpiDevice* device : iHeld) {
            device->RemoveRef();
        }
        iHeld.clear();
        if (iList != nullptr) {
            iList->Destroy();
            iList = nullptr;
        }
        GenaClientTest::TearDown();
    }
protected:
    RecordingRemover iRemover;
    ListRecorder iListRecorder;
    CpiDeviceListUpnp* iList = nullptr;
    std::vector<CpiDevice*> iHeld;
};

TEST_F(CpiDeviceUpnpExpiryTest, ExpiryRemovesOnlyThisDevice)
{
    // Construction alone arms the timer; no announcement has to follow.
    CpiDeviceUpnp& device = NewDevice("exp-1", 1);
    ASSERT_TRUE(iRemover.WaitRemoveDevice(kWaitMs));
    EXPECT_EQ(std::vector<CpiDevice*>{&device.Device()}, iRemover.ByDevice());
    EXPECT_TRUE(iRemover.ByUdn().empty()) << "removal by UDN would take a newer device of the same UDN";
    EXPECT_TRUE(device.Device().HasExpired());
}

TEST_F(CpiDeviceUpnpExpiryTest, CutLooseDeviceNeverExpiresIntoItsList)
{
    CpiDeviceUpnp& device = NewDevice("exp-2", 1);
    device.CancelFetches();
    // An announcement after CancelFetches must not arm the timer again. The sleep then passes the
    // 1100 ms at which either max-age would have expired.
    device.UpdateMaxAge(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_TRUE(iRemover.ByDevice().empty());
    EXPECT_FALSE(device.Device().HasExpired());
}

TEST_F(CpiDeviceUpnpExpiryTest, LaterAnnouncementExtendsAndShorterDoesNotShorten)
{
    CpiDeviceUpnp& device = NewDevice("exp-3", 1);
    // The three announcements aim at about 1100, 4100 and 1100 ms, so the second moves the expiry
    // and the third does not. MaxAge still reports the last announced value, which need not be the
    // one the timer runs on.
    device.UpdateMaxAge(4);
    device.UpdateMaxAge(1);
    EXPECT_EQ(1u, device.MaxAge());
    // 2500 ms lies between the short expiry at 1100 and the extended one at 4100, so a removal by
    // now would come from the wrong max-age.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_TRUE(iRemover.ByDevice().empty()) << "expired on the first or the shorter max-age";
    EXPECT_TRUE(iRemover.WaitRemoveDevice(kWaitMs));
}

class CpiDeviceUpnpLowQualityTest : public CpiDeviceUpnpExpiryTest
{
protected:
    // The setting belongs to the init parameters, so it needs a fixture of its own instead of a
    // call within a test.
    void ConfigureParams(InitParams& aParams) override { aParams.SetHostUdpIsLowQuality(true); }
};

TEST_F(CpiDeviceUpnpLowQualityTest, ExpiryIsIgnoredAndLogged)
{
    // The message is looked for at info level, so the level is raised before the device and its
    // timer exist.
    AutoDebugLevel level(Debug::kDevice, Debug::kSeverityInfo);
    CpiDeviceUpnp& device = NewDevice("lq-1", 1);
    bool logged = false;
    for (uint32_t i = 0; i < 200 && !logged; i++) {
        logged = iRecorder.LogText().find("TimerExpired ignored for device lq-1\n") != std::string::npos;
        if (!logged) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    // The log line proves that the timer has fired, which gives the two checks after it their
    // meaning: the expiry happened and neither asked for a removal nor marked the device as
    // expired.
    EXPECT_TRUE(logged);
    EXPECT_TRUE(iRemover.ByDevice().empty());
    EXPECT_FALSE(device.Device().HasExpired());
}

} // namespace

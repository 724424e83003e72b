/*
 * Collects a device list's added and removed callbacks and lets a test block until the expected
 * ones have arrived. The callbacks record the UDN under iLock and signal iChanged, on which the
 * Wait methods re-check their condition until it holds or the timeout passes. The recorded UDNs
 * are never cleared, so counts run over the recorder's whole life. Device references are kept
 * apart from them, and stay held until a newer device replaces them or ReleaseAll is called.
 */
#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_LISTRECORDER
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_LISTRECORDER

// Test support: the added and removed reports of one device list, by UDN, with bounded
// waits for them; keeps a reference on the latest device reported for each UDN.

#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Tests/Strings.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdint.h>
#include <string>

namespace Quintara {
namespace Test {

// Records a list's reports and lets the test wait for them.
class ListRecorder
{
public:
    // The functor calls back into this object, so the recorder must outlive the list's use of it.
    Net::FunctorCpiDevice Added() { return Net::FunctorCpiDevice::FromMember(*this, &ListRecorder::DeviceAdded); }
    Net::FunctorCpiDevice Removed() { return Net::FunctorCpiDevice::FromMember(*this, &ListRecorder::DeviceRemoved); }
    // True once every UDN in aUdns was reported at least once, in any order; other UDNs do not
    // matter. An empty set succeeds at once.
    bool WaitForAdded(const std::set<std::string>& aUdns, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs), [&] {
            for (const std::string& udn : aUdns) {
                if (iAdded.count(udn) == 0) {
                    return false;
                }
            }
            return true;
        });
    }
    // aCount is a total, not a number of new reports: to wait for a second removal, pass 2 even if
    // the first was already waited for.
    bool WaitForRemoved(const std::string& aUdn, uint32_t aCount, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iRemoved.count(aUdn) >= aCount; });
    }
    bool WaitForAddedCount(const std::string& aUdn, uint32_t aCount, uint32_t aTimeoutMs)
    {
        std::unique_lock<std::mutex> lock(iLock);
        return iChanged.wait_for(lock, std::chrono::milliseconds(aTimeoutMs),
                                 [&] { return iAdded.count(aUdn) >= aCount; });
    }
    std::multiset<std::string> AddedUdns()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iAdded;
    }
    std::multiset<std::string> RemovedUdns()
    {
        std::lock_guard<std::mutex> _(iLock);
        return iRemoved;
    }
    uint32_t AddedCount(const std::string& aUdn)
    {
        std::lock_guard<std::mutex> _(iLock);
        return (uint32_t)iAdded.count(aUdn);
    }
    uint32_t RemovedCount(const std::string& aUdn)
    {
        std::lock_guard<std::mutex> _(iLock);
        return (uint32_t)iRemoved.count(aUdn);
    }
    // With a reference of the caller's, or null.
    Net::CpiDevice* Take(const std::string& aUdn)
    {
        std::lock_guard<std::mutex> _(iLock);
        auto it = iDevices.find(aUdn);
        if (it == iDevices.end()) {
            return nullptr;
        }
        // Taken under the lock, so that neither DeviceAdded nor ReleaseAll can drop the recorder's
        // own reference between the lookup and this call.
        it->second->AddRef();
        return it->second;
    }
    // Gives back the recorder's references; nothing else empties the map. The map is swapped out
    // first so that RemoveRef, which may destroy a device, runs without the lock. Recorded UDNs
    // stay, and a second call finds nothing to release.
    void ReleaseAll()
    {
        std::map<std::string, Net::CpiDevice*> devices;
        {
            std::lock_guard<std::mutex> _(iLock);
            devices.swap(iDevices);
        }
        for (auto& entry : devices) {
            entry.second->RemoveRef();
        }
    }
private:
    void DeviceAdded(Net::CpiDevice& aDevice)
    {
        const std::string udn = Str(aDevice.Udn());
        Net::CpiDevice* old = nullptr;
        {
            std::lock_guard<std::mutex> _(iLock);
            iAdded.insert(udn);
            // The new reference is taken before the old one is dropped, so the same device
            // reported twice stays alive and ends up held once.
            aDevice.AddRef();
            auto it = iDevices.find(udn);
            if (it != iDevices.end()) {
                old = it->second;
            }
            iDevices[udn] = &aDevice;
            iChanged.notify_all();
        }
        if (old != nullptr) {
            old->RemoveRef();
        }
    }
    // Leaves iDevices alone, so Take still finds a device after its removal was reported.
    void DeviceRemoved(Net::CpiDevice& aDevice)
    {
        std::lock_guard<std::mutex> _(iLock);
        iRemoved.insert(Str(aDevice.Udn()));
        iChanged.notify_all();
    }
private:
    std::mutex iLock;
    std::condition_variable iChanged;
    // A multiset keeps repeats: a UDN added, removed and added again counts 2 here and 1 in
    // iRemoved.
    std::multiset<std::string> iAdded;
    std::multiset<std::string> iRemoved;
    std::map<std::string, Net::CpiDevice*> iDevices;
};

// Items come out sorted, repeats included, whatever order they were reported in: b, a, a gives "a
// a b". An empty set gives an empty string.
inline std::string Join(const std::multiset<std::string>& aItems)
{
    std::string text;
    for (const std::string& item : aItems) {
        text += (text.empty() ? "" : " ") + item;
    }
    return text;
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_LISTRECORDER

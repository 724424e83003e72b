#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELIST
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELIST

#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>

#include <map>
#include <stdint.h>
#include <vector>

namespace Quintara {
namespace Net {

class CpStack;

class IDeviceRemover
{
public:
    virtual void Remove(const Brx& aUdn) = 0;
    // Only while the list still maps the device's UDN to this very device: an old object
    // of the same UDN must not remove the one listed now.
    virtual void RemoveDevice(CpiDevice& aDevice) = 0;
    virtual ~IDeviceRemover() {}
};

// The base of every device list: a map from UDN to device, the rules that decide when a
// device counts as added or removed, and the refresh bookkeeping.
//
// Threads: Add, Remove, MarkDeviceReady and the refresh operations are called by the
// derived list's discovery threads and only queue work. The added and removed callbacks,
// and a protocol's HandleRemovedBeforeReady, run only on the stack's "DeviceListUpdater"
// thread, never with a list lock held; they may destroy any list, their own included.
//
// Lifetime: heap only, ended with Destroy(), never with delete. Destroy stops the list at
// once (no callback follows) and deletes it once the updater has run the jobs that refer
// to it: at once, blocking until then, on any other thread; later, on the updater thread
// itself, where waiting would hang since only that thread runs the jobs.
//
// Locks: "CDL1" before "CDL2"; "CDL3", the updater's "DLUM" and a device's "CDVM" are
// taken last and briefly. No device reference is dropped with a list lock held.
class CpiDeviceList : public IDeviceRemover, public IDeviceListUpdater, public IStackObject, public INonCopyable
{
public:
    // Takes a device out of the list; its removal is reported if its addition was.
    void Remove(const Brx& aUdn) override;
    void RemoveDevice(CpiDevice& aDevice) override;
    virtual void Start() = 0;
    virtual void Refresh();
    // Whether a newly added device can be reported at once. A list that answers false
    // calls MarkDeviceReady or Remove for it later.
    virtual bool IsDeviceReady(CpiDevice& aDevice);

    // Used in place of delete (see above).
    void Destroy();
    // The caller hands over one reference. A UDN already listed keeps its first device.
    void Add(CpiDevice& aDevice);
    // Queues the device's added report.
    void MarkDeviceReady(CpiDevice& aDevice);
    // The device with a reference added, or null. The caller holds iLock ("CDL1").
    CpiDevice* FindDevice(const Brx& aUdn);
    // Returns true when a refresh was already running (the caller then starts nothing).
    bool BeginRefresh();
    // With aReportRemoved, the ready devices not added since BeginRefresh are removed.
    void EndRefresh(bool aReportRemoved);
    void AbandonRefresh();

    // IDeviceListUpdater: for the updater's jobs, on the updater thread.
    void AddRef() override;
    void RemoveRef() override;
    void NotifyAdded(CpiDevice& aDevice) override;
    void NotifyRemoved(CpiDevice& aDevice) override;
    void NotifyRefreshed(std::map<Brn, CpiDevice*, BrxLess>& aSeen) override;

    void PrintDetails() override;
protected:
    // aAdded and aRemoved are called on the updater thread; both must be set.
    CpiDeviceList(CpStack& aStack, FunctorCpiDevice aAdded, FunctorCpiDevice aRemoved);
    // Waits for the jobs that refer to the list; see Destroy.
    ~CpiDeviceList() override;
    // Called by Destroy, on its caller's thread, once the list is inactive: stop discovery
    // and cancel fetches, so that when it returns no discovery call (Add, Remove,
    // MarkDeviceReady, refresh, IsDeviceReady) is running or can start.
    virtual void StopDiscovery();
    // Under iLock ("CDL1").
    void SetActive(bool aActive);
    // Whether a refresh runs between BeginRefresh and its end (takes "CDL2").
    bool IsRefreshing();
    // Listed (ready or not) and pending-removal devices; the caller holds iLock.
    uint32_t DeviceCountLocked() const { return static_cast<uint32_t>(iMap.size() + iPendingRemove.size()); }
    // Every device the list holds, listed, pending removal or seen by a refresh, each
    // with a reference added for the caller. Takes iLock.
    void SnapshotDevices(std::vector<CpiDevice*>& aDevices);
    // A device has left the list for good (its removal processed, reported or not): on
    // the updater thread, no list lock held. Does nothing here.
    virtual void DeviceLeft(CpiDevice& aDevice);
private:
    typedef std::map<Brn, CpiDevice*, BrxLess> Map;
    // True when the device was pending removal.
    bool DoRemove(CpiDevice& aDevice);
    // Under iLock; aDevice null: whatever is listed under aUdn.
    void RemoveLocked(const Brx& aUdn, const CpiDevice* aDevice);
    // Returns once no updater job refers to the list; never on the updater thread.
    void WaitForJobs();
    bool IsUpdaterThread() const;
    void QueueLocked(CpiDeviceListUpdater::UpdateBase* aJob);
    static void ReleaseAll(Map& aMap);
protected:
    CpStack& iStack;
    // Guarded by iLock: an inactive list accepts no device and reports nothing.
    bool iActive;
    // UDN (a view of the device's own) -> device, one reference each; guarded by iLock.
    Map iMap;
    // Taken out of iMap, removal not yet processed by the updater; one reference each.
    std::vector<CpiDevice*> iPendingRemove;
    Mutex iLock; // "CDL1"
private:
    bool iDestroying;            // guarded by iLock: no job is queued once set
    bool iRefreshing;            // guarded by iRefreshLock
    Map iRefreshMap;             // the devices added since BeginRefresh, one reference each
    Mutex iRefreshLock;          // "CDL2"
    FunctorCpiDevice iAdded;
    FunctorCpiDevice iRemoved;
    Mutex iJobLock;              // "CDL3"
    uint32_t iJobCount;          // updater jobs that refer to the list
    bool iWaitingForJobs;        // the destructor waits on iJobsDone
    bool iDeleteDeferred;        // the last job's release deletes the list
    Semaphore iJobsDone;         // "CDLS"
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELIST

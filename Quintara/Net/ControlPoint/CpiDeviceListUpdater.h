#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELISTUPDATER
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELISTUPDATER

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>

#include <list>
#include <map>

namespace Quintara {
namespace Net {

class CpiDevice;

// The face a device list shows to the updater's jobs; called on the updater thread only.
class IDeviceListUpdater
{
public:
    virtual void AddRef() = 0;
    virtual void RemoveRef() = 0;
    virtual void NotifyAdded(CpiDevice& aDevice) = 0;
    virtual void NotifyRemoved(CpiDevice& aDevice) = 0;
    // Takes over the references the map holds.
    virtual void NotifyRefreshed(std::map<Brn, CpiDevice*, BrxLess>& aSeen) = 0;
    virtual ~IDeviceListUpdater() {}
};

// Runs every added and removed callback of every list of the control point, one job at
// a time in the order queued, on the "DeviceListUpdater" thread.
class CpiDeviceListUpdater : public Thread
{
public:
    class UpdateBase
    {
    public:
        virtual ~UpdateBase();
        virtual void Apply() = 0;
    protected:
        explicit UpdateBase(IDeviceListUpdater& aList);
    protected:
        IDeviceListUpdater& iList;
    };
public:
    CpiDeviceListUpdater();
    ~CpiDeviceListUpdater() override;
    // Takes ownership of the job.
    void Queue(UpdateBase* aJob);
    // True on the updater thread.
    bool IsUpdaterThread() const;
private:
    void Run() override;
private:
    Mutex iLock; // "DLUM"
    std::list<UpdateBase*> iJobs;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELISTUPDATER

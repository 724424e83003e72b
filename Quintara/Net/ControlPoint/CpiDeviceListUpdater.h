#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELISTUPDATER
#define HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELISTUPDATER

#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>

#include <exception>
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
    // Reports one device as added; holds a reference on it until destroyed.
    class UpdateAdded : public UpdateBase
    {
    public:
        UpdateAdded(IDeviceListUpdater& aList, CpiDevice& aDevice);
        ~UpdateAdded() override;
        void Apply() override;
    private:
        CpiDevice& iDevice;
    };
    // Processes one pending removal; holds a reference on the device until destroyed.
    class UpdateRemoved : public UpdateBase
    {
    public:
        UpdateRemoved(IDeviceListUpdater& aList, CpiDevice& aDevice);
        ~UpdateRemoved() override;
        void Apply() override;
    private:
        CpiDevice& iDevice;
    };
    // Removes the ready devices a refresh did not see. Takes over aSeen's entries and
    // their references (aSeen is left empty).
    class UpdateRefresh : public UpdateBase
    {
    public:
        UpdateRefresh(IDeviceListUpdater& aList, std::map<Brn, CpiDevice*, BrxLess>& aSeen);
        ~UpdateRefresh() override;
        void Apply() override;
    private:
        std::map<Brn, CpiDevice*, BrxLess> iSeen;
    };
public:
    CpiDeviceListUpdater();
    ~CpiDeviceListUpdater() override;
    // Takes ownership of the job.
    void Queue(UpdateBase* aJob);
    // True on the updater thread.
    bool IsUpdaterThread() const;
    // How a job's failure is logged (also by a job that carries on past one).
    static void LogException(const Exception& aException);
    static void LogException(const std::exception& aException);
private:
    void Run() override;
private:
    Mutex iLock; // "DLUM"
    std::list<UpdateBase*> iJobs;
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_CPIDEVICELISTUPDATER

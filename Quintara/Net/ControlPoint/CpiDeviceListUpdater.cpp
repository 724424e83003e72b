/*
 * Runs queued list jobs one at a time on a dedicated thread. A list allocates a job and passes it
 * to Queue, which appends it and signals; Run wakes, takes the oldest job, calls Apply, which
 * calls back into the list, and then deletes it. A job holds references on its list and devices
 * from construction to destruction, so both outlive the wait in the queue. iLock guards only the
 * queue and is free while a job runs, so a callback may queue further jobs.
 */
#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>
#include <Quintara/Debug.h>
#include <Quintara/Exception.h>
#include <Quintara/Printer.h>
#include <Quintara/Net/ControlPoint/CpiDevice.h>

#include <exception>
#include <memory>

using namespace Quintara;
using namespace Quintara::Net;

static const char kThreadName[] = "DeviceListUpdater";
static constexpr uint32_t kThreadPriority = Thread::kPriorityNormal;
static constexpr uint32_t kThreadStackBytes = 32 * 1024;

// CpiDeviceListUpdater::UpdateBase

CpiDeviceListUpdater::UpdateBase::UpdateBase(IDeviceListUpdater& aList)
    : iList(aList)
{
    // Counted from construction, before the job is queued, so a list being destroyed already sees
    // it as outstanding.
    iList.AddRef();
}

CpiDeviceListUpdater::UpdateBase::~UpdateBase()
{
    // May be the list's last outstanding job: nothing may touch iList after this.
    iList.RemoveRef();
}

// CpiDeviceListUpdater::UpdateAdded

CpiDeviceListUpdater::UpdateAdded::UpdateAdded(IDeviceListUpdater& aList, CpiDevice& aDevice)
    : UpdateBase(aList)
    , iDevice(aDevice)
{
    iDevice.AddRef();
}

CpiDeviceListUpdater::UpdateAdded::~UpdateAdded()
{
    // Runs before the base destructor, so the device reference goes while the list is still held.
    iDevice.RemoveRef();
}

void CpiDeviceListUpdater::UpdateAdded::Apply()
{
    iList.NotifyAdded(iDevice);
}

// CpiDeviceListUpdater::UpdateRemoved

CpiDeviceListUpdater::UpdateRemoved::UpdateRemoved(IDeviceListUpdater& aList, CpiDevice& aDevice)
    : UpdateBase(aList)
    , iDevice(aDevice)
{
    iDevice.AddRef();
}

CpiDeviceListUpdater::UpdateRemoved::~UpdateRemoved()
{
    iDevice.RemoveRef();
}

void CpiDeviceListUpdater::UpdateRemoved::Apply()
{
    iList.NotifyRemoved(iDevice);
}

// CpiDeviceListUpdater::UpdateRefresh

CpiDeviceListUpdater::UpdateRefresh::UpdateRefresh(IDeviceListUpdater& aList,
                                                   std::map<Brn, CpiDevice*, BrxLess>& aSeen)
    : UpdateBase(aList)
{
    // iSeen starts empty, so the swap moves the entries without touching any reference count and
    // leaves the caller an empty map.
    iSeen.swap(aSeen);
}

CpiDeviceListUpdater::UpdateRefresh::~UpdateRefresh()
{
    // Empty once Apply ran; holds the references when the job is dropped unrun.
    for (auto& entry : iSeen) {
        entry.second->RemoveRef();
    }
}

void CpiDeviceListUpdater::UpdateRefresh::Apply()
{
    iList.NotifyRefreshed(iSeen);
}

// CpiDeviceListUpdater

CpiDeviceListUpdater::CpiDeviceListUpdater()
    : Thread(kThreadName, kThreadPriority, kThreadStackBytes)
    , iLock("DLUM")
{
    // Started last, once iLock and iJobs exist, since Run uses both.
    Start();
}

CpiDeviceListUpdater::~CpiDeviceListUpdater()
{
    Kill();
    // After this Run no longer touches iJobs, so the loop below needs no lock.
    Join();
    // Oldest first, so that each releases what it holds in the order it was queued.
    while (!iJobs.empty()) {
        UpdateBase* job = iJobs.front();
        iJobs.pop_front();
        delete job;
    }
}

void CpiDeviceListUpdater::Queue(UpdateBase* aJob)
{
    {
        AutoMutex _(iLock);
        iJobs.push_back(aJob);
    }
    // One signal per job, sent after the push, so a wake-up finds its job already queued.
    Signal();
}

bool CpiDeviceListUpdater::IsUpdaterThread() const
{
    return Thread::Current() == static_cast<const Thread*>(this);
}

void CpiDeviceListUpdater::LogException(const Exception& aException)
{
    LOG(Debug::kDevice, Debug::kSeverityError, "CpiDeviceListUpdater::Run exception - %s - from %s:%d\n",
        aException.Message(), aException.File(), (int)aException.Line());
}

void CpiDeviceListUpdater::LogException(const std::exception& aException)
{
    LOG(Debug::kDevice, Debug::kSeverityError, "CpiDeviceListUpdater::Run exception - %s\n", aException.what());
}

void CpiDeviceListUpdater::Run()
{
    for (;;) {
        Wait();
        std::unique_ptr<UpdateBase> job;
        {
            AutoMutex _(iLock);
            if (iJobs.empty()) {
                // A wake-up with nothing queued just goes back to waiting.
                continue;
            }
            // The job is owned here before it leaves the queue, so it is deleted even when Apply
            // throws something that is rethrown.
            job.reset(iJobs.front());
            iJobs.pop_front();
        }
        try {
            job->Apply();
        }
        catch (AssertionFailed&) {
            // Assertion failures and thread kills leave Run and end the loop; they are not treated
            // as a failed callback.
            throw;
        }
        catch (ThreadKill&) {
            throw;
        }
        catch (Exception& e) {
            // A callback's failure drops its own job only; the other lists still hear of theirs.
            LogException(e);
        }
        catch (std::exception& e) {
            LogException(e);
        }
        // Deleting the job releases its device references and its list reference.
        job.reset();
    }
}

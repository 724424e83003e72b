#include <Quintara/Net/ControlPoint/CpiDeviceListUpdater.h>
#include <Quintara/Debug.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/ControlPoint/Tests/CpiDeviceFakes.h>
#include <Quintara/Tests/EnvFixture.h>

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

class JobRecord
{
public:
    void Add(const std::string& aEvent)
    {
        std::lock_guard<std::mutex> lock(iLock);
        iEvents.push_back(aEvent);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(iLock);
        return iEvents;
    }
private:
    std::mutex iLock;
    std::vector<std::string> iEvents;
};

enum class Throw { kNone, kException, kStdException, kUntilKilled };

class RecordingJob : public CpiDeviceListUpdater::UpdateBase
{
public:
    RecordingJob(IDeviceListUpdater& aList, JobRecord& aRecord, const std::string& aName,
                 CpiDeviceListUpdater& aUpdater, Throw aThrow = Throw::kNone)
        : UpdateBase(aList), iRecord(aRecord), iName(aName), iUpdater(aUpdater), iThrow(aThrow) {}
    ~RecordingJob() override { iRecord.Add("delete " + iName); }
    void Apply() override
    {
        const Brx& thread = Thread::CurrentThreadName();
        iRecord.Add("apply " + iName + " on " +
                    std::string(reinterpret_cast<const char*>(thread.Ptr()), thread.Bytes()) +
                    (iUpdater.IsUpdaterThread() ? " (updater)" : ""));
        switch (iThrow) {
        case Throw::kNone:
            break;
        case Throw::kException:
            THROW(NetworkError);
        case Throw::kStdException:
            throw std::runtime_error("callback failed");
        case Throw::kUntilKilled:
            for (uint32_t i = 0; i < 10000; i++) {
                Thread::CheckCurrentForKill();
                Thread::Sleep(1);
            }
            break;
        }
    }
private:
    JobRecord& iRecord;
    std::string iName;
    CpiDeviceListUpdater& iUpdater;
    Throw iThrow;
};

class CpiDeviceListUpdaterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        iEnv = CreateRecordingEnv(iRecorder);
        iUpdater = new CpiDeviceListUpdater();
    }
    void TearDown() override
    {
        delete iUpdater;
        EXPECT_EQ(0, iList.iRefs.load());
        delete iEnv;
        gEnv = nullptr;
        EXPECT_TRUE(iRecorder.FatalReports().empty());
    }
    void Queue(const std::string& aName, Throw aThrow = Throw::kNone)
    {
        iUpdater->Queue(new RecordingJob(iList, iRecord, aName, *iUpdater, aThrow));
    }
protected:
    Recorder iRecorder;
    Env* iEnv = nullptr;
    CpiDeviceListUpdater* iUpdater = nullptr;
    NullListUpdater iList;
    JobRecord iRecord;
};

TEST_F(CpiDeviceListUpdaterTest, RunsJobsOneAtATimeInQueueOrderOnItsThread)
{
    EXPECT_FALSE(iUpdater->IsUpdaterThread());
    std::vector<std::string> expected;
    for (int i = 0; i < 20; i++) {
        const std::string name = std::to_string(i);
        Queue(name);
        expected.push_back("apply " + name + " on DeviceListUpdater (updater)");
        expected.push_back("delete " + name);
    }
    DrainUpdater(*iUpdater);
    EXPECT_EQ(expected, iRecord.Events());
    EXPECT_EQ(0, iList.iRefs.load()); // every job released its list
}

struct ThrowCase
{
    const char* iLabel;
    Throw iThrow;
    const char* iLogged;
};

class CpiDeviceListUpdaterThrowTest : public CpiDeviceListUpdaterTest,
                                      public ::testing::WithParamInterface<ThrowCase>
{
};

TEST_P(CpiDeviceListUpdaterThrowTest, FailingJobIsLoggedDroppedAndLaterJobsRun)
{
    Debug::AddLevel(Debug::kDevice);
    Queue("bad", GetParam().iThrow);
    Queue("next");
    DrainUpdater(*iUpdater);
    Debug::RemoveLevel(Debug::kDevice);
    const std::vector<std::string> expected = {"apply bad on DeviceListUpdater (updater)", "delete bad",
                                               "apply next on DeviceListUpdater (updater)", "delete next"};
    EXPECT_EQ(expected, iRecord.Events());
    EXPECT_NE(std::string::npos, iRecorder.LogText().find(GetParam().iLogged)) << iRecorder.LogText();
    EXPECT_TRUE(iRecorder.Reports().empty());
}

const ThrowCase kThrowCases[] = {
    {"Exception", Throw::kException, "CpiDeviceListUpdater::Run exception - NetworkError - from "},
    {"StdException", Throw::kStdException, "CpiDeviceListUpdater::Run exception - callback failed"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, CpiDeviceListUpdaterThrowTest, ::testing::ValuesIn(kThrowCases),
                         [](const ::testing::TestParamInfo<ThrowCase>& aInfo) { return aInfo.param.iLabel; });

TEST_F(CpiDeviceListUpdaterTest, DestructionDeletesQueuedJobsUnrunOldestFirst)
{
    Queue("running", Throw::kUntilKilled);
    Queue("a");
    Queue("b");
    Queue("c");
    for (uint32_t i = 0; i < 5000 && iRecord.Events().empty(); i++) {
        Thread::Sleep(1);
    }
    delete iUpdater;
    iUpdater = nullptr;
    const std::vector<std::string> expected = {"apply running on DeviceListUpdater (updater)", "delete running",
                                               "delete a", "delete b", "delete c"};
    EXPECT_EQ(expected, iRecord.Events());
    EXPECT_EQ(0, iList.iRefs.load());
}

} // namespace

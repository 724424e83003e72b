#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_FAKEDEVICELIST
#define HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_FAKEDEVICELIST

// Test support: an internal device list without discovery, fed by the test through Add
// and Remove, that tells when it was stopped, refreshed and deleted.

#include <Quintara/Net/ControlPoint/CpiDevice.h>
#include <Quintara/Net/ControlPoint/CpiDeviceList.h>
#include <Quintara/Net/ControlPoint/CpiStack.h>

#include <atomic>
#include <stdint.h>

namespace Quintara {
namespace Test {

struct FakeListProbe
{
    std::atomic<uint32_t> iStarts{0};
    std::atomic<uint32_t> iStops{0};
    std::atomic<uint32_t> iRefreshes{0};
    std::atomic<bool> iDeleted{false};
};

class FakeDeviceList : public Net::CpiDeviceList
{
public:
    FakeDeviceList(Net::CpStack& aStack, Net::FunctorCpiDevice aAdded, Net::FunctorCpiDevice aRemoved,
                   FakeListProbe& aProbe)
        : CpiDeviceList(aStack, aAdded, aRemoved)
        , iProbe(aProbe)
    {
    }
    void Start() override
    {
        iProbe.iStarts++;
        SetActive(true);
    }
    void Refresh() override { iProbe.iRefreshes++; }
protected:
    ~FakeDeviceList() override { iProbe.iDeleted = true; }
    void StopDiscovery() override { iProbe.iStops++; }
private:
    FakeListProbe& iProbe;
};

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_TESTS_FAKEDEVICELIST

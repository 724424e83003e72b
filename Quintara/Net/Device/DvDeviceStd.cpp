#include <Quintara/Net/Device/DvDeviceStd.h>
#include <Quintara/Net/Device/DviDevice.h>
#include <Quintara/Net/Device/DviService.h>
#include <Quintara/Net/Device/DviStack.h>
#include <Quintara/Buffer.h>
#include <Quintara/Env.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>

using namespace Quintara;
using namespace Quintara::Net;

namespace Quintara {
namespace Net {

// Adapts the std flavour of a resource manager to the device's own.
class DvResourceManagerStd : public IResourceManager, public INonCopyable
{
public:
    explicit DvResourceManagerStd(IResourceManagerStd& aResourceManager)
        : iResourceManager(aResourceManager)
    {
    }
    void WriteResource(const Brx& aUriTail, uint32_t aAdapter, const std::vector<char*>& aLanguageList,
                       IResourceWriter& aResourceWriter) override
    {
        const std::string tail(reinterpret_cast<const char*>(aUriTail.Ptr()), aUriTail.Bytes());
        iResourceManager.WriteResource(tail, aAdapter, aLanguageList, aResourceWriter);
    }
private:
    IResourceManagerStd& iResourceManager;
};

} // namespace Net
} // namespace Quintara

// The library's device stack; asserts (rather than dereferencing null) before StartDv.
static Brn UdnOf(const std::string& aUdn)
{
    return Brn(aUdn.data(), static_cast<uint32_t>(aUdn.size()));
}

// DvDeviceStd

DvDeviceStd::DvDeviceStd(const std::string& aUdn)
    : iDevice(nullptr)
    , iUdn(aUdn)
{
    iDevice = new DviDevice(DvStack::Library(), UdnOf(iUdn));
}

DvDeviceStd::DvDeviceStd(DviDevice* aDevice, const std::string& aUdn)
    : iDevice(aDevice)
    , iUdn(aUdn)
{
}

DvDeviceStd::~DvDeviceStd()
{
    DestroyDevice();
}

bool DvDeviceStd::DestroyDevice()
{
    if (iDevice == nullptr) {
        return true;
    }
    try {
        iDevice->Destroy();
    }
    catch (DvSelfInvocationError&) {
        // Logged by the device; destroying it here would wait for this very handler.
        return false;
    }
    iDevice = nullptr;
    return true;
}

bool DvDeviceStd::Enabled() const
{
    return iDevice->Enabled();
}

void DvDeviceStd::SetEnabled()
{
    iDevice->SetEnabled();
}

void DvDeviceStd::SetDisabled(Functor aCompleted)
{
    iDevice->SetDisabled(aCompleted);
}

void DvDeviceStd::GetAttribute(const char* aKey, std::string& aValue) const
{
    const char* value = nullptr;
    iDevice->GetAttribute(aKey, &value);
    if (value != nullptr) {
        aValue.assign(value);
    }
}

void DvDeviceStd::SetAttribute(const char* aKey, const std::string& aValue)
{
    iDevice->SetAttribute(aKey, aValue.c_str());
}

void DvDeviceStd::AddDevice(DvDeviceStd& aDevice)
{
    iDevice->AddDevice(aDevice.iDevice);
}

// DvDeviceStdStandard

DvDeviceStdStandard::DvDeviceStdStandard(const std::string& aUdn)
    : DvDeviceStd(nullptr, aUdn)
    , iResourceManager(nullptr)
{
    iDevice = new DviDeviceStandard(DvStack::Library(), UdnOf(Udn()));
}

DvDeviceStdStandard::DvDeviceStdStandard(const std::string& aUdn, IResourceManagerStd& aResourceManager)
    : DvDeviceStd(nullptr, aUdn)
    , iResourceManager(new DvResourceManagerStd(aResourceManager))
{
    try {
        iDevice = new DviDeviceStandard(DvStack::Library(), UdnOf(Udn()), *iResourceManager);
    }
    catch (...) {
        delete iResourceManager;
        throw;
    }
}

DvDeviceStdStandard::~DvDeviceStdStandard()
{
    // A device left in place still refers to the adapter.
    if (DestroyDevice()) {
        delete iResourceManager;
    }
}

void DvDeviceStdStandard::GetResourceManagerUri(const NetworkAdapter& aAdapter, std::string& aUri)
{
    Brh uri;
    iDevice->GetResourceManagerUri(aAdapter, uri);
    aUri.clear();
    if (uri.Bytes() > 0) {
        aUri.assign(reinterpret_cast<const char*>(uri.Ptr()), uri.Bytes());
    }
}

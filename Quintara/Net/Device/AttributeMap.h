#ifndef HEADER_QUINTARA_NET_DEVICE_ATTRIBUTEMAP
#define HEADER_QUINTARA_NET_DEVICE_ATTRIBUTEMAP

#include <Quintara/Buffer.h>
#include <Quintara/Thread.h>

#include <map>
#include <vector>

namespace Quintara {
namespace Net {

// Key to value texts (both copied, NUL-terminated), guarded by "ATRM". A value handed
// out by Get stays valid until the map is destroyed, even after Set replaces it:
// description writers read attributes while the application sets them.
class AttributeMap : public INonCopyable
{
public:
    AttributeMap();
    ~AttributeMap();
    // The stored value, or null.
    const char* Get(const char* aKey) const;
    void Set(const char* aKey, const char* aValue);
private:
    mutable Mutex iLock; // "ATRM"
    std::map<Brn, const Brhz*, BrxLess> iMap; // keys view texts in iStore
    std::vector<Brhz*> iStore;                // every key and value ever stored
};

} // namespace Net
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_DEVICE_ATTRIBUTEMAP

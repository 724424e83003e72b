#ifndef HEADER_QUINTARA_ERROR
#define HEADER_QUINTARA_ERROR

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {
namespace Net {
class IAsyncOutput;
}

// Why an asynchronous control-point operation failed: the layer, a code of
// that layer and a description.
class KELVO_EXPORT Error
{
public:
    enum ELevel : uint32_t
    {
        eNone = 0,
        eSocket = 1,
        eHttp = 2,
        eUpnp = 3,
        eService = 4,
        eAsync = 5
    };
public:
    Error();
    void Set(ELevel aLevel, uint32_t aCode, const Brx& aDescription);
    void Clear();
    ELevel Level() const { return iLevel; }
    uint32_t Code() const { return iCode; }
    const Brx& Description() const { return iDescription; }
    // Never null: "" when there is no description.
    const char* DescriptionZ() const { return iDescription.CString(); }
    // Writes nothing while the level is None.
    void Output(Net::IAsyncOutput& aOutput) const;
    const char* LevelName() const { return LevelName(iLevel); }
    static const char* LevelName(ELevel aLevel);
private:
    ELevel iLevel;
    uint32_t iCode;
    Brhz iDescription;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_ERROR

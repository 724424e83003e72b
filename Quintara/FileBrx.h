#ifndef HEADER_QUINTARA_FILEBRX
#define HEADER_QUINTARA_FILEBRX

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/File.h>

#include <stdint.h>

namespace Quintara {

// A read-only file over bytes in memory, which must outlive it.
class KELVO_EXPORT FileBrx : public IFile, public INonCopyable
{
public:
    explicit FileBrx(const Brx& aBuffer);
    explicit FileBrx(const char* aBuffer);
    void Read(Bwx& aBuffer, uint32_t aBytes) override;
    void Read(Bwx& aBuffer) override;
    // Always raises FileWriteError.
    void Write(const Brx& aBuffer, uint32_t aBytes) override;
    void Write(const Brx& aBuffer) override;
    void Seek(int32_t aBytes, SeekWhence aWhence) override;
    uint32_t Tell() const override { return iCursor; }
    uint32_t Bytes() const override { return iBuffer.Bytes(); }
    void Flush() override {}
    void Sync() override {}
private:
    Brn iBuffer;
    uint32_t iCursor;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_FILEBRX

#ifndef HEADER_QUINTARA_FILEANSI
#define HEADER_QUINTARA_FILEANSI

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/File.h>

#include <stdint.h>
#include <stdio.h>

namespace Quintara {

// A file on disk through a C library stream.
class KELVO_EXPORT FileAnsi : public IFile, public INonCopyable
{
public:
    // Raises FileOpenError for an unknown mode or a failed open.
    FileAnsi(const char* aFilename, FileMode aMode);
    // Closes the file if Close has not; a failing close raises FileWriteError
    // unless an exception is already unwinding the stack.
    ~FileAnsi() noexcept(false) override;
    // Closes the file; raises FileWriteError when buffered data could not be
    // written. The file counts as closed either way.
    void Close();
    void Read(Bwx& aBuffer, uint32_t aBytes) override;
    void Read(Bwx& aBuffer) override;
    void Write(const Brx& aBuffer, uint32_t aBytes) override;
    void Write(const Brx& aBuffer) override;
    void Seek(int32_t aBytes, SeekWhence aWhence) override;
    uint32_t Tell() const override;
    uint32_t Bytes() const override;
    void Flush() override;
    void Sync() override;
private:
    enum EDirection
    {
        eDirectionNone,
        eDirectionRead,
        eDirectionWrite
    };
    void Turn(EDirection aDirection);
    uint32_t Position() const;
private:
    FILE* iFile;
    mutable EDirection iDirection;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_FILEANSI

#ifndef HEADER_QUINTARA_FILE
#define HEADER_QUINTARA_FILE

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>

#include <stdint.h>

namespace Quintara {

enum FileMode
{
    eFileReadOnly = 0,
    eFileReadWrite = 1,        // an existing file
    eFileWriteOnly = 2,        // created, or truncated
    eFileReadWriteCreate = 3   // created when it does not exist, never truncated
};

enum SeekWhence
{
    eSeekFromStart = 0,
    eSeekFromCurrent = 1,
    eSeekFromEnd = 2
};

// A file on disk or in memory. Failures raise FileOpenError, FileReadError,
// FileWriteError or FileSeekError.
class KELVO_EXPORT IFile
{
public:
    // A path "/X:..." (drive letter) loses its leading '/'. Raises FileOpenError;
    // null only when memory runs out.
    static IFile* Open(const char* aFilename, FileMode aMode);
    // May raise FileWriteError for a failing close (never while unwinding).
    virtual ~IFile() noexcept(false) {}
    virtual void Read(Bwx& aBuffer, uint32_t aBytes) = 0;
    virtual void Read(Bwx& aBuffer) = 0;
    virtual void Write(const Brx& aBuffer, uint32_t aBytes) = 0;
    virtual void Write(const Brx& aBuffer) = 0;
    virtual void Seek(int32_t aBytes, SeekWhence aWhence) = 0;
    virtual uint32_t Tell() const = 0;
    virtual uint32_t Bytes() const = 0;
    virtual void Flush() = 0;
    virtual void Sync() = 0;
};

class KELVO_EXPORT FileSystem
{
public:
    // As IFile::Open, without the path adjustment.
    static IFile* Open(const char* aFilename, FileMode aMode);
    static void MakeDir(const char* aPath);
    static void Unlink(const char* aPath);
};

} // namespace Quintara

#endif // HEADER_QUINTARA_FILE

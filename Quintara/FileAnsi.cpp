#include <Quintara/FileAnsi.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/File.h>
#include <Os/Os.h>

#include <exception>
#include <stdint.h>
#include <stdio.h>

using namespace Quintara;

FileAnsi::FileAnsi(const char* aFilename, FileMode aMode)
    : iFile(nullptr)
    , iDirection(eDirectionNone)
{
    if (aFilename != nullptr) {
        switch (aMode) {
        case eFileReadOnly:
            iFile = fopen(aFilename, "rb");
            break;
        case eFileReadWrite:
            iFile = fopen(aFilename, "r+b");
            break;
        case eFileWriteOnly:
            iFile = fopen(aFilename, "wb");
            break;
        case eFileReadWriteCreate:
            iFile = OsFileOpenReadWriteCreate(aFilename);
            break;
        default:
            break;
        }
    }
    if (iFile == nullptr) {
        THROW(FileOpenError);
    }
}

FileAnsi::~FileAnsi() noexcept(false)
{
    if (iFile == nullptr) {
        return;
    }
    const int result = fclose(iFile);
    iFile = nullptr;
    // A second exception while one unwinds would end the process.
    if (result != 0 && std::uncaught_exceptions() == 0) {
        THROW(FileWriteError);
    }
}

void FileAnsi::Close()
{
    ASSERT(iFile != nullptr);
    const int result = fclose(iFile);
    iFile = nullptr;
    if (result != 0) {
        THROW(FileWriteError);
    }
}

void FileAnsi::Read(Bwx& aBuffer, uint32_t aBytes)
{
    ASSERT(iFile != nullptr);
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= aBuffer.MaxBytes() - aBuffer.Bytes());
    Turn(eDirectionRead);
    uint8_t* dst = const_cast<uint8_t*>(aBuffer.Ptr()) + aBuffer.Bytes();
    const size_t bytes = fread(dst, 1, aBytes, iFile);
    if (bytes == 0) {
        THROW(FileReadError);
    }
    aBuffer.SetBytes(aBuffer.Bytes() + (uint32_t)bytes);
}

void FileAnsi::Read(Bwx& aBuffer)
{
    Read(aBuffer, aBuffer.MaxBytes() - aBuffer.Bytes());
}

void FileAnsi::Write(const Brx& aBuffer, uint32_t aBytes)
{
    ASSERT(iFile != nullptr);
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= aBuffer.Bytes());
    Turn(eDirectionWrite);
    if (fwrite(aBuffer.Ptr(), 1, aBytes, iFile) != aBytes) {
        THROW(FileWriteError);
    }
}

void FileAnsi::Write(const Brx& aBuffer)
{
    if (aBuffer.Bytes() > 0) {
        Write(aBuffer, aBuffer.Bytes());
    }
}

void FileAnsi::Seek(int32_t aBytes, SeekWhence aWhence)
{
    ASSERT(iFile != nullptr);
    if (aWhence != eSeekFromStart && aWhence != eSeekFromCurrent && aWhence != eSeekFromEnd) {
        THROW(FileSeekError);
    }
    // A seek is the repositioning that stdio needs between reads and writes.
    iDirection = eDirectionNone;
    if (OsFileSeek(iFile, aBytes, (int32_t)aWhence) != 0) {
        THROW(FileSeekError);
    }
}

uint32_t FileAnsi::Tell() const
{
    ASSERT(iFile != nullptr);
    return Position();
}

uint32_t FileAnsi::Bytes() const
{
    ASSERT(iFile != nullptr);
    if (iDirection == eDirectionWrite) {
        // The seeks below flush pending output; let a write failure surface as one.
        if (fflush(iFile) != 0) {
            THROW(FileWriteError);
        }
    }
    const int64_t pos = OsFileTell(iFile);
    ASSERT(pos >= 0);
    const int32_t toEnd = OsFileSeek(iFile, 0, eSeekFromEnd);
    ASSERT(toEnd == 0);
    const int64_t end = OsFileTell(iFile);
    const int32_t back = OsFileSeek(iFile, pos, eSeekFromStart);
    ASSERT(back == 0);
    iDirection = eDirectionNone;
    if (end < 0 || end > (int64_t)UINT32_MAX) {
        THROW(FileSeekError);
    }
    return (uint32_t)end;
}

void FileAnsi::Flush()
{
    ASSERT(iFile != nullptr);
    if (fflush(iFile) != 0) {
        THROW(FileWriteError);
    }
}

void FileAnsi::Sync()
{
    ASSERT(iFile != nullptr);
    if (fflush(iFile) != 0) {
        THROW(FileWriteError);
    }
    const int32_t result = OsFileSync(iFile);
    ASSERT(result != -2);
    if (result != 0) {
        THROW(FileWriteError);
    }
}

// C stdio needs a positioning call between a write and a read on one stream, in either order.
void FileAnsi::Turn(EDirection aDirection)
{
    if (iDirection != eDirectionNone && iDirection != aDirection) {
        if (OsFileSeek(iFile, 0, eSeekFromCurrent) != 0) {
            if (iDirection == eDirectionWrite) {
                THROW(FileWriteError); // the seek flushes the pending output
            }
            THROW(FileSeekError);
        }
    }
    iDirection = aDirection;
}

uint32_t FileAnsi::Position() const
{
    const int64_t pos = OsFileTell(iFile);
    if (pos < 0 || pos > (int64_t)UINT32_MAX) {
        THROW(FileSeekError);
    }
    return (uint32_t)pos;
}

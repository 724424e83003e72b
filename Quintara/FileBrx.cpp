#include <Quintara/FileBrx.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/File.h>

#include <stdint.h>
#include <string.h>

using namespace Quintara;

FileBrx::FileBrx(const Brx& aBuffer)
    : iBuffer(aBuffer)
    , iCursor(0)
{
}

FileBrx::FileBrx(const char* aBuffer)
    : iBuffer(aBuffer)
    , iCursor(0)
{
}

void FileBrx::Read(Bwx& aBuffer, uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= aBuffer.MaxBytes() - aBuffer.Bytes());
    const uint32_t left = iBuffer.Bytes() - iCursor;
    if (left == 0) {
        THROW(FileReadError);
    }
    const uint32_t bytes = aBytes < left ? aBytes : left;
    aBuffer.Append(iBuffer.Ptr() + iCursor, bytes);
    iCursor += bytes;
}

void FileBrx::Read(Bwx& aBuffer)
{
    Read(aBuffer, aBuffer.MaxBytes() - aBuffer.Bytes());
}

void FileBrx::Write(const Brx& aBuffer, uint32_t aBytes)
{
    ASSERT(aBytes > 0);
    ASSERT(aBytes <= aBuffer.Bytes());
    THROW(FileWriteError);
}

void FileBrx::Write(const Brx& /*aBuffer*/)
{
    THROW(FileWriteError);
}

void FileBrx::Seek(int32_t aBytes, SeekWhence aWhence)
{
    int64_t base;
    switch (aWhence) {
    case eSeekFromStart:
        base = 0;
        break;
    case eSeekFromCurrent:
        base = iCursor;
        break;
    case eSeekFromEnd:
        base = iBuffer.Bytes();
        break;
    default:
        THROW(FileSeekError);
    }
    const int64_t pos = base + aBytes;
    if (pos < 0 || pos > (int64_t)iBuffer.Bytes()) {
        THROW(FileSeekError);
    }
    iCursor = (uint32_t)pos;
}

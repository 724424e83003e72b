#include <Quintara/FileStream.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/File.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>

#include <new>
#include <stdint.h>

using namespace Quintara;

FileStream::FileStream()
    : iFile(nullptr)
    , iLock("FSTR")
    , iInterrupted(false)
    , iFileSize(0)
    , iFilePos(0)
{
}

FileStream::FileStream(const char* aFilename, FileMode aMode)
    : iFile(nullptr)
    , iLock("FSTR")
    , iInterrupted(false)
    , iFileSize(0)
    , iFilePos(0)
{
    OpenFile(aFilename, aMode);
}

FileStream::~FileStream()
{
    if (iFile != nullptr) {
        try {
            delete iFile;
        }
        catch (FileWriteError&) {
            // Nobody left to tell; CloseFile reports this.
        }
        iFile = nullptr;
    }
}

void FileStream::OpenFile(const char* aFilename, FileMode aMode)
{
    ASSERT(iFile == nullptr);
    IFile* file = IFile::Open(aFilename, aMode);
    if (file == nullptr) {
        throw std::bad_alloc();
    }
    SetFile(file);
}

void FileStream::SetFile(IFile* aFile)
{
    ASSERT(aFile != nullptr);
    ASSERT(iFile == nullptr);
    iFile = aFile;
    Record();
}

void FileStream::CloseFile()
{
    ASSERT(iFile != nullptr);
    AutoMutex _(iLock);
    IFile* file = iFile;
    iFile = nullptr;
    iFileSize = 0;
    iFilePos = 0;
    delete file;
}

void FileStream::Seek(int32_t aBytes, SeekWhence aWhence)
{
    ASSERT(iFile != nullptr);
    iFile->Seek(aBytes, aWhence);
    iFilePos = iFile->Tell(); // the offset alone is the position only from the start
}

uint32_t FileStream::Tell() const
{
    ASSERT(iFile != nullptr);
    return iFile->Tell();
}

uint32_t FileStream::Bytes() const
{
    ASSERT(iFile != nullptr);
    return iFile->Bytes();
}

void FileStream::Interrupt(bool aInterrupt)
{
    ASSERT(iFile != nullptr);
    AutoMutex _(iLock);
    iInterrupted = aInterrupt;
}

void FileStream::Write(const Brx& aBuffer)
{
    ASSERT(iFile != nullptr);
    if (aBuffer.Bytes() == 0) {
        return;
    }
    try {
        iFile->Write(aBuffer);
    }
    catch (FileWriteError&) {
        THROW(WriterError);
    }
    catch (FileSeekError&) {
        // The repositioning between a read and a write failed.
        THROW(WriterError);
    }
    iFilePos += aBuffer.Bytes();
    if (iFilePos > iFileSize) {
        iFileSize = iFilePos;
    }
}

void FileStream::Write(uint8_t aValue)
{
    const Brn value(&aValue, 1);
    Write(value);
}

void FileStream::WriteFlush()
{
    ASSERT(iFile != nullptr);
    try {
        iFile->Flush();
        iFile->Sync();
    }
    catch (FileWriteError&) {
        THROW(WriterError);
    }
}

void FileStream::Read(Bwx& aBuffer)
{
    ASSERT(iFile != nullptr);
    AutoMutex _(iLock);
    if (iInterrupted) {
        THROW(ReaderError);
    }
    if (iFilePos >= iFileSize) {
        THROW(ReaderError);
    }
    if (aBuffer.Bytes() == aBuffer.MaxBytes()) {
        THROW(ReaderError);
    }
    const uint32_t before = aBuffer.Bytes();
    try {
        iFile->Read(aBuffer);
    }
    catch (FileReadError&) {
        THROW(ReaderError);
    }
    catch (FileSeekError&) {
        // The repositioning between a write and a read failed...
        THROW(ReaderError);
    }
    catch (FileWriteError&) {
        // ...or the pending output it flushes could not be written.
        THROW(ReaderError);
    }
    iFilePos += aBuffer.Bytes() - before;
}

void FileStream::ReadFlush()
{
}

void FileStream::ReadInterrupt()
{
    Interrupt(true);
}

void FileStream::Record()
{
    iFileSize = iFile->Bytes();
    iFilePos = iFile->Tell();
}

#ifndef HEADER_QUINTARA_FILESTREAM
#define HEADER_QUINTARA_FILESTREAM

#include <Quintara/Export.h>
#include <Quintara/Buffer.h>
#include <Quintara/File.h>
#include <Quintara/Stream.h>
#include <Quintara/Thread.h>

#include <stdint.h>

namespace Quintara {

// A file as a stream source and sink. Write errors raise WriterError, read
// errors ReaderError; ReadInterrupt may come from another thread.
class KELVO_EXPORT FileStream : public IWriter, public IReaderSource, public INonCopyable
{
public:
    FileStream();
    FileStream(const char* aFilename, FileMode aMode);
    // Closes a file still open; call CloseFile to learn whether the close failed.
    ~FileStream() override;
    void OpenFile(const char* aFilename, FileMode aMode);
    // Takes ownership of aFile.
    void SetFile(IFile* aFile);
    // Raises FileWriteError when the close fails; the file is gone either way.
    void CloseFile();
    void Seek(int32_t aBytes, SeekWhence aWhence = eSeekFromStart);
    uint32_t Tell() const;
    uint32_t Bytes() const;
    void Interrupt(bool aInterrupt);
    // IWriter
    void Write(const Brx& aBuffer) override;
    void Write(uint8_t aValue) override;
    void WriteFlush() override;
    // IReaderSource
    void Read(Bwx& aBuffer) override;
    void ReadFlush() override;
    void ReadInterrupt() override;
private:
    void Record();
private:
    IFile* iFile;
    Mutex iLock;
    bool iInterrupted;
    uint32_t iFileSize;
    uint32_t iFilePos;
};

} // namespace Quintara

#endif // HEADER_QUINTARA_FILESTREAM

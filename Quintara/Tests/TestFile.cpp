/*
 * Checks the file classes at three levels: FileBrx, which reads from memory, FileAnsi with the
 * functions that open real files, and FileStream, which gives a file the face of a stream and its
 * errors the stream's types. The fixture gives a test its own directory and makes failed
 * assertions raise, so misuse can be checked like other errors. Written files are read back with
 * std::ifstream after the library has closed them, when buffered output has been handed on.
 * Failing output is provoked with /dev/full, and tests that need it are skipped where it does not
 * exist.
 */
#include <Quintara/File.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/FileAnsi.h>
#include <Quintara/FileBrx.h>
#include <Quintara/FileStream.h>
#include <Quintara/Stream.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <stdint.h>
#include <string>

using namespace Quintara;
namespace fs = std::filesystem;

namespace {

std::string Str(const Brx& aBuffer)
{
    // Returns early so that nothing depends on the pointer of an empty buffer.
    if (aBuffer.Bytes() == 0) {
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(aBuffer.Ptr()), aBuffer.Bytes());
}

class FileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAssertThrows(true);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Test name, random seed and object address together keep tests apart, also when several
        // processes run at once.
        iDir = fs::temp_directory_path() /
               (std::string("kelvo-file-") + info->test_suite_name() + "-" + info->name() + "-" +
                std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                std::to_string(reinterpret_cast<uintptr_t>(this)));
        // Clears what an earlier run under the same name may have left.
        fs::remove_all(iDir);
        fs::create_directories(iDir);
    }
    void TearDown() override
    {
        SetAssertThrows(false);
        std::error_code ignore;
        // The form with an error code does not throw, so a failed removal cannot fail the test.
        fs::remove_all(iDir, ignore);
    }
    std::string PathOf(const char* aName) const { return (iDir / aName).string(); }
    // The stream closes when the function returns, so the content is complete by the time the
    // caller has the path.
    std::string MakeFile(const char* aName, const std::string& aContent) const
    {
        const std::string path = PathOf(aName);
        std::ofstream out(path, std::ios::binary);
        out << aContent;
        return path;
    }
    static std::string Content(const std::string& aPath)
    {
        std::ifstream in(aPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Reads from the current position until FileReadError marks the end: "abcdef" comes as "abcd",
    // then "ef", then the error.
    static std::string ReadAll(IFile& aFile)
    {
        std::string all;
        for (;;) {
            // New in each round, since Read adds behind what the buffer already holds.
            Bws<4> buf;
            try {
                aFile.Read(buf);
            }
            catch (FileReadError&) {
                return all;
            }
            all += Str(buf);
        }
    }
protected:
    fs::path iDir;
};

// Writes to this Linux device fail as if the disk were full.
bool HaveDevFull()
{
    std::error_code ec;
    return fs::exists("/dev/full", ec);
}

} // namespace

// FileBrx

TEST_F(FileTest, BrxReadsAndSeeks)
{
    FileBrx file("abc");
    EXPECT_EQ(3u, file.Bytes());
    Bws<10> buf;
    // Asks for more than there is: the 3 bytes present are delivered without an error, and the
    // next read, which finds nothing, raises.
    file.Read(buf, 5);
    EXPECT_EQ("abc", Str(buf));
    EXPECT_EQ(3u, file.Tell());
    EXPECT_THROW(file.Read(buf, 1), FileReadError);

    file.Seek(-1, eSeekFromEnd);
    // Without this the new byte would be added after "abc".
    buf.SetBytes(0);
    file.Read(buf);
    EXPECT_EQ("c", Str(buf));

    // Valid positions run from 0 to 3, the end included: 4 and -1 are refused, while seeking to
    // the end itself succeeds further down.
    EXPECT_THROW(file.Seek(4, eSeekFromStart), FileSeekError);
    EXPECT_THROW(file.Seek(-1, eSeekFromStart), FileSeekError);
    EXPECT_THROW(file.Seek(1, eSeekFromEnd), FileSeekError);
    EXPECT_THROW(file.Seek(0, (SeekWhence)3), FileSeekError);
    file.Seek(1, eSeekFromStart);
    file.Seek(1, eSeekFromCurrent);
    EXPECT_EQ(2u, file.Tell());
    file.Seek(0, eSeekFromEnd);
    EXPECT_EQ(3u, file.Tell());

    file.Seek(0, eSeekFromStart);
    Bws<2> small;
    // Without a count the room in the buffer is the limit, here 2 of the 3 bytes.
    file.Read(small);
    EXPECT_EQ("ab", Str(small));
    file.Flush();
    file.Sync();
}

TEST_F(FileTest, BrxIsReadOnly)
{
    const Brn data("xyz");
    FileBrx file(data);
    EXPECT_THROW(file.Write(Brn("a")), FileWriteError);
    EXPECT_THROW(file.Write(Brn("ab"), 1), FileWriteError);
    // The count must lie between 1 and the size of the buffer. Counts outside that range are an
    // assertion and not a write error, even on a file that refuses writes.
    EXPECT_THROW(file.Write(Brn("ab"), 0), AssertionFailed);
    EXPECT_THROW(file.Write(Brn("ab"), 3), AssertionFailed);
    // One of its two bytes is taken, so only a count of 1 would be valid for a read.
    Bws<2> buf("a");
    EXPECT_THROW(file.Read(buf, 0), AssertionFailed);
    EXPECT_THROW(file.Read(buf, 2), AssertionFailed);
}

// FileAnsi

TEST_F(FileTest, OpenModes)
{
    const std::string missing = PathOf("missing");
    EXPECT_THROW(FileAnsi(missing.c_str(), eFileReadOnly), FileOpenError);
    EXPECT_THROW(FileAnsi(missing.c_str(), eFileReadWrite), FileOpenError);
    // A value outside the modes must fail like a file that cannot be opened.
    EXPECT_THROW(FileAnsi(missing.c_str(), (FileMode)4), FileOpenError);
    EXPECT_THROW(FileAnsi(nullptr, eFileReadOnly), FileOpenError);
    EXPECT_THROW(IFile::Open(missing.c_str(), eFileReadOnly), FileOpenError);
    // None of the failed attempts may have created the file.
    EXPECT_FALSE(fs::exists(missing));

    const std::string path = PathOf("f");
    {
        FileAnsi file(path.c_str(), eFileWriteOnly);
        file.Write(Brn("hello"));
        EXPECT_EQ(5u, file.Tell());
        EXPECT_EQ(5u, file.Bytes());
    }
    EXPECT_EQ("hello", Content(path));
    {
        FileAnsi file(path.c_str(), eFileReadOnly);
        EXPECT_EQ("hello", ReadAll(file));
        EXPECT_THROW(file.Write(Brn("x")), FileWriteError);
    }
    {
        FileAnsi file(path.c_str(), eFileReadWrite);
        // This mode keeps the content: just the first byte of "hello" changes.
        file.Write(Brn("J"));
    }
    EXPECT_EQ("Jello", Content(path));
    {
        // Opening for writing empties the file, even when nothing is written.
        FileAnsi file(path.c_str(), eFileWriteOnly);
    }
    EXPECT_EQ("", Content(path));
}

TEST_F(FileTest, RegressionReadWriteCreateNeverTruncates)
{
    const std::string path = PathOf("created");
    {
        std::unique_ptr<IFile> file(IFile::Open(path.c_str(), eFileReadWriteCreate));
        ASSERT_NE(nullptr, file.get());
        EXPECT_EQ(0u, file->Bytes());
        file->Write(Brn("abcdef"));
    }
    EXPECT_EQ("abcdef", Content(path));
    {
        // The second open takes the branch for a file that exists, and must find the 6 bytes of
        // the first.
        std::unique_ptr<IFile> file(IFile::Open(path.c_str(), eFileReadWriteCreate));
        EXPECT_EQ(6u, file->Bytes());
        EXPECT_EQ("abcdef", ReadAll(*file));
    }
    EXPECT_EQ("abcdef", Content(path));
}

TEST_F(FileTest, RegressionDirectionChangesNeedNoSeek)
{
    const std::string path = MakeFile("rw", "abcdef");
    // The C standard asks for a positioning call between reading and writing on one stream; the
    // caller makes none here. The read stops at 2, "XY" replaces "cd" and moves to 4, and the next
    // read gives "ef". After the seek "12" replaces "ab", and the read from 2 gives "XY".
    FileAnsi file(path.c_str(), eFileReadWrite);
    Bws<2> buf;
    file.Read(buf, 2);
    EXPECT_EQ("ab", Str(buf));
    file.Write(Brn("XY"));
    buf.SetBytes(0);
    file.Read(buf, 2);
    EXPECT_EQ("ef", Str(buf));
    file.Seek(0, eSeekFromStart);
    file.Write(Brn("12"));
    buf.SetBytes(0);
    file.Read(buf, 2);
    EXPECT_EQ("XY", Str(buf));
    EXPECT_EQ(6u, file.Bytes());
    EXPECT_EQ(4u, file.Tell());
    file.Close();
    EXPECT_EQ("12XYef", Content(path));
}

TEST_F(FileTest, AnsiSeekAndTell)
{
    const std::string path = MakeFile("s", "abcdef");
    FileAnsi file(path.c_str(), eFileReadOnly);
    file.Seek(-2, eSeekFromEnd);
    EXPECT_EQ(4u, file.Tell());
    file.Seek(1, eSeekFromCurrent);
    EXPECT_EQ(5u, file.Tell());
    EXPECT_EQ(6u, file.Bytes());
    EXPECT_EQ(5u, file.Tell()); // Bytes leaves the position where it was
    EXPECT_THROW(file.Seek(0, (SeekWhence)3), FileSeekError);
    EXPECT_THROW(file.Seek(-10, eSeekFromStart), FileSeekError);
    Bws<8> buf;
    // The refused seeks left the position at 5, so one byte is read.
    file.Read(buf);
    EXPECT_EQ("f", Str(buf));
    EXPECT_THROW(file.Read(buf), FileReadError);
}

TEST_F(FileTest, PositionsBeyond32BitsRaise)
{
    const std::string path = PathOf("sparse");
    FileAnsi file(path.c_str(), eFileReadWriteCreate);
    // A seek takes a signed 32-bit offset, so 2^32 needs three steps: twice 2147483647, then 2.
    // Tell returns 32 bits, whose largest value is 4294967295, and must raise instead of wrapping
    // to 0.
    file.Seek(INT32_MAX, eSeekFromStart);
    file.Seek(INT32_MAX, eSeekFromCurrent);
    file.Seek(2, eSeekFromCurrent); // 2^32
    EXPECT_THROW(file.Tell(), FileSeekError);
    try {
        // Seeking past the end does not lengthen a file, the write does; the size is then 2^32 +
        // 1, which no longer fits either.
        file.Write(Brn("x")); // a sparse file of 4 GiB and one byte
    }
    catch (FileWriteError&) {
        GTEST_SKIP() << "file system without files of 4 GiB";
    }
    EXPECT_THROW(file.Bytes(), FileSeekError);
}

TEST_F(FileTest, AnsiAssertions)
{
    const std::string path = MakeFile("a", "abc");
    FileAnsi file(path.c_str(), eFileReadWrite);
    Bws<2> buf("a");
    EXPECT_THROW(file.Read(buf, 0), AssertionFailed);
    EXPECT_THROW(file.Read(buf, 2), AssertionFailed);
    EXPECT_THROW(file.Write(Brn("ab"), 0), AssertionFailed);
    EXPECT_THROW(file.Write(Brn("ab"), 3), AssertionFailed);
    // The form without a count accepts an empty buffer, while an explicit count of 0 is an
    // assertion.
    file.Write(Brx::Empty()); // writing nothing succeeds
    file.Flush();
    file.Sync();
    file.Close();
    // After Close there is no file to work on, and a second Close counts as misuse too.
    EXPECT_THROW(file.Flush(), AssertionFailed);
    EXPECT_THROW(file.Sync(), AssertionFailed);
    EXPECT_THROW(file.Close(), AssertionFailed);
}

TEST_F(FileTest, RegressionFailingCloseRaisesInsteadOfEndingTheProcess)
{
    if (!HaveDevFull()) {
        GTEST_SKIP() << "no /dev/full";
    }
    {
        FileAnsi file("/dev/full", eFileWriteOnly);
        // Succeeds because the bytes just go to a buffer; the device refuses them when Close,
        // Flush or Sync passes them on.
        file.Write(Brn("buffered"));
        EXPECT_THROW(file.Close(), FileWriteError);
    }
    {
        FileAnsi file("/dev/full", eFileWriteOnly);
        file.Write(Brn("buffered"));
        EXPECT_THROW(file.Flush(), FileWriteError);
    }
    {
        FileAnsi file("/dev/full", eFileWriteOnly);
        file.Write(Brn("buffered"));
        EXPECT_THROW(file.Sync(), FileWriteError);
    }
    IFile* file = IFile::Open("/dev/full", eFileWriteOnly);
    file->Write(Brn("buffered"));
    // The destructor closes the file, and here it must let the failure out.
    EXPECT_THROW(delete file, FileWriteError);

    // While another exception unwinds, the close failure is dropped.
    try {
        FileAnsi unwinding("/dev/full", eFileWriteOnly);
        unwinding.Write(Brn("buffered"));
        // If the destructor let a second exception out during this unwinding, std::terminate would
        // end the process.
        throw std::runtime_error("first");
    }
    catch (std::runtime_error& e) {
        EXPECT_STREQ("first", e.what());
    }
}

TEST_F(FileTest, DriveLetterPathRule)
{
    const fs::path cwd = fs::current_path();
    // "C:/x.bin" is a relative path here, so the test's directory has to be the current one.
    fs::current_path(iDir);
    fs::create_directory("C:");
    MakeFile("C:/x.bin", "drive");
    try {
        // IFile::Open drops the slash before a drive letter and finds the file. FileSystem::Open
        // takes the path as it is and looks below the root, where it must fail.
        std::unique_ptr<IFile> file(IFile::Open("/C:/x.bin", eFileReadOnly));
        EXPECT_EQ("drive", ReadAll(*file));
        EXPECT_THROW(FileSystem::Open("/C:/x.bin", eFileReadOnly), FileOpenError);
        std::unique_ptr<IFile> direct(FileSystem::Open("C:/x.bin", eFileReadOnly));
        EXPECT_EQ("drive", ReadAll(*direct));
    }
    catch (...) {
        // Restored before the exception goes on; otherwise teardown would remove the directory the
        // process stands in.
        fs::current_path(cwd);
        throw;
    }
    fs::current_path(cwd);
    // An ordinary absolute path must keep its slash.
    const std::string absolute = MakeFile("abs", "unchanged");
    std::unique_ptr<IFile> file(IFile::Open(absolute.c_str(), eFileReadOnly));
    EXPECT_EQ("unchanged", ReadAll(*file));
}

TEST_F(FileTest, MakeDirAndUnlink)
{
    const std::string dir = PathOf("d");
    FileSystem::MakeDir(dir.c_str());
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_THROW(FileSystem::MakeDir(dir.c_str()), MakeDirFailed);
    // Creates one level only, so a missing parent is an error.
    EXPECT_THROW(FileSystem::MakeDir(PathOf("no/such/parent").c_str()), MakeDirFailed);
    EXPECT_THROW(FileSystem::Unlink(dir.c_str()), UnlinkFailed);

    const std::string file = MakeFile("f", "x");
    FileSystem::Unlink(file.c_str());
    EXPECT_FALSE(fs::exists(file));
    try {
        FileSystem::Unlink(file.c_str());
        ADD_FAILURE();
    }
    catch (UnlinkFailed& e) {
        EXPECT_STREQ("Quintara/File", e.File());
    }
}

// FileStream

TEST_F(FileTest, StreamReadsWholeFileThenRaises)
{
    const std::string path = MakeFile("ten", "0123456789");
    FileStream stream(path.c_str(), eFileReadOnly);
    EXPECT_EQ(10u, stream.Bytes());
    std::string all;
    // A read may deliver less than the buffer holds. At one byte or more a time ten reads are
    // enough, and the bound stops the loop if nothing arrives.
    for (int i = 0; i < 10 && all.size() < 10; i++) {
        Bws<4> buf;
        stream.Read(buf);
        all += Str(buf);
    }
    EXPECT_EQ("0123456789", all);
    Bws<4> buf;
    EXPECT_THROW(stream.Read(buf), ReaderError);
    stream.ReadFlush();
}

TEST_F(FileTest, StreamInterruptAndFullBuffer)
{
    const std::string path = MakeFile("i", "abc");
    FileStream stream(path.c_str(), eFileReadOnly);
    Bws<2> buf;
    stream.ReadInterrupt();
    EXPECT_THROW(stream.Read(buf), ReaderError);
    // The interrupt lasts until it is cancelled. The failed read took nothing, so the next one
    // starts at "a".
    stream.Interrupt(false);
    stream.Read(buf);
    EXPECT_EQ("ab", Str(buf));
    // The buffer is full, so there is no room to read into; the position must stay at 2.
    EXPECT_THROW(stream.Read(buf), ReaderError);
    EXPECT_EQ(2u, stream.Tell());
}

TEST_F(FileTest, RegressionStreamWriteTracksPositionAndSize)
{
    const std::string path = MakeFile("w", "abcdef");
    FileStream stream(path.c_str(), eFileReadWrite);
    // From 2, "XY" gives "abXYef" and the position 4, so the read returns "ef" and the next one
    // finds the end.
    stream.Seek(2);
    stream.Write(Brn("XY"));
    Bws<8> buf;
    stream.Read(buf);
    EXPECT_EQ("ef", Str(buf));
    buf.SetBytes(0);
    EXPECT_THROW(stream.Read(buf), ReaderError);

    stream.Seek(-1, eSeekFromEnd);
    EXPECT_EQ(5u, stream.Tell());
    // Replaces the "f" at 5; the "+" then lands at 6 and makes the file 7 bytes long. The read
    // from 6 works only if the stream has noticed that growth.
    stream.Write('!');
    stream.Write(Brn("+"));
    stream.Write(Brx::Empty());
    stream.Seek(6);
    stream.Read(buf);
    EXPECT_EQ("+", Str(buf));
    stream.WriteFlush();
    stream.CloseFile();
    EXPECT_EQ("abXYe!+", Content(path));
}

TEST_F(FileTest, StreamOverFileBrx)
{
    FileStream stream;
    stream.SetFile(new FileBrx("data"));
    Bws<16> buf;
    stream.Read(buf);
    EXPECT_EQ("data", Str(buf));
    // The FileWriteError of the read-only file must arrive as the stream's own error type.
    EXPECT_THROW(stream.Write(Brn("x")), WriterError);
    stream.CloseFile();
}

TEST_F(FileTest, StreamWriteErrorsAreWriterErrors)
{
    if (!HaveDevFull()) {
        GTEST_SKIP() << "no /dev/full";
    }
    FileStream stream("/dev/full", eFileWriteOnly);
    stream.Write(Brn("buffered"));
    EXPECT_THROW(stream.WriteFlush(), WriterError);
    stream.Write(Brn("again"));
    // CloseFile passes the file's error on as it is, unlike WriteFlush, which turns it into
    // WriterError.
    EXPECT_THROW(stream.CloseFile(), FileWriteError);
    EXPECT_THROW(stream.CloseFile(), AssertionFailed); // the file is gone all the same

    FileStream dropped("/dev/full", eFileWriteOnly);
    dropped.Write(Brn("buffered")); // the destructor swallows the close failure
}

TEST_F(FileTest, RegressionStreamRaisesOnlyStreamErrorsForAnyFileFailure)
{
    // A file whose reads and writes fail as FileAnsi's do when the seek that
    // turns the direction fails, or the output that seek flushes cannot be written.
    class FailingFile : public IFile
    {
    public:
        explicit FailingFile(int aFailure) : iFailure(aFailure) {}
        void Read(Bwx&, uint32_t) override { Fail(); }
        void Read(Bwx&) override { Fail(); }
        void Write(const Brx&, uint32_t) override { Fail(); }
        void Write(const Brx&) override { Fail(); }
        void Seek(int32_t, SeekWhence) override {}
        uint32_t Tell() const override { return 0; }
        // With the position at 0 this promises data still to come, so a read goes on to the file
        // instead of ending early as if at the end.
        uint32_t Bytes() const override { return 10; }
        void Flush() override {}
        void Sync() override {}
    private:
        void Fail()
        {
            // THROW leaves the function, so no case falls through to the next.
            switch (iFailure) {
            case 0: THROW(FileReadError);
            case 1: THROW(FileWriteError);
            default: THROW(FileSeekError);
            }
        }
        int iFailure;
    };
    for (int failure = 0; failure < 3; failure++) {
        FileStream stream;
        stream.SetFile(new FailingFile(failure));
        Bws<4> buf;
        EXPECT_THROW(stream.Read(buf), ReaderError) << failure;
        // Case 0 raises a read error, which is not expected of a write.
        if (failure != 0) {
            EXPECT_THROW(stream.Write(Brn("x")), WriterError) << failure;
            EXPECT_THROW(stream.Write((uint8_t)'x'), WriterError) << failure;
        }
        stream.CloseFile();
    }
}

TEST_F(FileTest, StreamAssertions)
{
    FileStream stream;
    Bws<4> buf;
    // No file is attached yet, so each call that needs one is an assertion.
    EXPECT_THROW(stream.Read(buf), AssertionFailed);
    EXPECT_THROW(stream.Write(Brn("x")), AssertionFailed);
    EXPECT_THROW(stream.Seek(0), AssertionFailed);
    EXPECT_THROW(stream.Tell(), AssertionFailed);
    EXPECT_THROW(stream.Bytes(), AssertionFailed);
    EXPECT_THROW(stream.Interrupt(true), AssertionFailed);
    EXPECT_THROW(stream.CloseFile(), AssertionFailed);
    const std::string path = MakeFile("x", "x");
    stream.OpenFile(path.c_str(), eFileReadOnly);
    // One file at a time: the open one has to be closed before another is opened.
    EXPECT_THROW(stream.OpenFile(path.c_str(), eFileReadOnly), AssertionFailed);
    // A failure to open keeps the file's error type and is not turned into a stream error.
    EXPECT_THROW(FileStream(PathOf("missing").c_str(), eFileReadOnly), FileOpenError);
}

#include <Quintara/File.h>
#include <Quintara/Ascii.h>
#include <Quintara/Exception.h>
#include <Quintara/FileAnsi.h>
#include <Os/Os.h>

#include <new>

using namespace Quintara;

IFile* IFile::Open(const char* aFilename, FileMode aMode)
{
    // "/C:/dir/x" names a drive path as a URI path would; kept as a pure text rule.
    if (aFilename != nullptr && aFilename[0] == '/' && Ascii::IsAlphabetic((uint8_t)aFilename[1]) &&
        aFilename[2] == ':') {
        aFilename++;
    }
    return FileSystem::Open(aFilename, aMode);
}

IFile* FileSystem::Open(const char* aFilename, FileMode aMode)
{
    return new (std::nothrow) FileAnsi(aFilename, aMode);
}

void FileSystem::MakeDir(const char* aPath)
{
    if (aPath == nullptr || OsFileMakeDir(aPath) != 0) {
        THROW(MakeDirFailed);
    }
}

void FileSystem::Unlink(const char* aPath)
{
    if (aPath == nullptr || OsFileUnlink(aPath) != 0) {
        THROW(UnlinkFailed);
    }
}

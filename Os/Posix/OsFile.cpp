/*
 * Wraps stdio and POSIX file calls, turning their results into a FILE pointer, a position or small
 * negative codes.
 */
#include <Os/Os.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

// Upper limits from which the umask takes bits away: 0666 with umask 022 gives 0644.
static const mode_t kFileCreateMode = 0666;
static const mode_t kDirCreateMode = 0777;

FILE* OsFileOpenReadWriteCreate(const char* path)
{
    // One open: "r+b" then "w+b" would truncate a file that another process creates in between.
    int fd;
    do {
        fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, kFileCreateMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return NULL;
    }
    // On success the stream owns the descriptor and fclose closes it; on failure it still has to
    // be closed here.
    FILE* file = fdopen(fd, "r+b");
    if (file == NULL) {
        (void)close(fd);
    }
    return file;
}

// Returns -2 when the stream has no descriptor and -1 when fsync fails. fsync covers data already
// flushed from the stream's own buffer.
int32_t OsFileSync(FILE* file)
{
    const int fd = fileno(file);
    if (fd < 0) {
        return -2;
    }
    return fsync(fd) == 0 ? 0 : -1;
}

int32_t OsFileSeek(FILE* file, int64_t offset, int32_t origin)
{
    int whence;
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return -1;
    }
    return fseeko(file, (off_t)offset, whence) == 0 ? 0 : -1;
}

int64_t OsFileTell(FILE* file)
{
    const off_t pos = ftello(file);
    return pos < 0 ? -1 : (int64_t)pos;
}

// An existing directory also gives -1, and missing parents are not created.
int32_t OsFileMakeDir(const char* path)
{
    return mkdir(path, kDirCreateMode) == 0 ? 0 : -1;
}

int32_t OsFileUnlink(const char* path)
{
    return unlink(path) == 0 ? 0 : -1;
}

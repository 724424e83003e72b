#include <Os/Os.h>
#include <Os/Posix/OsPrivate.h>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// gcc's libbacktrace reads the DWARF and the full symbol table, so hidden functions of the
// library get names too; dladdr sees only exported symbols and is the fallback without it.
#if defined(__has_include)
# if __has_include(<backtrace.h>) && !defined(KELVO_NO_LIBBACKTRACE)
#  define KELVO_USE_LIBBACKTRACE 1
#  include <backtrace.h>
# endif
#endif

static const uint32_t kMaxFrames = 32;
static const uint32_t kSlackFrames = 4; // room for the capture's own frames
static const size_t kNameBytes = 256; // 255 characters and the NUL

struct OsStackTrace
{
    void* iFrames[kMaxFrames];
    uint32_t iCount;
    char* iName; // allocated on the first look-up
    OsContext* iCtx;
};

#ifdef KELVO_USE_LIBBACKTRACE
// A libbacktrace state cannot be freed, so there is one per process.
static pthread_once_t gBacktraceOnce = PTHREAD_ONCE_INIT;
static backtrace_state* gBacktraceState = NULL;

static void BacktraceErrorIgnored(void* data, const char* msg, int errnum)
{
}

static void CreateBacktraceState()
{
    gBacktraceState = backtrace_create_state(NULL, 1, BacktraceErrorIgnored, NULL);
}

struct FrameInfo
{
    char* iFunction;   // owned copy
    char* iFile;       // owned copy
    int iLine;
    char* iSymbol;     // owned copy
    uintptr_t iOffset; // from the symbol's start
};

static int PcInfo(void* data, uintptr_t pc, const char* filename, int lineno, const char* function)
{
    FrameInfo* info = (FrameInfo*)data;
    if (function == NULL && filename == NULL) {
        return 0;
    }
    // Inlined calls come innermost first: keep the first, the code that was running.
    if (function != NULL) {
        info->iFunction = strdup(function);
    }
    if (filename != NULL) {
        info->iFile = strdup(filename);
    }
    info->iLine = lineno;
    return 1;
}

static void SymInfo(void* data, uintptr_t pc, const char* symname, uintptr_t symval, uintptr_t symsize)
{
    FrameInfo* info = (FrameInfo*)data;
    if (symname != NULL) {
        info->iSymbol = strdup(symname);
        info->iOffset = pc - symval;
    }
}
#endif // KELVO_USE_LIBBACKTRACE

static char* Demangled(const char* name)
{
    if (name == NULL || strncmp(name, "_Z", 2) != 0) {
        return NULL;
    }
    int status = 0;
    char* out = abi::__cxa_demangle(name, NULL, NULL, &status);
    if (status != 0) {
        free(out);
        return NULL;
    }
    return out;
}

static const char* BaseName(const char* path)
{
    const char* slash = strrchr(path, '/');
    return (slash != NULL ? slash + 1 : path);
}

static void NameFrame(void* frame, char* out, size_t outBytes)
{
    uintptr_t pc = (uintptr_t)frame;
    // A return address points past the call; step back into it for the line.
    uintptr_t lookup = (pc > 0 ? pc - 1 : pc);
#ifdef KELVO_USE_LIBBACKTRACE
    (void)pthread_once(&gBacktraceOnce, CreateBacktraceState);
    if (gBacktraceState != NULL) {
        FrameInfo info;
        memset(&info, 0, sizeof(info));
        // The symbol table has the qualified (mangled) name; DWARF has the file and line, and
        // only the plain name of the function.
        (void)backtrace_syminfo(gBacktraceState, lookup, SymInfo, BacktraceErrorIgnored, &info);
        (void)backtrace_pcinfo(gBacktraceState, lookup, PcInfo, BacktraceErrorIgnored, &info);
        char* d = Demangled(info.iSymbol != NULL ? info.iSymbol : info.iFunction);
        const char* fn = (d != NULL ? d : (info.iSymbol != NULL ? info.iSymbol : info.iFunction));
        bool named = (fn != NULL);
        if (named) {
            if (info.iFile != NULL && info.iLine > 0) {
                (void)snprintf(out, outBytes, "%s (%s:%d)", fn, BaseName(info.iFile), info.iLine);
            }
            else if (info.iSymbol != NULL && fn != info.iFunction) {
                (void)snprintf(out, outBytes, "%s+0x%lx", fn, (unsigned long)(info.iOffset + 1));
            }
            else {
                (void)snprintf(out, outBytes, "%s", fn);
            }
        }
        free(d);
        free(info.iFunction);
        free(info.iFile);
        free(info.iSymbol);
        if (named) {
            return;
        }
    }
#endif
    Dl_info dl;
    if (dladdr((void*)lookup, &dl) != 0) {
        if (dl.dli_sname != NULL) {
            char* d = Demangled(dl.dli_sname);
            (void)snprintf(out, outBytes, "%s+0x%lx", (d != NULL ? d : dl.dli_sname),
                           (unsigned long)(pc - (uintptr_t)dl.dli_saddr));
            free(d);
            return;
        }
        if (dl.dli_fname != NULL) {
            (void)snprintf(out, outBytes, "%s+0x%lx", BaseName(dl.dli_fname),
                           (unsigned long)(pc - (uintptr_t)dl.dli_fbase));
            return;
        }
    }
    (void)snprintf(out, outBytes, "0x%lx", (unsigned long)pc);
}

__attribute__((noinline)) THandle OsStackTraceInitialise(OsContext* ctx)
{
    OsStackTrace* trace = (OsStackTrace*)malloc(sizeof(OsStackTrace));
    if (trace == NULL) {
        return NULL;
    }
    void* frames[kMaxFrames + kSlackFrames];
    int n = backtrace(frames, (int)(kMaxFrames + kSlackFrames));
    // Start at our caller. How many frames lie above it depends on the build (a sanitizer wraps
    // backtrace in a frame of its own), so look for the return address rather than count.
    void* caller = __builtin_return_address(0);
    int first = (n > 1 ? 1 : n);
    for (int i = 0; i < n && i < (int)kSlackFrames; i++) {
        if (frames[i] == caller) {
            first = i;
            break;
        }
    }
    uint32_t count = (uint32_t)(n - first);
    if (count > kMaxFrames) {
        count = kMaxFrames;
    }
    if (count > 0) {
        memcpy(trace->iFrames, frames + first, count * sizeof(void*));
    }
    trace->iCount = count;
    trace->iName = NULL;
    trace->iCtx = ctx;
    return trace;
}

THandle OsStackTraceCopy(THandle trace)
{
    if (trace == NULL) {
        return NULL;
    }
    OsStackTrace* copy = (OsStackTrace*)malloc(sizeof(OsStackTrace));
    if (copy == NULL) {
        return NULL;
    }
    memcpy(copy, trace, sizeof(OsStackTrace));
    copy->iName = NULL;
    return copy;
}

uint32_t OsStackTraceNumEntries(THandle trace)
{
    if (trace == NULL) {
        return 0;
    }
    return ((OsStackTrace*)trace)->iCount;
}

const char* OsStackTraceEntry(THandle trace, uint32_t index)
{
    OsStackTrace* t = (OsStackTrace*)trace;
    if (t == NULL || index >= t->iCount) {
        return NULL;
    }
    if (t->iName == NULL) {
        t->iName = (char*)malloc(kNameBytes);
        if (t->iName == NULL) {
            return NULL;
        }
    }
    // No context lock: libbacktrace's state is made thread-safe, dladdr and the demangler are, and
    // an exception (with its trace) may outlive the context it was captured under.
    NameFrame(t->iFrames[index], t->iName, kNameBytes);
    return t->iName;
}

void OsStackTraceFinalise(THandle trace)
{
    if (trace == NULL) {
        return;
    }
    OsStackTrace* t = (OsStackTrace*)trace;
    free(t->iName);
    free(t);
}

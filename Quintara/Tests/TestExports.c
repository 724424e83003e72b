/*
 * Looks up two tables of names with dlsym in the scope of the running program: a name from the
 * first table must resolve, one from the second must not. Mismatches are printed and counted, and
 * both loops run to their end, so a single run lists them all. The macro must come before the
 * first include, because glibc's dlfcn.h declares RTLD_DEFAULT only when it is set.
 */
#define _GNU_SOURCE
#include <Quintara/Net/Bindings/C/KelvoC.h>

#include <dlfcn.h>
#include <stdio.h>

/* The dynamic symbols of libkelvo.so: the documented C++ toolkit classes and
 * functions are there (by their Itanium names), the library's internals are not.
 * Exit code 0 when every check holds. */

typedef struct
{
    const char* iLabel;
    /* The exact name that is looked up; the label serves the messages alone. */
    const char* iSymbol;
} Symbol;

/* Mangled names encode the parameters, so a changed signature needs a changed entry. In
   "_ZN8Quintara15SetAssertThrowsEb" the numbers are the lengths of the names after them and the
   final b is a bool parameter. "_ZTI" marks type information, which code outside the library needs
   to catch a class or derive from it. */
static const Symbol kExported[] = {
    {"KelvoInitParamsCreate", "KelvoInitParamsCreate"},
    {"SetAssertThrows", "_ZN8Quintara15SetAssertThrowsEb"},
    {"CallAssertHandler", "_ZN8Quintara17CallAssertHandlerEPKcj"},
    {"CallAssertHandlerVA", "_ZN8Quintara19CallAssertHandlerVAEPKcjS1_z"},
    {"Exception copy", "_ZN8Quintara9ExceptionC1ERKS0_"},
    {"Exception typeinfo", "_ZTIN8Quintara9ExceptionE"},
    {"AssertionFailed typeinfo", "_ZTIN8Quintara15AssertionFailedE"},
    {"Brx::Equals", "_ZNK8Quintara3Brx6EqualsERKS0_"},
    {"Bwx::Append", "_ZN8Quintara3Bwx6AppendERKNS_3BrxE"},
    {"Bwh::Grow", "_ZN8Quintara3Bwh4GrowEj"},
    {"Brh::Brh", "_ZN8Quintara3BrhC1ERKNS_3BrxE"},
    {"Mutex::Mutex", "_ZN8Quintara5MutexC1EPKc"},
    {"MutexFactory::Create", "_ZN8Quintara12MutexFactory6CreateEPKcbm"},
    {"AutoMutex::AutoMutex", "_ZN8Quintara9AutoMutexC1ERNS_6IMutexE"},
    {"AutoSemaphore::AutoSemaphore", "_ZN8Quintara13AutoSemaphoreC1ERNS_9SemaphoreE"},
    {"AutoSemaphoreSignal::AutoSemaphoreSignal", "_ZN8Quintara19AutoSemaphoreSignalC1ERNS_9SemaphoreE"},
    /* Without it the exported semaphore guards could not be used. */
    {"Semaphore::Semaphore", "_ZN8Quintara9SemaphoreC1EPKcj"},
    /* Every class of an installed header. */
    {"Thread::Thread", "_ZN8Quintara6ThreadC2EPKcjj"},
    {"Thread typeinfo", "_ZTIN8Quintara6ThreadE"},
    {"Ascii::Uint", "_ZN8Quintara5Ascii4UintERKNS_3BrxE"},
    {"Parser::Next", "_ZN8Quintara6Parser4NextEh"},
    {"ReadIntoBuffer", "_ZN8Quintara14ReadIntoBufferERNS_7IReaderEjRNS_3BwxE"},
    {"Env::RandomInRange", "_ZN8Quintara3Env13RandomInRangeEjj"},
    {"LibraryInstance::LibraryInstance", "_ZN8Quintara3Net15LibraryInstanceC1EPNS0_10InitParamsE"},
    /* The control point's faces for applications. */
    {"CpDeviceListCreateUpnpAll", "CpDeviceListCreateUpnpAll"},
    {"CpDeviceDvCreate", "CpDeviceDvCreate"},
    {"CpProxyCreate", "CpProxyCreate"},
    {"CpServiceCreate", "CpServiceCreate"},
    {"CpInvocationOutputString", "CpInvocationOutputString"},
    {"ActionArgumentCreateBinaryInput", "ActionArgumentCreateBinaryInput"},
    {"CpDevice::AddRef", "_ZN8Quintara3Net8CpDevice6AddRefEv"},
    {"CpDeviceListUpnpRoot::CpDeviceListUpnpRoot",
     "_ZN8Quintara3Net20CpDeviceListUpnpRootC1ERNS0_7CpStackENS_14FunctorGenericIFvRNS0_8CpDeviceEEEES8_"},
};

/* A name that exists nowhere passes as well, so these spellings have to follow the signatures of
   the functions they stand for. */
static const Symbol kInternal[] = {
    {"UnhandledExceptionHandler", "_ZN8Quintara25UnhandledExceptionHandlerERNS_9ExceptionE"},
    {"SetUnhandledExceptionHook", "_ZN8Quintara25SetUnhandledExceptionHookEPNS_23IUnhandledExceptionHookE"},
    {"FifoBase::FifoBase", "_ZN8Quintara8FifoBaseC2Ej"},
    {"Log::Print", "_ZN8Quintara3Log5PrintEPKcz"},
    {"OsCreate", "_Z8OsCreatej"},
    {"OsTimeInUs", "_Z10OsTimeInUsP9OsContext"},
    {"libbacktrace", "backtrace_create_state"},
};

int main(void)
{
    int failures = 0;
    size_t i;
    for (i = 0; i < sizeof(kExported) / sizeof(kExported[0]); i++) {
        if (dlsym(RTLD_DEFAULT, kExported[i].iSymbol) == NULL) {
            fprintf(stderr, "not exported: %s (%s)\n", kExported[i].iLabel, kExported[i].iSymbol);
            failures++;
        }
    }
    for (i = 0; i < sizeof(kInternal) / sizeof(kInternal[0]); i++) {
        /* The test is reversed here: a hit is the failure. */
        if (dlsym(RTLD_DEFAULT, kInternal[i].iSymbol) != NULL) {
            fprintf(stderr, "internal but exported: %s (%s)\n", kInternal[i].iLabel, kInternal[i].iSymbol);
            failures++;
        }
    }
    /* Links the library in, so that its symbols are in the global scope. */
    KelvoInitParamsDestroy(KelvoInitParamsCreate());
    /* Maps the count to 0 or 1, because an exit status keeps just eight bits and a count of 256
       would read as success. */
    return failures == 0 ? 0 : 1;
}

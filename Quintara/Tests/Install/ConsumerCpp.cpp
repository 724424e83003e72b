// A C++ application built only from the installed headers and library: it reaches
// every exported toolkit class the public headers offer.
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Thread.h>
#include <Quintara/Net/Kelvo.h>

#include <stdio.h>
#include <stdlib.h>

using namespace Quintara;

#define EXPECT(aCond)                                                   \
    do {                                                                \
        if (!(aCond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #aCond); \
            return 1;                                                   \
        }                                                               \
    } while (0)

static int Buffers()
{
    Bws<16> bws("abc");
    bws.Append(Brn("def"));
    bws.AppendPrintf("%d", 7);
    Brh brh(bws);
    EXPECT(brh == Brn("abcdef7"));
    Brhz brhz(brh);
    Bwh bwh(4u);
    bwh.Grow(64);
    bwh.Replace(brhz);
    EXPECT(bwh.Equals(Brn(brhz.CString())));
    EXPECT(BrxLess()(Brn("a"), Brn("b")));
    free(brh.Extract());
    try {
        Bws<2> small;
        small.AppendThrow("abc");
        return 1;
    }
    catch (BufferOverflow& e) {
        EXPECT(Brn(e.File()) == Brn("Quintara/Buffer"));
    }
    return 0;
}

static int Assertions()
{
    SetAssertThrows(true);
    try {
        CallAssertHandler("app", 3);
        return 1;
    }
    catch (AssertionFailed& e) {
        AssertionFailed copy(e);
        EXPECT(copy.Line() == 3);
    }
    try {
        Brn("abc").Split(9);
        return 1;
    }
    catch (Exception& e) {
        EXPECT(Brn(e.Message()) == Brn("AssertionFailed"));
    }
    return 0;
}

static int Synchronisation()
{
    Mutex mutex("APPM");
    {
        AutoMutex guard(mutex);
    }
    IMutex* made = MutexFactory::Create("APPF", true, 1000000);
    {
        AutoMutex guard(*made);
    }
    delete made;
    Semaphore semaphore("APPS", 1);
    {
        AutoSemaphore guard(semaphore);
    }
    {
        AutoSemaphoreSignal signal(semaphore);
    }
    semaphore.Wait();
    semaphore.Wait(100);
    EXPECT(!semaphore.Clear());
    return 0;
}

int main()
{
    Net::InitParams* params = Net::InitParams::Create();
    params->SetMsearchTime(4);
    (void)Net::Library::InitialiseMinimal(params);
    const int failed = Buffers() + Assertions() + Synchronisation();
    Net::Library::Close();
    delete params;
    if (failed != 0) {
        return 1;
    }
    printf("C++ consumer ok\n");
    return 0;
}

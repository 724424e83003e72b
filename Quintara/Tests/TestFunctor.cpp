/*
 * Exercises the functor wrappers on member functions, plain functions and C callbacks, checking
 * which target ran and which pointer it was given. A test builds a functor through one of the Make
 * functions, calls it, then reads what the target recorded, either in a local object or in the
 * globals gC and gFunctionCalls. Those globals outlive a single test, so the fixture resets them
 * before each one. Emptiness is checked without calling, because calling an empty functor throws
 * AssertionFailed.
 */
#include <Quintara/Functor.h>
#include <Quintara/FunctorNetworkAdapter.h>
#include <Quintara/Net/FunctorAsync.h>
#include <Quintara/Exception.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

struct Recorder
{
    std::vector<std::string> iCalls;
    void Plain() { iCalls.push_back("Plain"); }
    void Message(const char* aMsg) { iCalls.push_back(std::string("Message ") + aMsg); }
    // Being const, it can write just the mutable members, which is what lets a test bind it
    // through a const Recorder.
    void ConstMessage(const char* aMsg) const { iConstCalls++; iLast = aMsg; }
    int Twice(int aValue) { return 2 * aValue; }
    mutable int iConstCalls = 0;
    mutable std::string iLast;
};

// A virtual member reached through a second base: the call must adjust `this`.
struct Padding
{
    virtual ~Padding() {}
    // Checked after the calls: a call with an unadjusted `this` could overwrite it.
    long iPad = 7;
};
struct Base
{
    virtual ~Base() {}
    virtual void Hit(const char* aMsg) { iHits.push_back(std::string("Base ") + aMsg); }
    std::vector<std::string> iHits;
};
// Padding is listed first and is not empty, so in the usual object layouts the Base part lies at a
// non-zero offset. With the bases swapped there would be nothing to adjust and the test would
// prove little.
struct Derived : Padding, Base
{
    void Hit(const char* aMsg) override { iHits.push_back(std::string("Derived ") + aMsg); }
};

struct Async : IAsync
{
    void Output(IAsyncOutput&) override {}
};

struct CRecord
{
    int iCalls = 0;
    void* iPtr = nullptr;
    void* iHandle = nullptr;
    std::string iMsg;
};
// Written by the C callbacks, which are free functions and have no object of their own to record
// into.
CRecord gC;

void CNoArgs(void* aPtr) { gC.iCalls++; gC.iPtr = aPtr; }
void CMsg(void* aPtr, const char* aMsg) { gC.iCalls++; gC.iPtr = aPtr; gC.iMsg = aMsg; }
void CHandle(void* aPtr, void* aHandle) { gC.iCalls++; gC.iPtr = aPtr; gC.iHandle = aHandle; }

int gFunctionCalls = 0;
void Function() { gFunctionCalls++; }

class FunctorTest : public ::testing::Test
{
protected:
    // Runs before each test, so exact counts such as one call hold in whatever order the tests
    // run.
    void SetUp() override { gC = CRecord(); gFunctionCalls = 0; }
};

} // namespace

TEST_F(FunctorTest, DefaultIsEmpty)
{
    EXPECT_TRUE(Functor().IsEmpty());
    EXPECT_TRUE(FunctorMsg().IsEmpty());
    EXPECT_TRUE(FunctorAsync().IsEmpty());
    EXPECT_TRUE(FunctorNetworkAdapter().IsEmpty());
    EXPECT_FALSE(static_cast<bool>(Functor()));
    EXPECT_EQ(nullptr, Functor().Object());
}

TEST_F(FunctorTest, MemberFunctionsOnTheirObject)
{
    Recorder r;
    Functor plain = MakeFunctor(r, &Recorder::Plain);
    FunctorMsg msg = MakeFunctorMsg(&r, &Recorder::Message);
    ASSERT_FALSE(plain.IsEmpty());
    ASSERT_FALSE(msg.IsEmpty());
    EXPECT_EQ(&r, plain.Object());
    plain();
    msg("hello");
    const Recorder& cr = r;
    FunctorMsg constMsg = MakeFunctorMsg(cr, &Recorder::ConstMessage);
    constMsg("const");
    // Two entries after three calls, because ConstMessage counts in iConstCalls and leaves iCalls
    // alone.
    EXPECT_EQ((std::vector<std::string>{"Plain", "Message hello"}), r.iCalls);
    EXPECT_EQ(1, r.iConstCalls);
    EXPECT_EQ("const", r.iLast);
}

TEST_F(FunctorTest, CopiesCallTheSameTarget)
{
    Recorder r;
    Functor f = MakeFunctor(r, &Recorder::Plain);
    Functor copy(f);
    Functor assigned;
    assigned = f;
    copy();
    assigned();
    EXPECT_EQ(2u, r.iCalls.size());
}

TEST_F(FunctorTest, ReturnValuePassesThrough)
{
    Recorder r;
    FunctorGeneric<int(int)> f = FunctorGeneric<int(int)>::FromMember(r, &Recorder::Twice);
    EXPECT_EQ(42, f(21));
}

TEST_F(FunctorTest, VirtualMemberThroughSecondBase)
{
    Derived d;
    // Here the pointer is converted to Base before the functor sees it; in the next one the
    // functor gets a Derived and a member of Base, and has to convert it itself.
    FunctorMsg viaBase = MakeFunctorMsg(static_cast<Base&>(d), &Base::Hit);
    FunctorMsg viaDerived = MakeFunctorMsg(d, &Base::Hit);
    // A pointer to member of Derived that names Base's member carries the offset of
    // Base in its second word; a functor that kept one word would call with the wrong `this`.
    void (Derived::*adjusted)(const char*) = &Base::Hit;
    FunctorMsg viaAdjusted = MakeFunctorMsg(d, adjusted);
    viaBase("one");
    viaDerived("two");
    viaAdjusted("three");
    EXPECT_EQ((std::vector<std::string>{"Derived one", "Derived two", "Derived three"}), d.iHits);
    EXPECT_EQ(7, d.iPad);
}

TEST_F(FunctorTest, PlainFunction)
{
    Functor f = MakeFunctor(&Function);
    ASSERT_FALSE(f.IsEmpty());
    // A null Object() does not mean empty: a plain function has no object to report.
    EXPECT_EQ(nullptr, f.Object());
    f();
    EXPECT_EQ(1, gFunctionCalls);
}

TEST_F(FunctorTest, CCallbackGetsUserPointerFirst)
{
    int user = 0;
    Functor f = MakeFunctorC(&CNoArgs, &user);
    f();
    EXPECT_EQ(1, gC.iCalls);
    EXPECT_EQ(&user, gC.iPtr);

    FunctorMsg m = MakeFunctorMsgC(&CMsg, &user);
    m("text");
    EXPECT_EQ("text", gC.iMsg);
    EXPECT_EQ(&user, gC.iPtr);
}

TEST_F(FunctorTest, CCallbackGetsReferenceArgumentAsHandle)
{
    int user = 0;
    Async async;
    FunctorAsync f = MakeFunctorAsyncC(&CHandle, &user);
    f(async);
    EXPECT_EQ(&user, gC.iPtr);
    // The callback receives a bare void*, so the address must be that of the IAsync part; the
    // inner cast picks it before the type is lost.
    EXPECT_EQ(static_cast<void*>(static_cast<IAsync*>(&async)), gC.iHandle);
}

TEST_F(FunctorTest, NullCallbacksAreEmpty)
{
    int user = 0;
    struct Case { const char* iLabel; bool iEmpty; };
    Recorder r;
    Recorder* nullRecorder = nullptr;
    void (Recorder::*nullMember)() = nullptr;
    // The functors are asked for IsEmpty() while the array is filled and are not called, so the
    // zero call count below must still hold.
    const Case cases[] = {
        {"null C callback, null user pointer", MakeFunctorC(nullptr, nullptr).IsEmpty()},
        // Regression: a null C callback with a user pointer was not empty and was called through address 0.
        {"null C callback with a user pointer", MakeFunctorC(nullptr, &user).IsEmpty()},
        {"null C message callback with a user pointer", MakeFunctorMsgC(nullptr, &user).IsEmpty()},
        {"null C async callback with a user pointer", MakeFunctorAsyncC(nullptr, &user).IsEmpty()},
        {"null C adapter callback with a user pointer", MakeFunctorNetworkAdapterC(nullptr, &user).IsEmpty()},
        {"null member pointer", MakeFunctor(r, nullMember).IsEmpty()},
        {"null object", MakeFunctor(nullRecorder, &Recorder::Plain).IsEmpty()},
        {"null function", MakeFunctor(static_cast<void (*)()>(nullptr)).IsEmpty()},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.iEmpty) << c.iLabel;
    }
    EXPECT_EQ(0, gC.iCalls);
}

TEST_F(FunctorTest, CallingAnEmptyFunctorAsserts)
{
    Functor f;
    EXPECT_THROW(f(), AssertionFailed);
}

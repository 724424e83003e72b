/*
 * Checks the constraint, value, ownership and text rules of parameters, properties, actions and
 * service types through their public interface. Most rules are driven by tables whose rows carry a
 * label, so a failure names its row and the loop goes on to the next. For properties, text passes
 * through a fake decoder into ProcessValue, and stored values come out through Value, CopyValue or
 * a recording writer, while the change count and the changed flag are checked along the way.
 * Expected assertions are caught as exceptions and recognised by the file they report. Each test
 * builds its own objects, so the tests share nothing but constants and can run in any order.
 */
#include <Quintara/Net/Service/Service.h>
#include <Quintara/Ascii.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>
#include <Quintara/Functor.h>
#include <Quintara/Tests/Strings.h>

#include <gtest/gtest.h>

#include <stdint.h>
#include <atomic>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;
using namespace Quintara::Test;

namespace {

// The text that assertions and exceptions of the code under test report as their file. It is
// compared as a whole, so an assertion raised by another component, such as a buffer class, does
// not pass for the expected one.
const char* const kFile = "Quintara/Net/Service";
const int32_t kIntMin = std::numeric_limits<int32_t>::min();
const int32_t kIntMax = std::numeric_limits<int32_t>::max();
const uint32_t kUintMax = std::numeric_limits<uint32_t>::max();

// Runs aBody and returns the file of the assertion it raised, or "" when none.
std::string AssertionFile(const std::function<void()>& aBody)
{
    // Just AssertionFailed is caught; another exception passes through to the caller. The file
    // name is copied into the returned string while the exception object still exists.
    try {
        aBody();
    }
    catch (AssertionFailed& e) {
        return e.File();
    }
    return "";
}

// Decodes like a text transport; "bad" fails after writing into the result, as
// a decoder that has started may. Strings and binaries are appended, so a
// result that does not arrive empty shows.
class FakeProcessor : public IOutputProcessor
{
public:
    void ProcessString(const Brx& aBuffer, Brhz& aVal) override
    {
        // Taken before aVal is overwritten below, because afterwards the state in which it arrived
        // is lost.
        iSawEmpty = (aVal.Bytes() == 0);
        Bwh joined(aVal.Bytes() + aBuffer.Bytes());
        joined.Append(aVal);
        joined.Append(aBuffer);
        // The result is stored before the failure check, so with "bad" the caller's buffer has
        // already changed when the exception leaves.
        aVal.Set(joined);
        FailIfBad(aBuffer);
    }
    void ProcessInt(const Brx& aBuffer, int32_t& aVal) override
    {
        // A marker written ahead of the failure check. A property that decoded straight into its
        // stored value would be left holding -999 after "bad", where the failure test has stored
        // 42.
        aVal = -999;
        FailIfBad(aBuffer);
        aVal = Ascii::Int(aBuffer);
    }
    void ProcessUint(const Brx& aBuffer, uint32_t& aVal) override
    {
        aVal = 999;
        FailIfBad(aBuffer);
        aVal = Ascii::Uint(aBuffer);
    }
    void ProcessBool(const Brx& aBuffer, bool& aVal) override
    {
        // A bool has no spare value to serve as a marker, so the incoming one is inverted. If the
        // stored value itself were passed in, a failure would turn true into false.
        aVal = !aVal;
        FailIfBad(aBuffer);
        aVal = (aBuffer == Brn("1"));
    }
    void ProcessBinary(const Brx& aBuffer, Brh& aVal) override
    {
        iSawEmpty = (aVal.Bytes() == 0);
        Bwh joined(aVal.Bytes() + aBuffer.Bytes());
        joined.Append(aVal);
        joined.Append(aBuffer);
        aVal.Set(joined);
        FailIfBad(aBuffer);
    }
    // Describes the latest string or binary call alone, since each such call overwrites it; the
    // number and bool calls leave it untouched.
    bool iSawEmpty = false;
private:
    // Throws when the text is exactly "bad"; other text, the empty one included, returns.
    // HttpError is a different type from the property's own PropertyError, so a test can tell that
    // the decoder's exception came through unchanged.
    static void FailIfBad(const Brx& aBuffer)
    {
        if (aBuffer == Brn("bad")) {
            THROW(HttpError);
        }
    }
};

// Flattens each call into one string in call order, so that kind, name, value and sequence are
// checked by a single vector comparison. PropertyWriteInt with "i" and -3 becomes "Int i=-3".
class RecordingWriter : public IPropertyWriter
{
public:
    void PropertyWriteString(const Brx& aName, const Brx& aValue) override { Record("String", aName, Str(aValue)); }
    void PropertyWriteInt(const Brx& aName, int32_t aValue) override { Record("Int", aName, std::to_string(aValue)); }
    void PropertyWriteUint(const Brx& aName, uint32_t aValue) override { Record("Uint", aName, std::to_string(aValue)); }
    void PropertyWriteBool(const Brx& aName, bool aValue) override { Record("Bool", aName, aValue ? "true" : "false"); }
    // The bytes go into the text raw, not as hex digits, so an expected entry must be built with
    // an explicit length if it holds a NUL.
    void PropertyWriteBinary(const Brx& aName, const Brx& aValue) override { Record("Binary", aName, Str(aValue)); }
    // Recorded as an entry of its own, so a property that completed the message from within Write
    // would show up as an extra "End".
    void PropertyWriteEnd() override { iCalls.push_back("End"); }
    std::vector<std::string> iCalls;
private:
    void Record(const char* aKind, const Brx& aName, const std::string& aValue)
    {
        iCalls.push_back(std::string(aKind) + " " + Str(aName) + "=" + aValue);
    }
};

// Counts its destruction, to prove who deletes a parameter.
class CountedParameter : public ParameterBool
{
public:
    CountedParameter(const char* aName, std::vector<std::string>& aDeleted)
        : ParameterBool(aName), iDeleted(aDeleted) {}
    // Name() can still be used here: a derived destructor runs before the members of its base
    // class are destroyed.
    ~CountedParameter() override { iDeleted.push_back(Str(Name())); }
private:
    // Refers to the test's own vector, which has to outlive the parameter. That is why the tests
    // declare the vector outside the inner scope that holds the owner.
    std::vector<std::string>& iDeleted;
};

} // namespace


// ParameterInt and ParameterUint

TEST(ParameterInt, ValidationTable)
{
    struct Case
    {
        const char* iLabel;
        int32_t iMin;
        int32_t iMax;
        int32_t iStep;
        int32_t iValue;
        bool iValid;
    };
    // Steps count from min, not from 0. For "small: off step" the offset is 3 - (-10) = 13, which
    // leaves 3 after division by 5. With min INT_MIN and step 5, the value 2 lies 2147483650 above
    // min, a multiple of 5, while 0 lies 2147483648 above it and leaves 3. Such offsets do not fit
    // in int32_t, so a signed 32-bit subtraction would overflow on these rows.
    const Case cases[] = {
        {"small: min", -10, 10, 5, -10, true},
        {"small: -5", -10, 10, 5, -5, true},
        {"small: 0", -10, 10, 5, 0, true},
        {"small: 5", -10, 10, 5, 5, true},
        {"small: max", -10, 10, 5, 10, true},
        {"small: below min", -10, 10, 5, -11, false},
        {"small: above max", -10, 10, 5, 11, false},
        {"small: off step", -10, 10, 5, 3, false},
        {"full step 1: INT_MIN", kIntMin, kIntMax, 1, kIntMin, true},
        {"full step 1: INT_MAX", kIntMin, kIntMax, 1, kIntMax, true},
        {"full step 1: 0", kIntMin, kIntMax, 1, 0, true},
        {"full step 1: -1", kIntMin, kIntMax, 1, -1, true},
        // INT_MAX - INT_MIN is 4294967295, a multiple of 5 and of 3.
        {"full step 5: INT_MIN", kIntMin, kIntMax, 5, kIntMin, true},
        {"full step 5: INT_MIN + 5", kIntMin, kIntMax, 5, kIntMin + 5, true},
        {"full step 5: INT_MIN + 1", kIntMin, kIntMax, 5, kIntMin + 1, false},
        {"full step 5: INT_MAX", kIntMin, kIntMax, 5, kIntMax, true},
        {"full step 5: INT_MAX - 1", kIntMin, kIntMax, 5, kIntMax - 1, false},
        {"full step 5: 2", kIntMin, kIntMax, 5, 2, true},
        {"full step 5: 0", kIntMin, kIntMax, 5, 0, false},
        {"full step 3: INT_MAX", kIntMin, kIntMax, 3, kIntMax, true},
        {"full step 3: -1", kIntMin, kIntMax, 3, -1, false},
        {"top end: INT_MAX", kIntMax - 10, kIntMax, 5, kIntMax, true},
        {"top end: INT_MAX - 4", kIntMax - 10, kIntMax, 5, kIntMax - 4, false},
        {"bottom end: INT_MIN", kIntMin, kIntMin + 10, 10, kIntMin, true},
        {"bottom end: above", kIntMin, kIntMin + 10, 10, kIntMin + 11, false},
        {"single value: equal", kIntMin, kIntMin, 1, kIntMin, true},
        {"single value: INT_MAX", kIntMin, kIntMin, 1, kIntMax, false},
        {"step wider than range", 0, 0, kIntMax, 0, true},
        {"step INT_MAX: max", 0, kIntMax, kIntMax, kIntMax, true},
        {"step INT_MAX: 1", 0, kIntMax, kIntMax, 1, false},
    };
    for (const Case& c : cases) {
        // Built outside the try block, so each row needs constraints that the constructor accepts;
        // an assertion here would leave the test body and end the table early.
        ParameterInt parameter("p", c.iMin, c.iMax, c.iStep);
        if (c.iValid) {
            EXPECT_NO_THROW(parameter.ValidateInt(c.iValue)) << c.iLabel;
        }
        else {
            // Written out instead of using EXPECT_THROW because the file and message carried by
            // the exception are checked too.
            try {
                parameter.ValidateInt(c.iValue);
                ADD_FAILURE() << c.iLabel << ": accepted";
            }
            catch (ParameterValidationError& e) {
                EXPECT_STREQ(kFile, e.File()) << c.iLabel;
                EXPECT_STREQ("ParameterValidationError", e.Message()) << c.iLabel;
            }
        }
    }
}

// Both twins of the constructor; a step of 0 or below must assert before it
// can reach a division (SIGFPE, which nothing could catch).
TEST(ParameterInt, ConstructorAssertionTable)
{
    struct Case
    {
        const char* iLabel;
        int32_t iMin;
        int32_t iMax;
        int32_t iStep;
        bool iAsserts;
    };
    // A row should break one rule where possible. "max below min" uses step 1, so the multiple
    // rule cannot be what rejects it. The full range is 4294967295, which is odd: step 2 asserts,
    // while 5 divides it and is accepted. The empty ranges show that a range of 0 does not excuse
    // a step below 1.
    const Case cases[] = {
        {"max below min", 5, 4, 1, true},
        {"range not a multiple", 0, 10, 3, true},
        {"step 0", 0, 10, 0, true},
        {"step 0, empty range", 7, 7, 0, true},
        {"step -1 (INT_MIN % -1)", kIntMin, kIntMax, -1, true},
        {"step INT_MIN", kIntMin, kIntMin, kIntMin, true},
        {"full range, step 2", kIntMin, kIntMax, 2, true},
        {"full range, step 0", kIntMin, kIntMax, 0, true},
        {"full range, step 1", kIntMin, kIntMax, 1, false},
        {"full range, step 5", kIntMin, kIntMax, 5, false},
        {"negative range", -20, -10, 5, false},
        {"empty range", 3, 3, 1, false},
    };
    for (const Case& c : cases) {
        // AssertionFile gives "" when nothing was raised, so one string comparison covers both the
        // accepted and the rejected rows.
        const std::string expected = c.iAsserts ? kFile : "";
        EXPECT_EQ(expected, AssertionFile([&] { ParameterInt p("p", c.iMin, c.iMax, c.iStep); })) << c.iLabel;
        EXPECT_EQ(expected, AssertionFile([&] { ParameterInt p(Brn("p"), c.iMin, c.iMax, c.iStep); })) << c.iLabel;
    }
}

TEST(ParameterInt, AccessorsHoldTheConstructorValues)
{
    // The range is 90 - (-10) = 100, or 25 steps of 4, which the constructor accepts. The three
    // numbers differ, so accessors that were mixed up would show.
    ParameterInt parameter(Brn("Volume"), -10, 90, 4);
    EXPECT_EQ("Volume", Str(parameter.Name()));
    EXPECT_EQ(eParameterTypeInt, parameter.Type());
    EXPECT_EQ(-10, parameter.MinValue());
    EXPECT_EQ(90, parameter.MaxValue());
    EXPECT_EQ(4, parameter.Step());
}

TEST(ParameterUint, ValidationTable)
{
    struct Case
    {
        const char* iLabel;
        uint32_t iMin;
        uint32_t iMax;
        uint32_t iStep;
        uint32_t iValue;
        bool iValid;
    };
    // An unsigned offset wraps below min: 9 - 10 gives 4294967295, itself a multiple of 5, so a
    // remainder test alone would admit 9 to the range 10 to 20. It takes the range check to reject
    // it. The "top end" rows end at the largest uint32_t, where stepping on past max would wrap
    // round to small numbers.
    const Case cases[] = {
        {"full: 0", 0, kUintMax, 1, 0, true},
        {"full: max", 0, kUintMax, 1, kUintMax, true},
        {"full: middle", 0, kUintMax, 1, 0x80000000u, true},
        {"10-20: 10", 10, 20, 5, 10, true},
        {"10-20: 15", 10, 20, 5, 15, true},
        {"10-20: 20", 10, 20, 5, 20, true},
        {"10-20: 9", 10, 20, 5, 9, false},
        {"10-20: 21", 10, 20, 5, 21, false},
        {"10-20: 12", 10, 20, 5, 12, false},
        {"10-20: 0", 10, 20, 5, 0, false},
        {"10-20: max", 10, 20, 5, kUintMax, false},
        {"full step 5: max", 0, kUintMax, 5, kUintMax, true},
        {"full step 5: max - 1", 0, kUintMax, 5, kUintMax - 1, false},
        {"top end: max", kUintMax - 6, kUintMax, 3, kUintMax, true},
        {"top end: max - 1", kUintMax - 6, kUintMax, 3, kUintMax - 1, false},
        {"single max", kUintMax, kUintMax, 1, kUintMax, true},
        {"step wider than range", 4, 4, kUintMax, 4, true},
    };
    for (const Case& c : cases) {
        ParameterUint parameter("p", c.iMin, c.iMax, c.iStep);
        if (c.iValid) {
            EXPECT_NO_THROW(parameter.ValidateUint(c.iValue)) << c.iLabel;
        }
        else {
            try {
                parameter.ValidateUint(c.iValue);
                ADD_FAILURE() << c.iLabel << ": accepted";
            }
            catch (ParameterValidationError& e) {
                EXPECT_STREQ(kFile, e.File()) << c.iLabel;
            }
        }
    }
}

TEST(ParameterUint, ConstructorAssertionTable)
{
    struct Case
    {
        const char* iLabel;
        uint32_t iMin;
        uint32_t iMax;
        uint32_t iStep;
        bool iAsserts;
    };
    // In "max below min", 10 - 20 wraps to 4294967286, which is a multiple of 1, so nothing but
    // comparing the two limits can reject it. The full range of 4294967295 divides by 3 but not by
    // 2.
    const Case cases[] = {
        {"max below min", 20, 10, 1, true},
        {"range not a multiple", 0, 10, 3, true},
        {"step 0", 0, 10, 0, true},
        {"step 0, empty range", kUintMax, kUintMax, 0, true},
        {"full range, step 0", 0, kUintMax, 0, true},
        {"full range, step 2", 0, kUintMax, 2, true},
        {"full range, step 1", 0, kUintMax, 1, false},
        {"full range, step 3", 0, kUintMax, 3, false},
        {"10-20 step 5", 10, 20, 5, false},
    };
    for (const Case& c : cases) {
        const std::string expected = c.iAsserts ? kFile : "";
        EXPECT_EQ(expected, AssertionFile([&] { ParameterUint p("p", c.iMin, c.iMax, c.iStep); })) << c.iLabel;
        EXPECT_EQ(expected, AssertionFile([&] { ParameterUint p(Brn("p"), c.iMin, c.iMax, c.iStep); })) << c.iLabel;
    }
}


// ParameterString

TEST(ParameterString, NoAllowedValuesAcceptsAnything)
{
    ParameterString parameter("Uri");
    ParameterString counted("Uri", nullptr, 0);
    // The explicit length keeps the leading NUL as data. Read as a C string, that value would end
    // at once and merely repeat the empty one.
    const Brn values[] = {Brn(""), Brn("anything"), Brn("\x00\xff", 2)};
    for (const Brn& value : values) {
        EXPECT_NO_THROW(parameter.ValidateString(value));
        EXPECT_NO_THROW(counted.ValidateString(value));
    }
    EXPECT_TRUE(parameter.AllowedValues().empty());
    EXPECT_EQ(eParameterTypeString, parameter.Type());
}

TEST(ParameterString, AllowedValuesMatchByteExactly)
{
    const char* allowed[] = {"Stop", "Play"};
    ParameterString parameter("TransportState", allowed, 2);
    struct Case
    {
        const char* iLabel;
        Brn iValue;
        bool iValid;
    };
    // "Pla" and "Play " differ from an allowed value in length alone, so a comparison limited to
    // the shorter text would accept them. The last row is five bytes long and would look like
    // "Play" to a C string comparison.
    const Case cases[] = {
        {"Play", Brn("Play"), true},
        {"Stop", Brn("Stop"), true},
        {"other case", Brn("stop"), false},
        {"empty", Brn(""), false},
        {"not listed", Brn("Pause"), false},
        {"prefix", Brn("Pla"), false},
        {"longer", Brn("Play "), false},
        {"embedded NUL", Brn("Play\0", 5), false},
    };
    for (const Case& c : cases) {
        if (c.iValid) {
            EXPECT_NO_THROW(parameter.ValidateString(c.iValue)) << c.iLabel;
        }
        else {
            EXPECT_THROW(parameter.ValidateString(c.iValue), ParameterValidationError) << c.iLabel;
        }
    }
}

TEST(ParameterString, AllowedValuesIterateInByteOrderOnceEach)
{
    // Five entries give four keys because "Stop" appears twice. The empty string sorts first, and
    // "PLAY" comes before "Play" because upper-case letters have lower byte values than lower-case
    // ones.
    const char* allowed[] = {"Stop", "Play", "Stop", "", "PLAY"};
    ParameterString parameter(Brn("State"), allowed, 5);
    std::vector<std::string> keys;
    for (const auto& entry : parameter.AllowedValues()) {
        keys.push_back(Str(entry.first));
        // The key views its own copy, not the caller's array.
        EXPECT_EQ(entry.second->Ptr(), entry.first.Ptr());
        EXPECT_EQ(Str(*entry.second), Str(entry.first));
    }
    EXPECT_EQ((std::vector<std::string>{"", "PLAY", "Play", "Stop"}), keys);
    // Accepted because "" is one of the listed values here. A set that holds other values but not
    // "" rejects it, as the previous test shows.
    EXPECT_NO_THROW(parameter.ValidateString(Brn("")));
}

TEST(ParameterString, NullAllowedValueAsserts)
{
    const char* allowed[] = {"Stop", nullptr};
    EXPECT_EQ(kFile, AssertionFile([&] { ParameterString p("p", allowed, 2); }));
    // A null array is fine with a count of 0, but not once the count promises an entry to read.
    EXPECT_EQ(kFile, AssertionFile([&] { ParameterString p("p", nullptr, 1); }));
}


// Validators of the wrong type are programming errors

TEST(Parameter, OnlyTheOwnValidatorIsAccepted)
{
    // Declared first and so destroyed last: pRelated keeps a pointer to this property and does not
    // own it.
    PropertyBool related("Mute", Functor());
    ParameterBool pBool("b");
    ParameterInt pInt("i", 0, 10, 1);
    ParameterUint pUint("u", 0, 10, 1);
    ParameterString pString("s");
    ParameterBinary pBinary("x");
    ParameterRelated pRelated("r", related);
    struct Case
    {
        const char* iLabel;
        const Parameter* iParameter;
        int iOwn; // index of the accepted validator, -1 for none
    };
    const Case cases[] = {
        {"Bool", &pBool, 0}, {"Int", &pInt, 1}, {"Uint", &pUint, 2},
        {"String", &pString, 3}, {"Binary", &pBinary, 4}, {"Related", &pRelated, -1},
    };
    // The position in this array is what iOwn refers to, so the order must stay Bool, Int, Uint,
    // String, Binary. The arguments satisfy the constraints of the parameters above (1 lies within
    // 0 to 10, and "v" meets an unrestricted string); otherwise the matching validator would raise
    // ParameterValidationError, which AssertionFile lets through.
    const std::function<void(const Parameter&)> validators[] = {
        [](const Parameter& p) { p.ValidateBool(true); },
        [](const Parameter& p) { p.ValidateInt(1); },
        [](const Parameter& p) { p.ValidateUint(1); },
        [](const Parameter& p) { p.ValidateString(Brn("v")); },
        [](const Parameter& p) { p.ValidateBinary(Brn("v")); },
    };
    for (const Case& c : cases) {
        // Pairs six parameters with five validators. Five of the 30 pairs match; the related
        // parameter's index of -1 equals no position, so it has to assert for all five.
        for (int v = 0; v < 5; v++) {
            const std::string expected = (v == c.iOwn) ? "" : kFile;
            EXPECT_EQ(expected, AssertionFile([&] { validators[v](*c.iParameter); }))
                << c.iLabel << ", validator " << v;
        }
    }
    EXPECT_EQ(&related, &pRelated.Related());
    EXPECT_EQ(eParameterTypeRelated, pRelated.Type());
}

TEST(Parameter, BoolAndBinaryAcceptEveryValue)
{
    ParameterBool pBool("b");
    ParameterBinary pBinary(Brn("x"));
    EXPECT_NO_THROW(pBool.ValidateBool(true));
    EXPECT_NO_THROW(pBool.ValidateBool(false));
    EXPECT_NO_THROW(pBinary.ValidateBinary(Brn("")));
    EXPECT_NO_THROW(pBinary.ValidateBinary(Brn("\x00\x01\xff", 3)));
    EXPECT_EQ(eParameterTypeBool, pBool.Type());
    EXPECT_EQ(eParameterTypeBinary, pBinary.Type());
    EXPECT_EQ("x", Str(pBinary.Name()));
}

TEST(Parameter, RelatedToNullPropertyAsserts)
{
    EXPECT_EQ(kFile, AssertionFile([] { ParameterRelated p("r", static_cast<const Property*>(nullptr)); }));
    EXPECT_EQ(kFile, AssertionFile([] { ParameterRelated p(Brn("r"), static_cast<const Property*>(nullptr)); }));
}


// Properties

TEST(Property, IntValueCountAndEquality)
{
    PropertyInt property("Volume", Functor());
    EXPECT_EQ(0u, property.ChangeCount());
    // A count of 0 means that no value is known, so reading must raise PropertyError instead of
    // returning the initial content of the member.
    try {
        (void)property.Value();
        FAIL() << "value before any was stored";
    }
    catch (PropertyError& e) {
        EXPECT_STREQ(kFile, e.File());
        EXPECT_STREQ("PropertyError", e.Message());
    }
    // Storing 0 is a change even if the member already holds 0, because while the count is 0 there
    // is no known value for it to equal. The second SetValue(0) below finds a known, equal value,
    // so it returns false and leaves the count at 1.
    EXPECT_TRUE(property.SetValue(0));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_EQ(0, property.Value());
    EXPECT_FALSE(property.SetValue(0));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_TRUE(property.SetValue(-5));
    EXPECT_EQ(2u, property.ChangeCount());
    EXPECT_EQ(-5, property.Value());
    // SetValue neither marks the property changed nor validates.
    EXPECT_FALSE(property.ReportChanged());
}

TEST(Property, ControlPointFormsBuildFullRangeParameters)
{
    PropertyInt pInt("i", Functor());
    PropertyUint pUint("u", Functor());
    PropertyBool pBool("b", Functor());
    PropertyString pString("s", Functor());
    PropertyBinary pBinary("x", Functor());
    // Parameter() returns the base class, so reading the limits takes a downcast, which
    // static_cast does not verify. It relies on the name-and-functor constructor building a
    // ParameterInt. Limits of the full int32_t range with step 1 leave no int32_t value that the
    // parameter would reject.
    const ParameterInt& i = static_cast<const ParameterInt&>(pInt.Parameter());
    EXPECT_EQ(eParameterTypeInt, i.Type());
    EXPECT_EQ(kIntMin, i.MinValue());
    EXPECT_EQ(kIntMax, i.MaxValue());
    EXPECT_EQ(1, i.Step());
    const ParameterUint& u = static_cast<const ParameterUint&>(pUint.Parameter());
    EXPECT_EQ(eParameterTypeUint, u.Type());
    EXPECT_EQ(0u, u.MinValue());
    EXPECT_EQ(kUintMax, u.MaxValue());
    EXPECT_EQ(1u, u.Step());
    EXPECT_EQ(eParameterTypeBool, pBool.Parameter().Type());
    EXPECT_EQ(eParameterTypeString, pString.Parameter().Type());
    EXPECT_TRUE(static_cast<const ParameterString&>(pString.Parameter()).AllowedValues().empty());
    EXPECT_EQ(eParameterTypeBinary, pBinary.Parameter().Type());
    EXPECT_EQ("x", Str(pBinary.Parameter().Name()));
}

TEST(Property, DeviceFormTakesTheParameterOverAndDoesNotValidate)
{
    std::vector<std::string> deleted;
    {
        PropertyBool property(new CountedParameter("Mute", deleted));
        EXPECT_EQ("Mute", Str(property.Parameter().Name()));
        EXPECT_TRUE(property.SetValue(true));
    }
    // Exactly one entry shows that the property deleted the parameter, and did so once.
    EXPECT_EQ(std::vector<std::string>{"Mute"}, deleted);

    PropertyUint ranged(new ParameterUint("Volume", 0, 100, 1));
    // 101 lies outside 0 to 100 and is stored all the same. SetValue does not consult the
    // parameter, so a caller that needs the range enforced has to call ValidateUint itself.
    EXPECT_TRUE(ranged.SetValue(101));
    EXPECT_EQ(101u, ranged.Value());
}

TEST(Property, NullOrRelatedParameterAsserts)
{
    EXPECT_EQ(kFile, AssertionFile([] { PropertyInt p(static_cast<Parameter*>(nullptr)); }));
    PropertyInt related("i", Functor());
    ParameterRelated* parameter = new ParameterRelated("r", related);
    EXPECT_EQ(kFile, AssertionFile([&] { PropertyInt p(parameter); }));
    delete parameter; // not taken over by the failed constructor
}

TEST(Property, EmptyStringIsAFirstValue)
{
    PropertyString property("Name", Functor());
    EXPECT_THROW(property.Value(), PropertyError);
    // Whether a value is known depends on the change count, not on the length, so an empty string
    // counts as a first value and moves the count from 0 to 1.
    EXPECT_TRUE(property.SetValue(Brn("")));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_EQ("", Str(property.Value()));
    EXPECT_FALSE(property.SetValue(Brn("")));
    EXPECT_TRUE(property.SetValue(Brn("a")));
    EXPECT_FALSE(property.SetValue(Brn("a")));
    EXPECT_TRUE(property.SetValue(Brn("ab")));
    EXPECT_EQ("ab", Str(property.Value()));
}

TEST(Property, BinaryComparesCountAndBytes)
{
    PropertyBinary property("Blob", Functor());
    EXPECT_THROW(property.Value(), PropertyError);
    // These values begin with a NUL byte, so a comparison as C strings would find them all equal
    // to the empty one. The later calls change one byte at the same length, then the length alone
    // by adding a NUL.
    EXPECT_TRUE(property.SetValue(Brn("\x00\x01", 2)));
    EXPECT_FALSE(property.SetValue(Brn("\x00\x01", 2)));
    EXPECT_TRUE(property.SetValue(Brn("\x00\x02", 2)));
    EXPECT_TRUE(property.SetValue(Brn("\x00\x02\x00", 3)));
    EXPECT_EQ(std::string("\x00\x02\x00", 3), Str(property.Value()));
    Brh copy;
    property.CopyValue(copy);
    EXPECT_EQ(std::string("\x00\x02\x00", 3), Str(copy));
    // The copy has storage of its own, so it stays usable after a later SetValue replaces the
    // property's value.
    EXPECT_NE(property.Value().Ptr(), copy.Ptr());
}

TEST(Property, CopyOfEmptyValueHasStorage)
{
    PropertyString pString("s", Functor());
    PropertyBinary pBinary("x", Functor());
    Brhz stringCopy;
    Brh binaryCopy;
    EXPECT_THROW(pString.CopyValue(stringCopy), PropertyError);
    EXPECT_THROW(pBinary.CopyValue(binaryCopy), PropertyError);
    pString.SetValue(Brn(""));
    pBinary.SetValue(Brn(""));
    pString.CopyValue(stringCopy);
    pBinary.CopyValue(binaryCopy);
    // The pointer is checked as well as the size, since a byte count of 0 alone would not show
    // that the copy really allocated.
    EXPECT_NE(nullptr, stringCopy.Ptr());
    EXPECT_EQ(0u, stringCopy.Bytes());
    EXPECT_NE(nullptr, binaryCopy.Ptr());
    EXPECT_EQ(0u, binaryCopy.Bytes());
}

TEST(Property, ProcessValueSetsChangedOnFirstAndDifferentValuesOnly)
{
    int calls = 0;
    // The callback gets its state through the void pointer handed to MakeFunctorC, so the lambda
    // captures nothing and the counter is passed by address. The counter must outlive the property
    // that holds the functor.
    auto onChanged = [](void* aPtr) { ++*static_cast<int*>(aPtr); };
    PropertyInt property("Volume", MakeFunctorC(onChanged, &calls));
    FakeProcessor processor;

    // The first value counts even when it equals the initial 0.
    property.ProcessValue(processor, Brn("0"));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_TRUE(property.ReportChanged());
    EXPECT_EQ(1, calls);
    // The first report consumed the flag, so a second one without a new change returns false and
    // does not run the functor again.
    EXPECT_FALSE(property.ReportChanged());
    EXPECT_EQ(1, calls);

    property.ProcessValue(processor, Brn("0"));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_FALSE(property.ReportChanged());

    // Follows an equal value that changed nothing, so this is the second change: the count goes
    // from 1 to 2 and the functor runs for the second time.
    property.ProcessValue(processor, Brn("7"));
    EXPECT_EQ(2u, property.ChangeCount());
    EXPECT_EQ(7, property.Value());
    EXPECT_TRUE(property.ReportChanged());
    EXPECT_EQ(2, calls);
}

TEST(Property, FirstProcessedStringCountsEvenWhenEmpty)
{
    PropertyString property("Name", Functor());
    FakeProcessor processor;
    property.ProcessValue(processor, Brn(""));
    EXPECT_EQ(1u, property.ChangeCount());
    // An empty functor still consumes the flag.
    EXPECT_TRUE(property.ReportChanged());
    EXPECT_FALSE(property.ReportChanged());
    property.ProcessValue(processor, Brn("abc"));
    EXPECT_TRUE(processor.iSawEmpty);
    // This is the telling call, as "abc" is already stored. If the decoder were handed the stored
    // buffer, it would append and produce "abcabc", which would also count as a third change.
    property.ProcessValue(processor, Brn("abc"));
    EXPECT_TRUE(processor.iSawEmpty);
    EXPECT_EQ("abc", Str(property.Value()));
    EXPECT_EQ(2u, property.ChangeCount());
}

TEST(Property, ResetChangeCountMakesTheValueUnknownAgain)
{
    PropertyUint property("Count", Functor());
    FakeProcessor processor;
    EXPECT_TRUE(property.SetValue(5));
    property.ResetChangeCount();
    EXPECT_EQ(0u, property.ChangeCount());
    EXPECT_THROW(property.Value(), PropertyError);
    // The same 5 is a change again, because the reset made the value unknown, and counting
    // restarts at 1. The second reset below repeats this through ProcessValue, which in addition
    // sets the changed flag.
    EXPECT_TRUE(property.SetValue(5));
    EXPECT_EQ(1u, property.ChangeCount());
    property.ResetChangeCount();
    property.ProcessValue(processor, Brn("5"));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_TRUE(property.ReportChanged());
}

// A decoder that fails part-way must leave value, count and flag as they were,
// whatever it wrote into the result before failing.
TEST(Property, FailedProcessValueKeepsThePreviousValue)
{
    FakeProcessor processor;
    struct Case
    {
        const char* iLabel;
        std::function<Property*()> iCreate;
        std::function<void(Property&)> iStore; // a value other than what the processor writes
        std::function<std::string(Property&)> iRead;
    };
    // The functions of a row belong together: iStore and iRead downcast without a check to the
    // class that iCreate builds. The stored values differ from what the decoder leaves behind on
    // failure, for example 42 against -999, or "keep" against "bad", so a value that leaked
    // through would be noticed.
    const Case cases[] = {
        {"String", [] { return new PropertyString("p", Functor()); },
         [](Property& p) { static_cast<PropertyString&>(p).SetValue(Brn("keep")); },
         [](Property& p) { return Str(static_cast<PropertyString&>(p).Value()); }},
        {"Int", [] { return new PropertyInt("p", Functor()); },
         [](Property& p) { static_cast<PropertyInt&>(p).SetValue(42); },
         [](Property& p) { return std::to_string(static_cast<PropertyInt&>(p).Value()); }},
        {"Uint", [] { return new PropertyUint("p", Functor()); },
         [](Property& p) { static_cast<PropertyUint&>(p).SetValue(42); },
         [](Property& p) { return std::to_string(static_cast<PropertyUint&>(p).Value()); }},
        {"Bool", [] { return new PropertyBool("p", Functor()); },
         [](Property& p) { static_cast<PropertyBool&>(p).SetValue(true); },
         [](Property& p) { return std::string(static_cast<PropertyBool&>(p).Value() ? "true" : "false"); }},
        {"Binary", [] { return new PropertyBinary("p", Functor()); },
         [](Property& p) { static_cast<PropertyBinary&>(p).SetValue(Brn("keep")); },
         [](Property& p) { return Str(static_cast<PropertyBinary&>(p).Value()); }},
    };
    for (const Case& c : cases) {
        // Takes over the raw pointer from iCreate; deletion through the base class works because
        // Property has a virtual destructor.
        std::unique_ptr<Property> property(c.iCreate());
        c.iStore(*property);
        const std::string before = c.iRead(*property);
        EXPECT_THROW(property->ProcessValue(processor, Brn("bad")), HttpError) << c.iLabel;
        EXPECT_EQ(before, c.iRead(*property)) << c.iLabel;
        // The count of 1 comes from iStore alone. SetValue does not set the changed flag, so a
        // true result from ReportChanged could come only from the failed decode.
        EXPECT_EQ(1u, property->ChangeCount()) << c.iLabel;
        EXPECT_FALSE(property->ReportChanged()) << c.iLabel;

        // Without a value, a failure leaves it without one.
        property->ResetChangeCount();
        EXPECT_THROW(property->ProcessValue(processor, Brn("bad")), HttpError) << c.iLabel;
        EXPECT_EQ(0u, property->ChangeCount()) << c.iLabel;
        EXPECT_FALSE(property->ReportChanged()) << c.iLabel;
    }
}

TEST(Property, FailedProcessValueLeavesTheLockFree)
{
    PropertyInt property("p", Functor());
    FakeProcessor processor;
    // The decoder throws while "PROP" is held, so the lock has to be released as the exception
    // unwinds.
    EXPECT_THROW(property.ProcessValue(processor, Brn("bad")), HttpError);
    EXPECT_TRUE(property.SetValue(3)); // would assert on a relock of "PROP"
    EXPECT_EQ(3, property.Value());
}

namespace {

// Starts a property's count near the top without 2^32 real changes.
class PropertyUintAtCount : public PropertyUint
{
public:
    // The count is a protected member, hence the subclass. Starting from a non-zero count also
    // makes the property treat its initial content as a known value, so the first value a test
    // stores must differ from what the constructor left.
    PropertyUintAtCount(uint32_t aCount) : PropertyUint("p", Functor()) { iChangeCount.store(aCount); }
};

} // namespace

TEST(Property, ChangeCountSkipsZeroWhenItWraps)
{
    // The count starts at 4294967294. The first change takes it to 4294967295; the second would
    // wrap to 0 and must become 1 instead, because 0 would declare the value unknown and Value()
    // would throw although 2 has just been stored.
    PropertyUintAtCount property(kUintMax - 1);
    FakeProcessor processor;
    EXPECT_TRUE(property.SetValue(1));
    EXPECT_EQ(kUintMax, property.ChangeCount());
    EXPECT_TRUE(property.SetValue(2));
    EXPECT_EQ(1u, property.ChangeCount());
    EXPECT_EQ(2u, property.Value());
    EXPECT_FALSE(property.SetValue(2));

    // Repeats the wrap through ProcessValue, the other way in which a value is stored.
    PropertyUintAtCount processed(kUintMax);
    processed.ProcessValue(processor, Brn("9"));
    EXPECT_EQ(1u, processed.ChangeCount());
    EXPECT_EQ(9u, processed.Value());
    EXPECT_TRUE(processed.ReportChanged());
}

TEST(Property, WriteHandsTheNameAndStoredValueToTheWriter)
{
    PropertyString pString("s", Functor());
    PropertyInt pInt("i", Functor());
    PropertyUint pUint("u", Functor());
    PropertyBool pBool("b", Functor());
    PropertyBinary pBinary("x", Functor());
    pString.SetValue(Brn("text"));
    pInt.SetValue(-3);
    // Larger than the highest int32_t, so a value passed on as a signed number would appear as a
    // negative one in the recorded text.
    pUint.SetValue(4000000000u);
    pBool.SetValue(true);
    pBinary.SetValue(Brn("\x01\x02", 2));
    RecordingWriter writer;
    pString.Write(writer);
    pInt.Write(writer);
    pUint.Write(writer);
    pBool.Write(writer);
    pBinary.Write(writer);
    // The length 11 is nine characters for "Binary x=" plus the two value bytes. No "End" is
    // expected: Write adds its property, and completing the message is left to the code that
    // drives the writer.
    const std::vector<std::string> expected = {
        "String s=text", "Int i=-3", "Uint u=4000000000", "Bool b=true", std::string("Binary x=\x01\x02", 11),
    };
    EXPECT_EQ(expected, writer.iCalls);
}

// The copy is made under "PROP": it is always one whole stored value, never a
// buffer freed by a concurrent SetValue (which the sanitizer build would catch).
TEST(Property, CopyValueNeverSeesAHalfStoredValue)
{
    // The two values differ in length and in letter, so a truncated or mixed copy equals neither
    // of them.
    const std::string shortValue(3, 's');
    const std::string longValue(4096, 'L');
    PropertyString property("s", Functor());
    // A value has to be present before the reads begin, since CopyValue raises PropertyError while
    // none is known.
    property.SetValue(Brn(shortValue.c_str()));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20000; i++) {
            // Alternates starting with the long value while the short one is stored, so each of
            // the 20000 calls is a real change and not an equal value that is skipped.
            property.SetValue(Brn((i % 2 == 0 ? longValue : shortValue).c_str()));
        }
        done = true;
    });
    uint32_t bad = 0;
    uint32_t reads = 0;
    // The second condition ensures at least one read even if the writer thread finishes before
    // this loop starts.
    while (!done.load() || reads == 0) {
        Brhz copy;
        property.CopyValue(copy);
        const std::string value = Str(copy);
        if (value != shortValue && value != longValue) {
            // Counted here and checked once after the join, so a failure is reported as one total
            // and the loop still runs until the writer has finished.
            bad++;
        }
        reads++;
    }
    writer.join();
    EXPECT_EQ(0u, bad);
}


// Action

TEST(Action, KeepsArgumentOrderAndDeletesEveryParameter)
{
    std::vector<std::string> deleted;
    {
        Action action("SetVolume");
        EXPECT_EQ("SetVolume", Str(action.Name()));
        // Inputs and outputs are added in turn, so an argument that ended up in the wrong list, or
        // in the wrong place within it, would show below.
        action.AddInputParameter(new CountedParameter("in1", deleted));
        action.AddOutputParameter(new CountedParameter("out1", deleted));
        action.AddInputParameter(new CountedParameter("in2", deleted));
        action.AddOutputParameter(new CountedParameter("out2", deleted));
        ASSERT_EQ(2u, action.InputParameters().size());
        ASSERT_EQ(2u, action.OutputParameters().size());
        EXPECT_EQ("in1", Str(action.InputParameters()[0]->Name()));
        EXPECT_EQ("in2", Str(action.InputParameters()[1]->Name()));
        EXPECT_EQ("out1", Str(action.OutputParameters()[0]->Name()));
        EXPECT_EQ("out2", Str(action.OutputParameters()[1]->Name()));
        // The refused null leaves no trace: the action is still destroyed normally, and the list
        // of deletions holds just the four real parameters.
        EXPECT_EQ(kFile, AssertionFile([&] { action.AddInputParameter(nullptr); }));
        EXPECT_EQ(kFile, AssertionFile([&] { action.AddOutputParameter(nullptr); }));
    }
    // The recorded order also shows how the destructor proceeds: inputs first, then outputs, both
    // in the order they were added.
    EXPECT_EQ((std::vector<std::string>{"in1", "in2", "out1", "out2"}), deleted);
}

TEST(Action, BrxNameIsCopied)
{
    Bws<16> name("Play");
    Action action(name);
    // Overwrites the caller's buffer after construction. An action that kept a view of it instead
    // of a copy would now return "Stop".
    name.Replace("Stop");
    EXPECT_EQ("Play", Str(action.Name()));
}


// ServiceType and Service

TEST(ServiceType, TextTable)
{
    const std::string longDomain = std::string(100, 'd') + ".example.com";
    struct Case
    {
        const char* iLabel;
        std::string iDomain;
        const char* iName;
        uint32_t iVersion;
        const char* iVersionText;
        std::string iUrn;
        std::string iUpnpUrn;
        std::string iPathSegment;
        std::string iServiceId;
    };
    // The domain takes three forms. The URN and the path segment keep its dots, while the wire URN
    // and the service id replace them with hyphens. Only in the wire URN does the exact domain
    // "upnp.org" become "schemas-upnp-org"; "x.upnp.org" merely turns into "x-upnp-org". The
    // largest uint32_t needs ten digits, the longest version text there can be.
    const Case cases[] = {
        {"AVTransport", "upnp.org", "AVTransport", 1, "1",
         "urn:upnp.org:service:AVTransport:1", "urn:schemas-upnp-org:service:AVTransport:1",
         "upnp.org-AVTransport-1", "urn:upnp-org:serviceId:AVTransport"},
        {"ContentDirectory", "upnp.org", "ContentDirectory", 3, "3",
         "urn:upnp.org:service:ContentDirectory:3", "urn:schemas-upnp-org:service:ContentDirectory:3",
         "upnp.org-ContentDirectory-3", "urn:upnp-org:serviceId:ContentDirectory"},
        {"several dots", "av.example.com", "Playlist", 2, "2",
         "urn:av.example.com:service:Playlist:2", "urn:av-example-com:service:Playlist:2",
         "av.example.com-Playlist-2", "urn:av-example-com:serviceId:Playlist"},
        {"upnp.org only as a whole", "x.upnp.org", "T", 1, "1",
         "urn:x.upnp.org:service:T:1", "urn:x-upnp-org:service:T:1",
         "x.upnp.org-T-1", "urn:x-upnp-org:serviceId:T"},
        {"ten-digit version", "upnp.org", "T", 4294967295u, "4294967295",
         "urn:upnp.org:service:T:4294967295", "urn:schemas-upnp-org:service:T:4294967295",
         "upnp.org-T-4294967295", "urn:upnp-org:serviceId:T"},
        {"version 0", "a", "T", 0, "0", "urn:a:service:T:0", "urn:a:service:T:0", "a-T-0", "urn:a:serviceId:T"},
        {"empty parts", "", "", 1, "1", "urn::service::1", "urn::service::1", "--1", "urn::serviceId:"},
        {"long domain", longDomain, "T", 1, "1",
         "urn:" + longDomain + ":service:T:1", "urn:" + std::string(100, 'd') + "-example-com:service:T:1",
         longDomain + "-T-1", "urn:" + std::string(100, 'd') + "-example-com:serviceId:T"},
    };
    for (const Case& c : cases) {
        ServiceType type(c.iDomain.c_str(), c.iName, c.iVersion);
        EXPECT_EQ(c.iDomain, Str(type.Domain())) << c.iLabel;
        EXPECT_EQ(c.iName, Str(type.Name())) << c.iLabel;
        EXPECT_EQ(c.iVersion, type.Version()) << c.iLabel;
        EXPECT_EQ(c.iVersionText, Str(type.VersionText())) << c.iLabel;
        EXPECT_EQ(c.iUrn, Str(type.Urn())) << c.iLabel;
        EXPECT_EQ(c.iUpnpUrn, Str(type.UpnpUrn())) << c.iLabel;
        EXPECT_EQ(c.iPathSegment, Str(type.PathSegment())) << c.iLabel;
        EXPECT_EQ(c.iServiceId, Str(type.ServiceId())) << c.iLabel;
        // NUL-terminated, for callers that pass them on as C strings.
        EXPECT_EQ('\0', reinterpret_cast<const char*>(type.Urn().Ptr())[type.Urn().Bytes()]) << c.iLabel;
    }
}

TEST(ServiceType, TextsAreBuiltOnceAndStayPut)
{
    ServiceType type(Brn("upnp.org"), Brn("RenderingControl"), 1);
    const Brx* urn = &type.Urn();
    // Both the buffer object and its bytes are remembered, because a text rebuilt or reallocated
    // while the others are being built could keep the one address and change the other.
    const uint8_t* bytes = type.Urn().Ptr();
    (void)type.UpnpUrn();
    (void)type.ServiceId();
    EXPECT_EQ(urn, &type.Urn());
    EXPECT_EQ(bytes, type.Urn().Ptr());
    EXPECT_EQ(type.PathSegment().Ptr(), type.PathSegment().Ptr());
}

TEST(ServiceType, CopyTakesTheUrnAndBuildsTheRest)
{
    ServiceType source("upnp.org", "AVTransport", 2);
    // None of the source's texts has been requested yet, so the copy has to obtain a URN that is
    // not built at this point.
    ServiceType copy(source);
    EXPECT_EQ("urn:upnp.org:service:AVTransport:2", Str(copy.Urn()));
    // Separate storage means the copy does not depend on the source staying alive.
    EXPECT_NE(source.Urn().Ptr(), copy.Urn().Ptr());
    EXPECT_EQ("upnp.org-AVTransport-2", Str(copy.PathSegment()));
    EXPECT_EQ("urn:schemas-upnp-org:service:AVTransport:2", Str(copy.UpnpUrn()));
    EXPECT_EQ("2", Str(copy.VersionText()));
    EXPECT_EQ(2u, copy.Version());
}

TEST(ServiceType, ConcurrentFirstUseBuildsOneText)
{
    ServiceType type("upnp.org", "ConnectionManager", 1);
    const uint8_t* seen[8] = {};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run. Each thread writes its own slot, and the slots are read after the joins, so the
        // array needs no lock.
        threads.emplace_back([&, i] { seen[i] = type.ServiceId().Ptr(); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 1; i < 8; i++) {
        // Equal pointers mean that the threads all received the same finished text; a second build
        // by a late thread could have left some of them with a different or freed buffer.
        EXPECT_EQ(seen[0], seen[i]);
    }
    EXPECT_EQ("urn:upnp-org:serviceId:ConnectionManager", Str(type.ServiceId()));
}

TEST(Service, HoldsItsServiceType)
{
    class TestService : public Service
    {
    public:
        TestService() : Service("kelvo.example", "Product", 4) {}
    };
    TestService service;
    // The version and the dotted domain passed to the base constructor reach the stored type
    // unchanged; the wire form below differs by the hyphen in the domain.
    EXPECT_EQ("urn:kelvo.example:service:Product:4", Str(service.ServiceType().Urn()));
    EXPECT_EQ("urn:kelvo-example:service:Product:4", Str(service.ServiceType().UpnpUrn()));
}

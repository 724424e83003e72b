/*
 * Sets, clears and reads an Error record and writes it to an IAsyncOutput that keeps the key and
 * value pairs in order of arrival. A record with a level set gives level, code and description as
 * text, while an empty one gives no pairs.
 */
#include <Quintara/Error.h>
#include <Quintara/Buffer.h>
#include <Quintara/Net/FunctorAsync.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace Quintara;
using namespace Quintara::Net;

namespace {

class RecordingOutput : public IAsyncOutput
{
public:
    void Output(const char* aKey, const char* aValue) override
    {
        // A failed ASSERT returns from Output(), so a null value never reaches the std::string
        // built below.
        ASSERT_NE(nullptr, aValue) << aKey;
        iPairs.emplace_back(aKey, aValue);
    }
    std::vector<std::pair<std::string, std::string>> iPairs;
};

} // namespace

TEST(Error, StartsEmpty)
{
    Error error;
    EXPECT_EQ(Error::eNone, error.Level());
    EXPECT_EQ(0u, error.Code());
    EXPECT_EQ(0u, error.Description().Bytes());
    EXPECT_STREQ("", error.DescriptionZ());
    EXPECT_STREQ("None", error.LevelName());
}

TEST(Error, OutputsLevelCodeAndDescription)
{
    Error error;
    error.Set(Error::eHttp, 404, Brn("Not Found"));
    RecordingOutput output;
    error.Output(output);
    const std::vector<std::pair<std::string, std::string>> expected = {
        { "ErrorLevel", "HTTP" },
        { "ErrorCode", "404" },
        { "ErrorDescription", "Not Found" },
    };
    EXPECT_EQ(expected, output.iPairs);
}

TEST(Error, RegressionEmptyDescriptionIsEmptyText)
{
    Error error;
    // This is the largest 32-bit code; written as a signed number it would come out as -1.
    error.Set(Error::eSocket, 4294967295u, Brx::Empty());
    RecordingOutput output;
    error.Output(output);
    // ASSERT, because the next lines index into the list and would read past the end of a shorter
    // one.
    ASSERT_EQ(3u, output.iPairs.size());
    EXPECT_EQ("4294967295", output.iPairs[1].second);
    EXPECT_EQ("", output.iPairs[2].second);

    error.Clear();
    EXPECT_STREQ("", error.DescriptionZ());
}

TEST(Error, NoneOutputsNothing)
{
    Error error;
    RecordingOutput output;
    error.Output(output);
    EXPECT_TRUE(output.iPairs.empty());
}

TEST(Error, SetReplacesAndClearResets)
{
    Error error;
    error.Set(Error::eUpnp, 501, Brn("Action Failed"));
    error.Set(Error::eService, 2, Brn("Invalid output parameter"));
    EXPECT_EQ(Error::eService, error.Level());
    EXPECT_EQ(2u, error.Code());
    EXPECT_STREQ("Invalid output parameter", error.DescriptionZ());

    // A description that is a view of the record's own text.
    error.Set(Error::eAsync, 3, error.Description());
    // The text survives only if Set() does not wipe its own storage before it has read the
    // argument.
    EXPECT_STREQ("Invalid output parameter", error.DescriptionZ());

    error.Clear();
    EXPECT_EQ(Error::eNone, error.Level());
    EXPECT_EQ(0u, error.Code());
    EXPECT_EQ(0u, error.Description().Bytes());
}

TEST(Error, LevelNames)
{
    // 5 is the last level with a name of its own. Values beyond it, up to the largest 32-bit one,
    // fall back to "None".
    const std::vector<std::pair<uint32_t, const char*>> cases = {
        { 0, "None" }, { 1, "Socket" }, { 2, "HTTP" }, { 3, "UPnP" },
        { 4, "Service" }, { 5, "Async" }, { 6, "None" }, { 7, "None" }, { 0xffffffffu, "None" },
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.second, Error::LevelName((Error::ELevel)c.first)) << c.first;
    }
    Error error;
    error.Set(Error::eUpnp, 1, Brn("x"));
    // The form without an argument takes the level from the record itself.
    EXPECT_STREQ("UPnP", error.LevelName());
}

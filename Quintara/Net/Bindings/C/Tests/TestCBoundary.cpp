#include <Quintara/Net/Bindings/C/CBoundary.h>
#include <Quintara/Exception.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace Quintara;

namespace {

class ReportRecorder : public IUnhandledExceptionHook
{
public:
    void Report(Exception& aException) override { iReports.push_back(std::string("Exception ") + aException.Message()); }
    void Report(std::exception& aException) override { iReports.push_back(std::string("std ") + aException.what()); }
    void Report(const char* aMessage, const char* aFile, uint32_t aLine) override
    {
        iReports.push_back(std::string("other ") + aMessage + " " + aFile + " " + std::to_string(aLine));
    }
    void ReportAssertion(const char*, uint32_t) override {}
    void ReportText(const char*) override {}
    std::vector<std::string> iReports;
};

class CBoundaryTest : public ::testing::Test
{
protected:
    void SetUp() override { SetUnhandledExceptionHook(&iRecorder); }
    void TearDown() override { SetUnhandledExceptionHook(nullptr); }
    ReportRecorder iRecorder;
};

} // namespace

TEST_F(CBoundaryTest, ResultPassesThroughWithoutReport)
{
    EXPECT_EQ(7u, CBoundary([] { return 7u; }));
    int target = 0;
    EXPECT_EQ(&target, CBoundary([&] { return &target; }));
    EXPECT_EQ(3, CBoundary([] { return 3; }, -1));
    bool ran = false;
    CBoundary([&] { ran = true; });
    EXPECT_TRUE(ran);
    EXPECT_TRUE(iRecorder.iReports.empty());
}

TEST_F(CBoundaryTest, EachKindOfExceptionIsReportedAndGivesTheFailureValue)
{
    struct Case
    {
        const char* iLabel;
        void (*iThrow)();
        const char* iReport;
    };
    const Case cases[] = {
        {"assertion", [] { ASSERTS(); }, "Exception AssertionFailed"},
        {"library exception", [] { THROW(NetworkError); }, "Exception NetworkError"},
        {"std::exception", [] { throw std::runtime_error("boom"); }, "std boom"},
        {"anything else", [] { throw 42; }, "other Unknown Exception Unknown File 0"},
    };
    for (const Case& c : cases) {
        iRecorder.iReports.clear();
        EXPECT_EQ(nullptr, CBoundary([&] { c.iThrow(); return "value"; })) << c.iLabel;
        EXPECT_EQ(0u, CBoundary([&] { c.iThrow(); return 1u; })) << c.iLabel;
        EXPECT_EQ(-1, CBoundary([&] { c.iThrow(); return 0; }, -1)) << c.iLabel;
        CBoundary([&] { c.iThrow(); });
        EXPECT_EQ(std::vector<std::string>(4, c.iReport), iRecorder.iReports) << c.iLabel;
    }
}

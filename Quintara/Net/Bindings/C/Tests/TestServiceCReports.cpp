#include <Quintara/Net/Bindings/C/ServiceC.h>
#include <Quintara/Exception.h>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Which failures of the service model's C API are reported as unhandled and
// which are quiet answers; the C program beside this one covers the results.

using namespace Quintara;

namespace {

class ReportRecorder : public IUnhandledExceptionHook
{
public:
    void Report(Exception& aException) override
    {
        iReports.push_back(std::string(aException.Message()) + " " + aException.File());
    }
    void Report(std::exception& aException) override { iReports.push_back(std::string("std ") + aException.what()); }
    void Report(const char* aMessage, const char*, uint32_t) override { iReports.push_back(aMessage); }
    void ReportAssertion(const char*, uint32_t) override {}
    void ReportText(const char*) override {}
    std::vector<std::string> iReports;
};

class ServiceCReports : public ::testing::Test
{
protected:
    void SetUp() override { SetUnhandledExceptionHook(&iRecorder); }
    void TearDown() override { SetUnhandledExceptionHook(nullptr); }
    ReportRecorder iRecorder;
};

} // namespace

// No event has arrived yet: an expected state that must not reach the
// fatal-error handler, whose default ends the process.
TEST_F(ServiceCReports, GettersOfValuelessPropertiesAreQuiet)
{
    ServiceProperty pInt = ServicePropertyCreateIntCp("i", nullptr, nullptr);
    ServiceProperty pUint = ServicePropertyCreateUintCp("u", nullptr, nullptr);
    ServiceProperty pBool = ServicePropertyCreateBoolCp("b", nullptr, nullptr);
    ServiceProperty pString = ServicePropertyCreateStringCp("s", nullptr, nullptr);
    ServiceProperty pBinary = ServicePropertyCreateBinaryCp("x", nullptr, nullptr);
    int32_t iv = 0;
    uint32_t uv = 0;
    const char* data = nullptr;
    const uint8_t* bytes = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(-1, ServicePropertyValueInt(pInt, &iv));
    EXPECT_EQ(-1, ServicePropertyValueUint(pUint, &uv));
    EXPECT_EQ(-1, ServicePropertyValueBool(pBool, &uv));
    EXPECT_EQ(nullptr, ServicePropertyValueString(pString));
    EXPECT_EQ(-1, ServicePropertyGetValueString(pString, &data, &len));
    EXPECT_EQ(-1, ServicePropertyGetValueBinary(pBinary, &bytes, &len));
    EXPECT_TRUE(iRecorder.iReports.empty());
    for (ServiceProperty p : {pInt, pUint, pBool, pString, pBinary}) {
        ServicePropertyDestroy(p);
    }
    EXPECT_TRUE(iRecorder.iReports.empty());
}

TEST_F(ServiceCReports, MisuseIsReportedWithItsSite)
{
    const std::string service = "AssertionFailed Quintara/Net/Service";
    const std::string binding = "AssertionFailed Quintara/Net/Bindings/C/ServiceC";
    ServiceProperty str = ServicePropertyCreateStringCp("s", nullptr, nullptr);
    int32_t iv = 0;
    struct Case
    {
        const char* iLabel;
        std::function<bool()> iCall; // true when the failure value came back
        std::string iReport;
    };
    const Case cases[] = {
        {"Int step 0", [] { return ServiceParameterCreateInt("p", 0, 10, 0) == nullptr; }, service},
        {"Int step -1", [] { return ServiceParameterCreateInt("p", INT32_MIN, INT32_MAX, -1) == nullptr; }, service},
        {"Uint step 0", [] { return ServiceParameterCreateUint("p", 0, 0, 0) == nullptr; }, service},
        {"max below min", [] { return ServiceParameterCreateUint("p", 2, 1, 1) == nullptr; }, service},
        {"related to null", [] { return ServiceParameterCreateRelated("p", nullptr) == nullptr; }, binding},
        {"Dv of null", [] { return ServicePropertyCreateStringDv(nullptr) == nullptr; }, binding},
        {"Dv of related", [&] {
             ServiceParameter rel = ServiceParameterCreateRelated("r", str);
             const bool failed = ServicePropertyCreateIntDv(rel) == nullptr;
             // Refused, so still the caller's: an action frees it.
             ServiceAction owner = ServiceActionCreate("owner");
             ServiceActionAddInputParameter(owner, rel);
             ServiceActionDestroy(owner);
             return failed;
         }, service},
        {"null property", [&] { return ServicePropertyValueInt(nullptr, &iv) == -1; }, binding},
        {"null out-value", [&] { return ServicePropertyGetValueString(str, nullptr, nullptr) == -1; }, binding},
        {"wrong kind", [&] { return ServicePropertySetValueInt(str, 1) == 0; }, binding},
        {"null action", [] { return ServiceActionName(nullptr) == nullptr; }, binding},
        {"null parameter", [] {
             ServiceAction action = ServiceActionCreate("a");
             ServiceActionAddOutputParameter(action, nullptr);
             ServiceActionDestroy(action);
             return true;
         }, binding},
        {"bytes without storage", [&] { return ServicePropertySetValueStringAsBuffer(str, nullptr, 3) == 0; }, binding},
    };
    for (const Case& c : cases) {
        iRecorder.iReports.clear();
        EXPECT_TRUE(c.iCall()) << c.iLabel;
        EXPECT_EQ(std::vector<std::string>{c.iReport}, iRecorder.iReports) << c.iLabel;
    }
    ServicePropertyDestroy(str);
}

// The string getters copy while the property's lock is held, so a concurrent
// setter cannot free the bytes being copied (the sanitizer build checks this).
TEST_F(ServiceCReports, GettersCopyWholeValuesWhileAnotherThreadSets)
{
    const std::string shortValue(2, 's');
    const std::string longValue(2048, 'L');
    ServiceProperty p = ServicePropertyCreateStringCp("s", nullptr, nullptr);
    ServicePropertySetValueString(p, shortValue.c_str());
    std::atomic<bool> done{false};
    std::thread setter([&] {
        for (int i = 0; i < 10000; i++) {
            ServicePropertySetValueString(p, (i % 2 == 0 ? longValue : shortValue).c_str());
        }
        done = true;
    });
    uint32_t bad = 0;
    uint32_t reads = 0;
    while (!done.load() || reads == 0) {
        const char* data = nullptr;
        uint32_t len = 0;
        if (ServicePropertyGetValueString(p, &data, &len) != 0 || data == nullptr) {
            bad++;
        }
        else {
            const std::string value(data, len);
            if ((value != shortValue && value != longValue) || data[len] != '\0') {
                bad++;
            }
            free(const_cast<char*>(data));
        }
        char* copy = ServicePropertyValueString(p);
        if (copy == nullptr || (strcmp(copy, shortValue.c_str()) != 0 && strcmp(copy, longValue.c_str()) != 0)) {
            bad++;
        }
        free(copy);
        reads++;
    }
    setter.join();
    EXPECT_EQ(0u, bad);
    EXPECT_TRUE(iRecorder.iReports.empty());
    ServicePropertyDestroy(p);
}

#ifndef HEADER_QUINTARA_TESTS_NETNS
#define HEADER_QUINTARA_TESTS_NETNS

// Test support: changes to the private network namespace the test runner made
// (scripts/netns). Outside such a namespace nothing is changed and tests skip.

#include <string>

namespace Quintara {
namespace Test {

// True inside the runner's private namespace, where links may be added freely.
bool InPrivateNetns();

// Moves this test process into a network namespace of its own, set up like the
// suite's (only lo, multicast routed to it), so that links it adds are seen by no
// test running beside it. ctest runs each test case in its own process.
bool IsolateNetwork();

// Runs `ip ARGS`; returns true on success. Output goes to the test log.
bool Ip(const std::string& aArgs);

// A veth pair whose first end carries an IPv4 address, removed on destruction.
// Addresses come from the documentation ranges (192.0.2.0/24, 198.51.100.0/24).
class VethPair
{
public:
    VethPair(const std::string& aName, const std::string& aAddressWithPrefix);
    ~VethPair();
    const std::string& Name() const { return iName; }
    bool Ok() const { return iOk; }
    bool AddAddress(const std::string& aAddressWithPrefix);
    bool RemoveAddress(const std::string& aAddressWithPrefix);
    bool SetUp(bool aUp);
private:
    std::string iName;
    bool iOk;
};

} // namespace Test
} // namespace Quintara

// Skips the current GoogleTest test outside the private namespace.
#define KELVO_REQUIRE_NETNS()                                             \
    do {                                                                  \
        if (!::Quintara::Test::InPrivateNetns()) {                        \
            GTEST_SKIP() << "needs the private network namespace of scripts/netns"; \
        }                                                                 \
    } while (0)

#endif // HEADER_QUINTARA_TESTS_NETNS

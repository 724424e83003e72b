#ifndef HEADER_QUINTARA_TESTS_NETNS
#define HEADER_QUINTARA_TESTS_NETNS

// Test support: changes to the private network namespace the test runner made
// (scripts/netns). Outside such a namespace nothing is changed and tests skip.

#include <string>

namespace Quintara {
namespace Test {

// True inside the runner's private namespace, where links may be added freely.
bool InPrivateNetns();

// Moves the calling thread into a network namespace of its own, set up like the
// suite's (only lo, multicast routed to it), so that links it adds are seen by no
// test running beside it and links others add are not seen here. Threads started
// afterwards, and the `ip` commands, inherit it. ctest runs each test case in its
// own process. Call it before the test starts any thread of its own.
bool IsolateNetwork();

// IsolateNetwork for one scope: the calling thread returns to the namespace it came
// from at the end, so that later tests of the same process see the suite's again.
class IsolatedNetwork
{
public:
    IsolatedNetwork();
    ~IsolatedNetwork();
    IsolatedNetwork(const IsolatedNetwork&) = delete;
    IsolatedNetwork& operator=(const IsolatedNetwork&) = delete;
    bool Ok() const { return iOk; }
private:
    int iOuter; // descriptor of the namespace to return to
    bool iOk;
};

// Runs `ip ARGS`; returns true on success. Output goes to the test log.
bool Ip(const std::string& aArgs);

// A veth pair, both ends up with multicast on, removed on destruction. The first end
// carries the given IPv4 address (none when empty); the peer is named after it with a
// trailing 'p'. Addresses come from ranges no real network of the host is likely to
// use (192.0.2.0/24, 198.51.100.0/24, 10.77.0.0/16 and the like).
class VethPair
{
public:
    VethPair(const std::string& aName, const std::string& aAddressWithPrefix);
    ~VethPair();
    VethPair(const VethPair&) = delete;
    VethPair& operator=(const VethPair&) = delete;
    const std::string& Name() const { return iName; }
    std::string PeerName() const { return iName + "p"; }
    bool Ok() const { return iOk; }
    bool AddAddress(const std::string& aAddressWithPrefix);
    bool RemoveAddress(const std::string& aAddressWithPrefix);
    // A secondary address of a subnet takes over when the primary goes, as a new lease
    // does; by default Linux deletes the secondaries with it.
    bool PromoteSecondaries();
    bool SetUp(bool aUp);
    // Deletes the pair now (both ends go); the destructor then does nothing.
    bool Remove();
private:
    std::string iName;
    bool iOk;
    bool iRemoved;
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

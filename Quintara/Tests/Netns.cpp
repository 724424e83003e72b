/*
 * Changes the network setup for tests by running the ip tool through the shell and by moving the
 * calling thread between network namespaces. Every ip command a VethPair issues goes through Ip,
 * which refuses to run unless the runner's environment flag is set. Failures come back as false,
 * and the two classes keep the outcome of construction for Ok.
 */
#include <Quintara/Tests/Netns.h>

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>

namespace Quintara {
namespace Test {

bool InPrivateNetns()
{
    const char* flag = getenv("KELVO_TEST_NETNS");
    return flag != nullptr && std::string(flag) == "1";
}

bool IsolateNetwork()
{
    // The flag is tested first, so unshare is not reached outside the runner's namespace.
    if (!InPrivateNetns() || unshare(CLONE_NEWNET) != 0) {
        return false;
    }
    return system("ip link set lo up && ip link set lo multicast on && "
                  "ip route add 224.0.0.0/4 dev lo") == 0;
}

IsolatedNetwork::IsolatedNetwork()
    : iOuter(-1)
    , iOk(false)
{
    if (!InPrivateNetns()) {
        return;
    }
    // Has to be opened before IsolateNetwork, while the thread is still in the namespace the
    // destructor returns to.
    iOuter = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (iOuter >= 0) {
        iOk = IsolateNetwork();
    }
}

IsolatedNetwork::~IsolatedNetwork()
{
    if (iOuter >= 0) {
        (void)setns(iOuter, CLONE_NEWNET);
        (void)close(iOuter);
    }
}

bool Ip(const std::string& aArgs)
{
    if (!InPrivateNetns()) {
        return false;
    }
    const std::string cmd = "ip " + aArgs;
    return system(cmd.c_str()) == 0;
}

VethPair::VethPair(const std::string& aName, const std::string& aAddressWithPrefix)
    : iName(aName)
    , iOk(false)
    , iRemoved(false)
{
    // The chain stops at the first failure; the named end comes up last, with its address already
    // set.
    iOk = Ip("link add " + iName + " type veth peer name " + PeerName())
       && Ip("link set " + PeerName() + " multicast on")
       && Ip("link set " + PeerName() + " up")
       && (aAddressWithPrefix.empty() || Ip("addr add " + aAddressWithPrefix + " dev " + iName))
       && Ip("link set " + iName + " multicast on")
       && Ip("link set " + iName + " up");
}

VethPair::~VethPair()
{
    (void)Remove();
}

bool VethPair::Remove()
{
    if (iRemoved) {
        return true;
    }
    // Set before the command runs, so the destructor issues no second delete.
    iRemoved = true;
    // Deleting one end removes the pair.
    return Ip("link del " + iName);
}

bool VethPair::AddAddress(const std::string& aAddressWithPrefix)
{
    return Ip("addr add " + aAddressWithPrefix + " dev " + iName);
}

bool VethPair::RemoveAddress(const std::string& aAddressWithPrefix)
{
    return Ip("addr del " + aAddressWithPrefix + " dev " + iName);
}

bool VethPair::PromoteSecondaries()
{
    const std::string path = "/proc/sys/net/ipv4/conf/" + iName + "/promote_secondaries";
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = write(fd, "1", 1) == 1;
    // close stands first in the expression so that a failed write still releases the descriptor.
    return close(fd) == 0 && ok;
}

bool VethPair::SetUp(bool aUp)
{
    return Ip("link set " + iName + (aUp ? " up" : " down"));
}

} // namespace Test
} // namespace Quintara

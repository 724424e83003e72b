#ifndef HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_TESTDATA
#define HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_TESTDATA

// Test support: the text of a file in this folder's Data folder ("" when it is missing).

#include <fstream>
#include <sstream>
#include <string>

namespace Quintara {
namespace Test {

inline std::string DataFile(const char* aName)
{
    const std::string file(__FILE__);
    std::ifstream in(file.substr(0, file.rfind('/')) + "/Data/" + aName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_NET_CONTROLPOINT_UPNP_TESTS_TESTDATA

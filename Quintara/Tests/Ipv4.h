#ifndef HEADER_QUINTARA_TESTS_IPV4
#define HEADER_QUINTARA_TESTS_IPV4

// Test support: IPv4 addresses as the OS layer and Endpoint hold them.

#include <stdint.h>
#include <string.h>

namespace Quintara {
namespace Test {

// Network byte order: the first octet lowest in memory.
inline uint32_t Addr(uint8_t aA, uint8_t aB, uint8_t aC, uint8_t aD)
{
    const uint8_t bytes[4] = {aA, aB, aC, aD};
    uint32_t address;
    memcpy(&address, bytes, sizeof(address));
    return address;
}

} // namespace Test
} // namespace Quintara

#endif // HEADER_QUINTARA_TESTS_IPV4

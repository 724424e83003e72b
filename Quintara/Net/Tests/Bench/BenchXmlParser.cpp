/*
 * Measures how fast XmlParser walks a UPnP device description. MakeDescription builds the text
 * once, outside the timed loop. Each iteration then looks up the device fields and steps through
 * the service list until the parser reports no further service. The run reports throughput and the
 * number of services found in one pass.
 */
#include <Quintara/Net/XmlParser.h>
#include <Quintara/Buffer.h>
#include <Quintara/Exception.h>

#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string>

using namespace Quintara;
using namespace Quintara::Net;

static const size_t kDescriptionBytes = 64 * 1024; // 64 KiB

namespace {

// A device description grown with services until it reaches the target size.
std::string MakeDescription(size_t aBytes)
{
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<root xmlns=\"urn:schemas-upnp-org:device-1-0\">\n"
                      "  <specVersion><major>1</major><minor>0</minor></specVersion>\n"
                      "  <device>\n"
                      "    <deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType>\n"
                      "    <friendlyName>Living Room</friendlyName>\n"
                      "    <manufacturer>kelvo</manufacturer>\n"
                      "    <UDN>uuid:4c494e4e-0026-0f21-8c2b-01010000000a</UDN>\n"
                      "    <serviceList>\n";
    const std::string tail = "    </serviceList>\n  </device>\n</root>\n";
    // The size is tested before a service is added, so the result is at least aBytes long and
    // overshoots by less than one service entry.
    for (uint32_t i = 0; doc.size() + tail.size() < aBytes; i++) {
        const std::string n = std::to_string(i);
        doc += "      <!-- service " + n + " -->\n"
               "      <service>\n"
               "        <serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>\n"
               "        <serviceId>urn:upnp-org:serviceId:AVTransport" + n + "</serviceId>\n"
               "        <SCPDURL>/dev/svc" + n + "/desc.xml</SCPDURL>\n"
               "        <controlURL>/dev/svc" + n + "/ctl</controlURL>\n"
               "        <eventSubURL>/dev/svc" + n + "/evt</eventSubURL>\n"
               "      </service>\n";
    }
    return doc + tail;
}

// Walks the description as the control point does: the device's fields, then every service.
void BM_XmlParserDescription(benchmark::State& aState)
{
    const std::string doc = MakeDescription(kDescriptionBytes);
    // A view of doc's bytes, not a copy. The parser's results point into the same text, so doc
    // must stay alive and unchanged during the loop.
    const Brn document(reinterpret_cast<const uint8_t*>(doc.data()), (uint32_t)doc.size());
    uint32_t services = 0;
    for (auto _ : aState) {
        const Brn device = XmlParser::Find("device", document);
        benchmark::DoNotOptimize(XmlParser::Find("friendlyName", device));
        benchmark::DoNotOptimize(XmlParser::Find("UDN", device));
        Brn remaining = XmlParser::Find("serviceList", device);
        // Reset in each iteration, so the counter gives the services of one document and not a
        // total over the run.
        services = 0;
        for (;;) {
            try {
                // remaining is both the text to search and the place for what follows the service
                // found, so each call moves on by one entry. XmlError from this call is the normal
                // end of the list.
                const Brn service = XmlParser::Find("service", remaining, remaining);
                benchmark::DoNotOptimize(XmlParser::Find("serviceType", service));
                benchmark::DoNotOptimize(XmlParser::Find("controlURL", service));
                benchmark::DoNotOptimize(XmlParser::Find("eventSubURL", service));
                services++;
            }
            catch (XmlError&) {
                break;
            }
        }
    }
    aState.counters["services"] = services;
    // Counts the document once per iteration, although the nested lookups read parts of it more
    // than once.
    aState.SetBytesProcessed((int64_t)aState.iterations() * (int64_t)doc.size());
}
BENCHMARK(BM_XmlParserDescription);

} // namespace

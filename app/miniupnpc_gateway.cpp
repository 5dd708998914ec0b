#include "app/miniupnpc_gateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

#include "app/igd_description.h"
#include "app/igd_description_fetch.h"

namespace {

// How long the SSDP search listens for answers to each of the device and
// service types miniupnpc asks for in turn: a gateway answers within
// milliseconds, and a LAN without one costs a few seconds in all.
constexpr int kSearchMs = 1000;
// Failures of our own, below miniupnpc's small negative codes.
constexpr int32_t kNoGatewayKnown = -1001;
constexpr int32_t kGatewayTooSlow = -1002;

} // namespace

struct CMiniupnpcGateway::Found {
    UPNPUrls urls{};
    IGDdatas data{};
    std::string lanAddress;
    std::string friendlyName;
    ~Found() { FreeUPNPUrls(&urls); }
};

namespace {

// True when url holds the description of a gateway that can take a mapping.
// Read by our own bounded fetch, not miniupnpc's, which takes a description
// of any size whole.
bool ReadGateway(const char *url, unsigned int scopeId, CMiniupnpcGateway::Found &candidate)
{
    const std::optional<TFetchedDescription> fetched = FetchIgdDescription(url);
    if (!fetched)
        return false;
    IGDdatas data{};
    parserootdesc(fetched->body.data(), static_cast<int>(fetched->body.size()), &data);
    if (data.first.servicetype[0] == '\0' || data.first.controlurl[0] == '\0')
        return false;
    FreeUPNPUrls(&candidate.urls);
    candidate.data = data;
    GetUPNPUrls(&candidate.urls, &candidate.data, url, scopeId);
    candidate.lanAddress = fetched->localAddress;
    candidate.friendlyName = ReadFriendlyName(fetched->body);
    return true;
}

// 1 when a gateway answered, 0 when none did, negative when the search
// could not run. An empty descriptionUrl searches.
int FindGateway(const std::string &descriptionUrl, CMiniupnpcGateway::Found &candidate)
{
    if (!descriptionUrl.empty())
        return ReadGateway(descriptionUrl.c_str(), 0, candidate) ? 1 : 0;
    int error = 0;
    UPNPDev *devices = upnpDiscover(kSearchMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return error == UPNPDISCOVER_SUCCESS ? 0 : (error < 0 ? error : -error);
    bool found = false;
    for (const UPNPDev *device = devices; device != nullptr && !found; device = device->pNext)
        found = ReadGateway(device->descURL, device->scope_id, candidate);
    freeUPNPDevlist(devices);
    return found ? 1 : 0;
}

} // namespace

CMiniupnpcGateway::CMiniupnpcGateway(std::string descriptionUrl, TGatewayDeadlines deadlines)
    : descriptionUrl(std::move(descriptionUrl)), deadlines(deadlines)
{
}

CMiniupnpcGateway::~CMiniupnpcGateway() = default;

// Each call below owns what it uses: it may outlive this object.
int32_t CMiniupnpcGateway::Find(TGatewayInfo &info)
{
    auto candidate = std::make_shared<Found>();
    const int result = exchanges.Run<int>(deadlines.findMs, [url = descriptionUrl, candidate] {
        return FindGateway(url, *candidate);
    }).value_or(0);
    if (result != 1)
        return result < 0 ? result : 0;
    info.friendlyName = candidate->friendlyName;
    info.lanAddress = candidate->lanAddress;
    std::lock_guard<std::mutex> hold(lock);
    found = std::move(candidate);
    return 0;
}

int32_t CMiniupnpcGateway::AddPortMapping(const TPortMappingRequest &request, uint32_t leaseSeconds)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!found)
        return kNoGatewayKnown;
    return exchanges
        .Run<int32_t>(deadlines.callMs,
                      [gateway = found, request, lease = std::to_string(leaseSeconds)] {
                          return UPNP_AddPortMapping(
                              gateway->urls.controlURL, gateway->data.first.servicetype,
                              request.externalPort.c_str(), request.internalPort.c_str(),
                              request.internalClient.c_str(), request.description.c_str(), request.protocol.c_str(),
                              request.remoteHost.empty() ? nullptr : request.remoteHost.c_str(), lease.c_str());
                      })
        .value_or(kGatewayTooSlow);
}

int32_t CMiniupnpcGateway::DeletePortMapping(const TPortMappingRequest &request)
{
    std::lock_guard<std::mutex> hold(lock);
    if (!found)
        return kNoGatewayKnown;
    return exchanges
        .Run<int32_t>(deadlines.callMs,
                      [gateway = found, request] {
                          return UPNP_DeletePortMapping(
                              gateway->urls.controlURL, gateway->data.first.servicetype,
                              request.externalPort.c_str(), request.protocol.c_str(),
                              request.remoteHost.empty() ? nullptr : request.remoteHost.c_str());
                      })
        .value_or(kGatewayTooSlow);
}

void CMiniupnpcGateway::StopWithin(uint32_t ms)
{
    exchanges.StopWithin(ms);
}

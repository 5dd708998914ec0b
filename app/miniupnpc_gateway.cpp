#include "app/miniupnpc_gateway.h"

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/miniwget.h>
#include <miniupnpc/upnpcommands.h>

#include <cstdlib>
#include <string_view>

#include "app/igd_description.h"

namespace {

// How long the SSDP search listens for answers to each of the device and
// service types miniupnpc asks for in turn: a gateway answers within
// milliseconds, and a LAN without one costs a few seconds in all.
constexpr int kSearchMs = 1000;
// Failures of our own, below miniupnpc's small negative codes.
constexpr int32_t kNoGatewayKnown = -1001;
constexpr int32_t kGatewayTooSlow = -1002;

std::string FriendlyNameAt(const std::string &url)
{
    int size = 0;
    int status = 0;
    char *body = static_cast<char *>(miniwget(url.c_str(), &size, 0, &status));
    if (body == nullptr)
        return "";
    std::string name;
    if (status == 200 && size > 0)
        name = ReadFriendlyName(std::string_view(body, static_cast<size_t>(size)));
    std::free(body);
    return name;
}

} // namespace

struct CMiniupnpcGateway::Found {
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    ~Found() { FreeUPNPUrls(&urls); }
};

namespace {

// 1 when a gateway answered, 0 when none did, negative when the search
// could not run. An empty descriptionUrl searches.
int FindGateway(const std::string &descriptionUrl, CMiniupnpcGateway::Found &candidate)
{
    const int size = static_cast<int>(sizeof candidate.lanAddress);
    if (!descriptionUrl.empty())
        return UPNP_GetIGDFromUrl(descriptionUrl.c_str(), &candidate.urls, &candidate.data, candidate.lanAddress,
                                  size);
    int error = 0;
    UPNPDev *devices = upnpDiscover(kSearchMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return error == UPNPDISCOVER_SUCCESS ? 0 : (error < 0 ? error : -error);
    // 1: connected, 2: not connected yet; either can take a mapping.
    const int valid = UPNP_GetValidIGD(devices, &candidate.urls, &candidate.data, candidate.lanAddress, size);
    freeUPNPDevlist(devices);
    return (valid == 1 || valid == 2) ? 1 : 0;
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
    const std::string rootUrl = candidate->urls.rootdescURL != nullptr ? candidate->urls.rootdescURL : "";
    info.friendlyName =
        exchanges.Run<std::string>(deadlines.callMs, [rootUrl] { return FriendlyNameAt(rootUrl); }).value_or("");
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

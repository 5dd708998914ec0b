#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "app/gateway_exchanges.h"
#include "app/upnp_gateway.h"

// The Internet gateway through miniupnpc: found by an SSDP search on the
// LAN, or, given the URL of its root description, fetched from there with
// no search at all. The description is read by us, held to 64 KiB, and the
// friendly name comes from it.
// Each exchange with the gateway ends by its deadline, however it trickles.
struct TGatewayDeadlines {
    // The SSDP search and the reading of the description.
    uint32_t findMs = 8000;
    // Each SOAP call.
    uint32_t callMs = 5000;
};

class CMiniupnpcGateway : public IUpnpGateway {
public:
    // An empty descriptionUrl searches.
    explicit CMiniupnpcGateway(std::string descriptionUrl, TGatewayDeadlines deadlines = TGatewayDeadlines());
    ~CMiniupnpcGateway() override;
    CMiniupnpcGateway(const CMiniupnpcGateway &) = delete;
    CMiniupnpcGateway &operator=(const CMiniupnpcGateway &) = delete;

    int32_t Find(TGatewayInfo &info) override;
    int32_t AddPortMapping(const TPortMappingRequest &request, uint32_t leaseSeconds) override;
    int32_t DeletePortMapping(const TPortMappingRequest &request) override;
    void StopWithin(uint32_t ms) override;

    // What the search found; shared with the exchanges that use it.
    struct Found;

private:

    const std::string descriptionUrl;
    const TGatewayDeadlines deadlines;
    CGatewayExchanges exchanges;
    std::mutex lock;
    std::shared_ptr<Found> found; // set once a gateway answered
};

/*
 * Builds the package's service set: power control, a port mapper whose UPnP switch comes from
 * QUARROWLIGHT_UPNP and the manifest, and a service bundle holding the members plus a fetcher for
 * the resource list.
 */
#include "app/package_services.h"

#include "app/app_tuning.h"
#include "app/text_fetch.h"
#include "app/upnp_switch.h"

#include <cstdlib>

CPackageServices::CPackageServices(const PackageManifest &manifest, IControllerFrontEnd &frontEnd)
    : power(MakeSystemPowerControl()),
      portMapper(report, SystemPortMapperSetup(ReadUpnpSwitch(std::getenv("QUARROWLIGHT_UPNP"), manifest.portMapping))),
      services(engine, report, frontEnd, files, clock, resources, *power, shell)
{
    services.mapPort = &portMapper;
    // The URL is copied into the lambda, so the fetcher does not depend on the manifest after
    // construction.
    const std::string listUrl = manifest.resourceListUrl;
    services.fetchResourceList = [listUrl](std::string &text, const std::function<bool()> &cancelled) {
        TTextFetch request;
        request.url = listUrl;
        request.timeLimitSeconds = app_tuning::kResourceListFetchSeconds;
        request.cancelled = cancelled;
        std::string error;
        long code = 0;
        return FetchText(request, text, error, code);
    };
}

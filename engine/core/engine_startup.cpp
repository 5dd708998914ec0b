#include "engine/core/engine_startup.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/core/engine_state.h"
#include "engine/core/task_registry.h"
#include "engine/core/udp_server_slot.h"
#include "engine/net/lan_discovery.h"
#include "engine/net/listening_service.h"

namespace {
// The built-in rendezvous server is under .invalid, which the engine never
// resolves; a package names its servers, QUARROWLIGHT_RENDEZVOUS overrides.
constexpr const char *kDefaultRendezvousHost = "rendezvous.quarrowlight.invalid";
constexpr uint16_t kDefaultRendezvousPort = 82;
std::atomic<bool> lanDiscoveryChoice{false};
// The package's servers, "host[:port]" each; guarded by the registry lock.
std::vector<std::string> packageRendezvous;

void ReadHostAndPort(const std::string &text, TUdpServerSettings &settings)
{
    size_t colon = text.rfind(':');
    settings.rendezvousHost = text.substr(0, colon);
    if (colon != std::string::npos) {
        long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
        if (port > 0 && port < 65536)
            settings.rendezvousPort = static_cast<uint16_t>(port);
    }
}

bool RendezvousSettings(TUdpServerSettings &settings)
{
    settings.rendezvousHost = kDefaultRendezvousHost;
    settings.rendezvousPort = kDefaultRendezvousPort;
    const char *value = std::getenv("QUARROWLIGHT_RENDEZVOUS");
    if (value != nullptr && std::strcmp(value, "off") == 0)
        return false;
    if (value != nullptr && *value != '\0') {
        ReadHostAndPort(value, settings);
    } else if (!packageRendezvous.empty()) {
        // Servers of a group share their table; the engine's random id
        // spreads the engines over them and keeps a process on one.
        const uint8_t *id = EngineId();
        ReadHostAndPort(packageRendezvous[(id[0] | id[1] << 8) % packageRendezvous.size()], settings);
    }
    return true;
}
} // namespace

void EngineStartUp()
{
    TimeEnsure();
    EnsureEngineId();
    TUdpServerSettings settings;
    if (RendezvousSettings(settings)) {
        std::memcpy(settings.identity, EngineId(), sizeof settings.identity);
        EnsureUdpServer(settings);
    }
    engineIdle = false;
    outsideReachable = false;
    halfOpenLimit = kHalfOpenLimit;
    ApplyLanDiscoverySwitch(lanDiscoveryChoice.load());
}

void EngineTearDown()
{
    ListeningService().Stop(true);
    DropLanDiscovery();
    NotifyUdpServerNoTaskLeft();
    engineIdle = true;
    outsideReachable = false;
}

void SetPackageRendezvous(const std::string &list)
{
    QAutoLock hold(RegistryLock());
    packageRendezvous.clear();
    size_t start = 0;
    while (start < list.size()) {
        size_t end = std::min(list.find(',', start), list.size());
        if (end > start)
            packageRendezvous.push_back(list.substr(start, end - start));
        start = end + 1;
    }
}

void SetLanDiscoveryChoice(bool on)
{
    lanDiscoveryChoice = on;
    QAutoLock hold(RegistryLock());
    if (!RegistryTasks().empty())
        ApplyLanDiscoverySwitch(on);
}

#include "engine/core/engine_startup.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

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
// The package's servers, "host[:port]" entries separated by commas; guarded
// by the registry lock.
std::string packageRendezvous;

// The group's first entry also fills the single-server fields, which say
// whether the UDP side runs at all.
void ReadServers(const std::string &list, TUdpServerSettings &settings)
{
    settings.rendezvousServers = list;
    const std::string first = list.substr(0, list.find(','));
    const size_t colon = first.rfind(':');
    settings.rendezvousHost = first.substr(0, colon);
    if (colon != std::string::npos) {
        long port = std::strtol(first.c_str() + colon + 1, nullptr, 10);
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
    // Servers of a group share their table; the engine's identity picks one
    // of them and it moves on to the next when that one falls silent.
    if (value != nullptr && *value != '\0')
        ReadServers(value, settings);
    else if (!packageRendezvous.empty())
        ReadServers(packageRendezvous, settings);
    // How long a silent server is waited for: operators and tests may
    // shorten the minute.
    const char *failover = std::getenv("QUARROWLIGHT_RENDEZVOUS_FAILOVER");
    const long seconds = failover != nullptr ? std::strtol(failover, nullptr, 10) : 0;
    if (seconds > 0 && seconds <= 3600)
        settings.rendezvousFailoverSeconds = static_cast<uint32_t>(seconds);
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
    packageRendezvous = list;
}

void SetLanDiscoveryChoice(bool on)
{
    lanDiscoveryChoice = on;
    QAutoLock hold(RegistryLock());
    if (!RegistryTasks().empty())
        ApplyLanDiscoverySwitch(on);
}

/*
 * Holds the engine's single LAN discovery membership and the switch that creates or drops it.
 * ApplyLanDiscoverySwitch lets an environment value override the front-end's choice, then under
 * the registry lock either drops the membership or creates one and registers it as the LAN group.
 * Join rate-limits its attempts and records the joined interface's address and mask, which
 * OnOwnSubnet compares sources against.
 */
#include "engine/net/lan_discovery.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/base/qmutex.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/net/listening_service.h"
#include "engine/net/net_tuning.h"
#include "platform/network_interfaces.h"

bool TLanDiscovery::Join()
{
    const uint32_t now = EngineSeconds();
    // The unsigned difference keeps the retry gap correct across a wrap of the seconds counter.
    if (attempted && now - lastAttempt < kLanJoinRetrySeconds)
        return false;
    // The time is recorded before trying, so a failed join also waits kLanJoinRetrySeconds before
    // the next try.
    attempted = true;
    lastAttempt = now;
    const uint32_t interfaceAddress =
        chosenInterface != 0 ? chosenInterface : ListeningService().PublishedAddress();
    // An address of 0 means no interface is known yet, so no join is tried and errno is not used
    // in the message.
    if (interfaceAddress != 0 && socket.Join(inet_addr(kLanGroupAddress), kLanGroupPort, interfaceAddress)) {
        // Clearing the flag lets a later failure be logged again after a success.
        toldFailure = false;
        joinedAddress = interfaceAddress;
        joinedMask = platform::Ipv4InterfaceMask(interfaceAddress);
        EngineLogWrite("LAN discovery joined", LOG_CHANNEL_PEERS);
        return true;
    }
    if (!toldFailure) {
        toldFailure = true;
        EngineLogFormat(LOG_CHANNEL_PEERS, "LAN discovery could not join %s:%u: %s", kLanGroupAddress,
                        static_cast<unsigned>(kLanGroupPort),
                        interfaceAddress == 0 ? "no address yet" : std::strerror(errno));
    }
    return false;
}

bool TLanDiscovery::OnOwnSubnet(uint32_t source)
{
    // An interface whose mask is unknown vouches for no one.
    return joinedMask != 0 && (source & joinedMask) == (joinedAddress & joinedMask);
}

bool TLanDiscovery::SendToGroup(const uint8_t *bytes, size_t length)
{
    return socket.SendToGroup(bytes, length);
}

int TLanDiscovery::Receive(uint8_t *buffer, size_t capacity, size_t &length, uint32_t &source)
{
    return socket.Receive(buffer, capacity, length, source);
}

namespace {
std::unique_ptr<TLanDiscovery> discovery;

// 0 with on = false for "off", the address for a dotted IPv4; false when the
// variable is unset (or says neither).
bool SwitchFromEnvironment(bool &on, uint32_t &address)
{
    // Only the exact text "off" or a dotted IPv4 address changes anything; any other value leaves
    // the front-end's choice in force.
    const char *value = std::getenv("QUARROWLIGHT_LAN");
    if (value == nullptr || *value == '\0')
        return false;
    if (std::strcmp(value, "off") == 0) {
        on = false;
        address = 0;
        return true;
    }
    in_addr parsed{};
    if (inet_pton(AF_INET, value, &parsed) != 1)
        return false;
    on = true;
    // inet_pton leaves s_addr in network order, the order Join's interface address and mask lookup
    // use.
    address = parsed.s_addr;
    return true;
}
} // namespace

void ApplyLanDiscoverySwitch(bool frontEndChoice)
{
    bool on = frontEndChoice;
    uint32_t address = 0;
    SwitchFromEnvironment(on, address);
    QAutoLock hold(RegistryLock());
    if (!on) {
        DropLanDiscovery();
        return;
    }
    // An existing membership is kept as it is, so a new address applies only after discovery is
    // switched off and on again.
    if (discovery != nullptr)
        return;
    discovery = std::make_unique<TLanDiscovery>(address);
    SetLanGroup(discovery.get());
}

void DropLanDiscovery()
{
    QAutoLock hold(RegistryLock());
    // The group is unregistered before the socket is left and freed, so nothing registered points
    // at a membership being torn down.
    SetLanGroup(nullptr);
    if (discovery != nullptr)
        discovery->Leave();
    discovery.reset();
}

TLanDiscovery *EngineLanDiscovery()
{
    // Takes no lock itself: the pointer stays valid only while the caller holds the registry lock,
    // under which DropLanDiscovery resets it.
    return discovery.get();
}

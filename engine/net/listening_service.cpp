/*
 * Runs the engine's one TCP listener and the UDP-transport listener beside it, driven by each
 * task's Refresh under the registry lock. While the P2P switch is off, Refresh closes everything.
 * Otherwise it reopens the listener when the chosen local address changes, publishes the address,
 * port and dotted text, tells the stream transport of each change once, and joins the LAN group.
 * Stop and CloseUdpListener tear the listeners down, and StatusText reads the published text.
 */
#include "engine/net/listening_service.h"

#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/core/engine_state.h"
#include "engine/net/lan_group.h"
#include "engine/net/listen_settings.h"
#include "engine/net/local_address.h"
#include "engine/net/net_tuning.h"
#include "engine/net/stream_transport.h"

namespace {
constexpr const char *kDisabledText = "Service Disabled!";
} // namespace

QListeningService &ListeningService()
{
    // Never destroyed: a task thread may still refresh during exit.
    static QListeningService *service = new QListeningService;
    return *service;
}

std::string QListeningService::StatusText()
{
    QAutoLock hold(RegistryLock());
    return statusText;
}

void QListeningService::Publish(uint32_t address, int32_t port, const std::string &text)
{
    publishedAddress = address;
    publishedPort = port;
    statusText = text;
}

void QListeningService::CloseUdpListener()
{
    // The transport is reset only when a UDP listener was actually open and the engine is idle.
    const bool wasOpen = udpListener.HasHandle();
    udpListener.Close();
    QStreamTransport *transport = StreamTransport();
    if (wasOpen && engineIdle.load() && transport != nullptr)
        transport->Reset();
}

void QListeningService::Stop(bool dropPending)
{
    QAutoLock hold(RegistryLock());
    tcpListener.Close();
    CloseUdpListener();
    Publish(0, 0, std::string());
    if (dropPending)
        pending.clear();
    if (QLanGroup *group = LanGroup())
        group->Leave();
}

bool QListeningService::Refresh(TListenerStatus &task)
{
    QAutoLock hold(RegistryLock());
    if (!IsListenEnabled()) {
        // Only an open listener is stopped, so later refreshes while off do nothing more. The
        // task's status turns to the disabled text once, while it still holds an address or port.
        if (tcpListener.HasHandle())
            Stop(true);
        if (task.address != 0 || task.port != 0) {
            task.address = 0;
            task.port = 0;
            task.text = kDisabledText;
        }
        return false;
    }
    const uint32_t now = EngineSeconds();
    if (tcpListener.HasHandle() && now - lastAddressCheck >= kListenAddressCheckSeconds) {
        lastAddressCheck = now;
        // Every 180 seconds the address the engine would pick now is compared with the bound one.
        // A change stops the listener, so the block below reopens it on the new address.
        if (PickLocalAddress() != tcpListener.LocalAddress())
            Stop(true);
    }
    if (!tcpListener.HasHandle()) {
        // A failed listen returns false and is tried again on the next refresh.
        if (!tcpListener.Listen(EffectiveListenPort()))
            return false;
        lastAddressCheck = now;
        Publish(tcpListener.LocalAddress(), static_cast<int32_t>(tcpListener.LocalPort()),
                tcpListener.LocalDotted());
        // The UDP listener was bound to the old address and port. Closing it lets the step below
        // reopen it on the new ones.
        CloseUdpListener();
    }
    const uint32_t address = publishedAddress.load();
    const int32_t port = publishedPort.load();
    QStreamTransport *transport = StreamTransport();
    if (transport != nullptr && (address != toldAddress || port != toldPort)) {
        transport->SetLocalAddress(address, port);
        toldAddress = address;
        toldPort = port;
    }
    if (transport != nullptr && !udpListener.HasHandle() && !engineIdle.load())
        udpListener.Listen(port, address, EngineId());
    if (task.address != address || task.port != port) {
        task.address = address;
        task.port = port;
        task.text = statusText + " : " + std::to_string(port);
    }
    QLanGroup *group = LanGroup();
    if (group != nullptr && !group->IsJoined() && !group->Join())
        return false;
    return true;
}

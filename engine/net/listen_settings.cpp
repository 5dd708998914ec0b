#include "engine/net/listen_settings.h"

#include <atomic>

#include "platform/socket_os.h"

namespace {
std::atomic<int32_t> listenPort{0};
std::atomic<bool> listenEnabled{false};
std::atomic<uint32_t> bindAddress{0};

// The system refuses to bind an address no interface holds; a datagram
// socket asks that without touching any port in use.
bool IsBindable(uint32_t address)
{
    int handle = platform::OsUdpSocket();
    if (handle < 0)
        return false;
    platform::SocketAddress local;
    local.ip = address;
    bool bound = platform::OsBind(handle, local) == 0;
    platform::OsClose(handle);
    return bound;
}
} // namespace

void SetEngineListenPort(int32_t port)
{
    listenPort = port;
}

int32_t EngineListenPort()
{
    return listenPort.load();
}

int32_t EffectiveListenPort()
{
    int32_t port = listenPort.load();
    // Anything that is not a port counts as none set.
    return port >= 1 && port <= 65535 ? port : kDefaultListenPort;
}

bool SetEngineBindAddress(uint32_t address)
{
    if (address != 0 && !IsBindable(address))
        return false;
    bindAddress = address;
    return true;
}

uint32_t EngineBindAddress()
{
    return bindAddress.load();
}

void SetListenEnabled(bool on)
{
    listenEnabled = on;
}

bool IsListenEnabled()
{
    return listenEnabled.load();
}

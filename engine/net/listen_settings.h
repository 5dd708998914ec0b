#pragma once
#include <cstdint>

#include "engine/net/net_tuning.h"

// The engine-wide listening settings, written by the engine interface
// (SetListenPort, EnableListen) and read by the listening service and the
// peers. Readers take no lock.

void SetEngineListenPort(int32_t port);
// The port as set; 0 when none was.
int32_t EngineListenPort();
// The port the listener opens: the one set, or 8080 when none (or no valid
// port) was.
int32_t EffectiveListenPort();

// The address every socket of the engine binds (network order): outgoing
// connections and datagrams leave from it, the listener and the UDP
// transport listen on it only, and it is the address the engine publishes.
// 0, the default, leaves the choice to the system. False, and nothing
// changed, when no interface of this host holds the address.
bool SetEngineBindAddress(uint32_t address);
uint32_t EngineBindAddress();

// The P2P switch: while off, no listener is open and BitTorrent peers are
// neither connected nor served. Off at load.
void SetListenEnabled(bool on);
bool IsListenEnabled();

// Incoming connections: the engine-wide accept, the pending list that every
// task looks through, and the hand-over to the task a handshake names.
#include <algorithm>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/base/engine_locks.h"
#include "engine/core/base_work.h"
#include "engine/core/connection_order.h"
#include "engine/core/engine_state.h"
#include "engine/core/incoming_handshake.h"
#include "engine/core/peer_pool.h"
#include "engine/core/swarm_registry.h"
#include "engine/core/task_tuning.h"

namespace {
using namespace tuning;
// The remote peer id is read from this offset into the received handshake, and twenty bytes are
// compared there.
constexpr int32_t kPeerIdOffset = 48;

int64_t AgeOf(const QSocket &socket)
{
    return EngineTime() - static_cast<int64_t>(socket.ConnectTime());
}

// Compares only the first three of the four bytes as they lie in memory.
bool SameNetwork24(uint32_t a, uint32_t b)
{
    return std::memcmp(&a, &b, 3) == 0;
}
} // namespace

// The registry lock guards the shared listening service. Each call accepts new sockets, offers
// each pending socket to this task, then thins the list.
void TPeerPool::DispatchIncoming()
{
    QAutoLock hold(RegistryLock());
    QListeningService &service = ListeningService();
    auto &pending = service.Pending();
    // At most kAcceptsPerDispatch sockets are taken per call. UDP is tried only when TCP yields
    // nothing, and overTcp stays false for a UDP accept.
    for (int i = 0; i < kAcceptsPerDispatch; ++i) {
        std::unique_ptr<QSocket> accepted;
        bool overTcp = false;
        if (service.TcpListener().HasHandle()) {
            accepted = service.TcpListener().Accept();
            overTcp = accepted != nullptr;
        }
        if (!accepted && service.UdpListener().HasHandle())
            accepted = service.UdpListener().Accept();
        if (!accepted)
            break;
        // The first TCP peer outside the local three-byte prefix shows the engine is reachable
        // from outside and also sets engineIdle; the load keeps this from running again once set.
        if (overTcp && !outsideReachable.load() && !SameNetwork24(accepted->RemoteAddress(), accepted->LocalAddress())) {
            outsideReachable = true;
            engineIdle = true;
        }
        pending.push_back(std::move(accepted));
    }

    // The index advances only when the socket stays, since erasing at i moves the next one into
    // place.
    for (size_t i = 0; i < pending.size();) {
        QSocket &socket = *pending[i];
        bool keep = true;
        // More is read only while fewer than kReadWhileBelow bytes are buffered; a failed read
        // drops the socket.
        if (socket.ReceiveLength() < kReadWhileBelow && socket.Receive(kReadBytes) < 0) {
            keep = false;
        } else if (AcceptIncoming(socket)) {
            // Moved out before the erase so the socket outlives its list slot; TakeIncoming closes
            // it if the pool refuses it.
            std::unique_ptr<QSocket> taken = std::move(pending[i]);
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            TakeIncoming(taken);
            continue;
        } else {
            const auto *data = socket.ReceiveBuffer().Data();
            int32_t length = socket.ReceiveLength();
            // A null hash means the bytes name no torrent yet, so the socket waits. One naming a
            // torrent no swarm knows is dropped at once.
            const uint8_t *hash = HandshakeInfoHash(data, length);
            if (hash == nullptr || SwarmKnows(hash)) {
                // With at least kHandshakeBytes buffered the socket may wait up to
                // kPendingAgeWithHandshake, otherwise only kPendingAge.
                int64_t limit = length > kHandshakeBytes - 1 ? kPendingAgeWithHandshake : kPendingAge;
                keep = AgeOf(socket) < limit;
            } else {
                keep = false;
            }
        }
        if (keep)
            ++i;
        else
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    }

    // Above kCrowded pending sockets, anything older than kPendingAge goes, and so does anything
    // older than kCrowdedAge that still lacks a full handshake.
    if (pending.size() > kCrowded) {
        std::erase_if(pending, [](const std::unique_ptr<QSocket> &s) {
            int64_t age = AgeOf(*s);
            return age > kPendingAge || (age > kCrowdedAge && s->ReceiveLength() < kHandshakeBytes);
        });
    }
    service.Refresh(listenerStatus);
}

// Takes an accepted connection; one the pool does not keep is closed here.
bool TPeerPool::TakeIncoming(std::unique_ptr<QSocket> &socket)
{
    if (OfferIncomingPeer(socket))
        return true;
    if (socket)
        socket->Close();
    socket.reset();
    return false;
}

bool TPeerPool::AcceptIncoming(QSocket &socket)
{
    // A negative length makes this task decline the socket for now. A positive one is a prefix
    // that is consumed, with the socket marked disguised, so the handshake then starts at the
    // buffer's front.
    int32_t disguise = DisguiseLength(socket.ReceiveBuffer().Data(), socket.ReceiveLength());
    if (disguise < 0)
        return false;
    if (disguise > 0) {
        socket.ConsumeReceived(disguise, true);
        socket.SetDisguised();
    }
    const uint8_t *ours = pieces.InfoHash();
    const uint8_t *named = HandshakeInfoHash(socket.ReceiveBuffer().Data(), socket.ReceiveLength());
    return ours != nullptr && named != nullptr && std::memcmp(ours, named, 20) == 0;
}

bool TPeerPool::OfferIncomingPeer(std::unique_ptr<QSocket> &socket)
{
    if (!socket)
        return false;
    uint32_t from = socket->RemoteAddress();
    auto fromThere = std::count_if(connections.begin(), connections.end(), [from](TPeerObject *p) {
        return p->Kind() == PEER_KIND_BT && p->SourceAddress() == from;
    });
    if (fromThere >= kMaxConnectionsPerAddress)
        return false;
    int32_t budget = task.settings.connectionBudget;
    auto knownPeers = std::count_if(connections.begin(), connections.end(), [](TPeerObject *p) {
        return p->IsConnected() && RemotePeerIdOf(*p) != nullptr;
    });
    // Full means four connections over budget plus as many identified peers as the budget, e.g. 54
    // and 50 for budget 50. The least useful peer then makes room, or the newcomer is refused when
    // there is none.
    if (static_cast<int32_t>(connections.size()) >= budget + 4 && knownPeers >= budget) {
        // Full: an idle or useless peer gives way, so connections that were
        // opened and left idle cannot lock newcomers out.
        TPeerObject *leaving = LeastUsefulPeer(connections, EngineTime());
        if (leaving == nullptr)
            return false;
        RemoveConnection(leaving, 0);
    }
    // Checks on the peer id wait until the whole handshake has arrived.
    if (socket->ReceiveLength() >= kHandshakeBytes) {
        // The stream transport is used only while this task uses it.
        if (socket->IsOverUdp() && !owner.WantsUdp())
            return false;
        const uint8_t *remoteId = socket->ReceiveBuffer().Data() + kPeerIdOffset;
        const uint8_t *own = owner.OwnPeerId();
        // Our own id means the engine reached its own listener.
        if (own != nullptr && std::memcmp(own, remoteId, 20) == 0) {
            ForgetDialOf(*socket);
            return false;
        }
        for (TPeerObject *peer : connections) {
            const uint8_t *id = RemotePeerIdOf(*peer);
            // A connected peer with the same id from the same address makes this one a duplicate.
            if (peer->IsConnected() && id != nullptr && std::memcmp(id, remoteId, 20) == 0 &&
                peer->SourceAddress() == socket->RemoteAddress())
                return false;
        }
    }
    TRef<TPeerObject> peer = owner.CreatePeer(PEER_KIND_BT);
    if (peer == nullptr)
        return false;
    // A peer that cannot take the socket or greet is reset and released through the closing list.
    // True is still returned, which keeps TakeIncoming from closing the socket.
    if (!peer->AttachSocket(std::move(socket)) || !peer->Greet()) {
        peer->Reset();
        closing.push_back(std::move(peer));
        ReleaseClosing(false);
        return true;
    }
    connections.push_back(std::move(peer));
    return true;
}

// Our own dial reached our listener: the connection whose local end is the
// accepted one's far end names an address of this engine.
void TPeerPool::ForgetDialOf(const QSocket &accepted)
{
    // Only BT connections that have both a socket and an address record can match.
    auto dial = std::find_if(connections.begin(), connections.end(), [&](TPeerObject *p) {
        const QSocket *s = p->Socket();
        return p->Kind() == PEER_KIND_BT && p->Address() != nullptr && s != nullptr &&
               s->LocalPort() == static_cast<uint32_t>(accepted.RemotePort()) && s->LocalAddress() == accepted.RemoteAddress();
    });
    if (dial == connections.end())
        return;
    TPeerObject *peer = *dial;
    ShunAddress(*peer->Address(), "is this engine itself");
    RemoveConnection(peer, 0);
}

TPeerId *TPeerPool::AddressOfIncoming(uint32_t address, int32_t port)
{
    return AddBtAddress(address, port, PEER_KIND_BT, false, ORIGIN_BT_MINIMUM);
}

bool TPeerPool::DuplicatePeer(const TPeerObject &peer, const uint8_t *peerId)
{
    // A peer banned for bad data comes back from a new port, not a new id.
    if (bans.HasPeerId(peerId))
        return true;
    const TPeerId *own = peer.Address();
    for (TPeerObject *other : connections) {
        if (other == &peer || other->Kind() != PEER_KIND_BT || !other->IsConnected())
            continue;
        const uint8_t *id = RemotePeerIdOf(*other);
        // Only other connected BT connections are compared, and a shared twenty-byte id marks the
        // duplicate.
        if (id != nullptr && peerId != nullptr && std::memcmp(id, peerId, 20) == 0)
            return true;
        const TPeerId *address = other->Address();
        // Two connections to one listening address; accepted ones come from
        // ports of their own and are told apart by the peer id alone.
        if (own != nullptr && address != nullptr && !peer.GetCounters().attached &&
            !other->GetCounters().attached && address->address == own->address && address->port == own->port)
            return true;
    }
    return false;
}

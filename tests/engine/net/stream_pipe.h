#pragma once
// Two stream-socket sets joined by an in-process pipe that can lose,
// reorder and duplicate datagrams (seeded), on an injected tick: a whole
// transfer with seconds of re-send waits runs in milliseconds.
#include <cstring>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "engine/net/stream_sockets.h"
#include "tests/engine/net/moved_tick.h"

struct TPipeDatagram {
    std::vector<uint8_t> bytes;
    uint32_t ip;
    int32_t port;
    uint32_t dueTick = 0;
};

struct TPipeFaults {
    int lossPercent = 0;
    int duplicatePercent = 0;
    int reorderPercent = 0;
    // One-way delay of every datagram, in ticks.
    uint32_t delayMs = 0;
    // Datagrams longer than a header arrive with one byte after it flipped.
    int damagePercent = 0;
};

class PipeEnd : public IStreamWire {
public:
    PipeEnd(uint32_t ipIn, int32_t portIn, uint8_t idByte) : ip(ipIn), port(portIn), sockets(*this)
    {
        uint8_t id[8] = {idByte, 2, 3, 4, 5, 6, 7, 8};
        sockets.SetIdentity(id);
    }
    bool SendDatagram(const uint8_t *bytes, size_t length, uint32_t, int32_t) override
    {
        outbox.push_back({std::vector<uint8_t>(bytes, bytes + length), ip, port});
        ++datagramsSent;
        return true;
    }
    int32_t QueueIntroduction(uint32_t, const uint8_t *tag) override
    {
        introductions.emplace_back(tag, tag + 8);
        return static_cast<int32_t>(introductions.size());
    }
    void DropPunches(uint32_t, int32_t) override { ++punchDrops; }
    void Wake(int32_t handle) override { ++wakes[handle]; }

    uint32_t ip;
    int32_t port;
    QStreamSockets sockets;
    std::deque<TPipeDatagram> outbox;
    std::vector<std::vector<uint8_t>> introductions;
    int punchDrops = 0;
    size_t datagramsSent = 0;
    std::map<int32_t, int> wakes;
};

class StreamPipe {
public:
    explicit StreamPipe(uint32_t startTick = 1000000, unsigned seed = 1)
        : a(0x0100000A, 5000, 0x11), b(0x0200000A, 6000, 0x22), random(seed), tick(startTick)
    {
    }

    void Advance(uint32_t ms) { tick.Advance(ms); }

    // Both ends without the extension, as two engines from before it.
    void MakePlain()
    {
        a.sockets.SetExtensionOffered(false);
        b.sockets.SetExtensionOffered(false);
    }

    // Delivers what each side sent (through the faults), then the acks a
    // batch makes due; returns the datagrams delivered.
    size_t Deliver()
    {
        size_t delivered = Carry(a, b) + Carry(b, a);
        a.sockets.SendDueAcknowledgements();
        b.sockets.SendDueAcknowledgements();
        return delivered;
    }

    // Milliseconds of both servers' loops: each one delivers what fell
    // due, and the timers run on their periods.
    void RunMs(uint32_t ms)
    {
        for (uint32_t i = 0; i < ms; ++i) {
            Advance(1);
            Deliver();
            a.sockets.PacingPass();
            b.sockets.PacingPass();
            if (++elapsedMs % 20 != 0)
                continue;
            for (PipeEnd *end : {&a, &b}) {
                if (elapsedMs % 40 == 0)
                    end->sockets.RetransmissionPass();
                else
                    end->sockets.AcknowledgementPass();
                if (elapsedMs % 3000 == 0)
                    end->sockets.ConnectionTimers();
            }
        }
    }

    // One 20 ms step of both servers' timers.
    void TimerStep()
    {
        Advance(20);
        steps += 1;
        for (PipeEnd *end : {&a, &b}) {
            if (steps % 2 == 0)
                end->sockets.RetransmissionPass();
            else
                end->sockets.AcknowledgementPass();
            if (steps % 150 == 0)
                end->sockets.ConnectionTimers();
        }
    }

    // Connect() between two plain ends or two extended ones.
    std::pair<int32_t, int32_t> ConnectEnds(bool plain)
    {
        if (plain)
            MakePlain();
        return Connect();
    }

    // A socket on a connecting to b's identity at servicePort, introduced
    // at once: its first connect is in a's outbox.
    int32_t StartConnect(int32_t servicePort)
    {
        int32_t client = a.sockets.Socket();
        TSockAddr to;
        to.ip = b.ip;
        to.port = static_cast<uint16_t>(servicePort);
        std::memcpy(to.padding, b.sockets.Identity(), 8);
        a.sockets.Connect(client, to);
        a.sockets.Introduced(b.sockets.Identity(), b.ip, b.port);
        return client;
    }

    // Client on a connects to a listener on b (port servicePort): the two
    // handles once established, or {-1,-1}.
    std::pair<int32_t, int32_t> Connect(int32_t servicePort = 7000)
    {
        int32_t listener = b.sockets.Socket();
        TSockAddr bind;
        bind.port = static_cast<uint16_t>(servicePort);
        b.sockets.Bind(listener, bind);
        b.sockets.Listen(listener, 32);
        int32_t client = StartConnect(servicePort);
        for (int round = 0; round < 2000; ++round) {
            Deliver();
            TSockAddr peer;
            int32_t accepted = b.sockets.Accept(listener, &peer);
            if (accepted > 0 && a.sockets.Ready(client, TWaitFor::Write) == 1)
                return {client, accepted};
            TimerStep();
        }
        return {-1, -1};
    }

    PipeEnd a;
    PipeEnd b;
    TPipeFaults faults;
    std::mt19937 random;
    TMovedTick tick;
    // Datagrams on their way, in the order they fall due.
    std::deque<TPipeDatagram> wireToA;
    std::deque<TPipeDatagram> wireToB;
    uint64_t steps = 0;
    uint64_t elapsedMs = 0;

private:
    bool Chance(int percent) { return percent > 0 && static_cast<int>(random() % 100) < percent; }

    size_t Carry(PipeEnd &from, PipeEnd &to)
    {
        std::deque<TPipeDatagram> &wire = &from == &a ? wireToB : wireToA;
        for (TPipeDatagram &datagram : from.outbox) {
            if (Chance(faults.lossPercent))
                continue;
            datagram.dueTick = tick.Now() + faults.delayMs;
            if (datagram.bytes.size() > kStreamHeaderBytes && Chance(faults.damagePercent))
                datagram.bytes[kStreamHeaderBytes + random() % (datagram.bytes.size() - kStreamHeaderBytes)] ^= 0x20;
            wire.push_back(std::move(datagram));
        }
        from.outbox.clear();
        std::deque<TPipeDatagram> batch;
        while (!wire.empty() && static_cast<int32_t>(tick.Now() - wire.front().dueTick) >= 0) {
            batch.push_back(std::move(wire.front()));
            wire.pop_front();
        }
        for (size_t i = 0; i + 1 < batch.size(); ++i) {
            if (Chance(faults.reorderPercent))
                std::swap(batch[i], batch[i + 1]);
        }
        size_t delivered = 0;
        for (const TPipeDatagram &datagram : batch) {
            int copies = Chance(faults.duplicatePercent) ? 2 : 1;
            for (int i = 0; i < copies; ++i)
                to.sockets.HandleDatagram(datagram.bytes.data(), datagram.bytes.size(), datagram.ip, datagram.port);
            ++delivered;
        }
        return delivered;
    }
};

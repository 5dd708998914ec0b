#pragma once
// The rendezvous server's tunables, each with what it bounds. Tests and
// benchmarks pass their own; the program runs with these.
#include <cstddef>
#include <cstdint>

struct TRendezvousLimits {
    // Engines held at once; past it the heaviest /24 gives up its oldest.
    size_t capacity = 100000;
    // Seconds without a datagram after which an engine is forgotten (engines
    // register every 300 s; older ones keep alive every 52 s, newer every 25 s).
    uint32_t silenceSeconds = 660;
    // Engines held per source /24: a single network cannot fill the table.
    uint32_t hostsPerSlash24 = 256;
    // Seconds without a registration after which another identity may take
    // over the source without a token (an older engine that restarted).
    uint32_t registrationSilenceSeconds = 330;
    // Notices a second earned by requests from one source IPv4.
    uint32_t noticesPerSourcePerSecond = 12;
    // Notices a second towards one target IPv4 whose engine proved it
    // receives there, and towards one that did not (an older engine, or a
    // registration forged from a victim's address): at most 32 bytes a
    // second to an address that never asked for them.
    uint32_t noticesPerTargetPerSecond = 6;
    uint32_t noticesPerUnprovedTargetPerSecond = 1;
    // Address-form queries a second one source IPv4 may have answered.
    uint32_t addressQueriesPerSourcePerSecond = 12;
    // Seconds a token stays valid; two periods are accepted, engines renew
    // theirs with every registration.
    uint32_t tokenPeriodSeconds = 600;
    // In a group: an engine heard again without a change is written to the
    // shared table at most this often (its entry there expires after
    // silenceSeconds, so it lapses at most this much before the holder
    // forgets it).
    uint32_t groupRefreshSeconds = 30;
};

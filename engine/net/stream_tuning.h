#pragma once
// Every tunable of the stream transport and of the UDP server loop that
// drives it, with its value and what it means. "Plain" connections keep the
// original wire and timers; "extended" ones are those whose two ends both
// announced the extension in connect and accept.
#include <cstddef>
#include <cstdint>

#include "engine/net/stream_packet.h"

namespace stream_tuning {

// --- Plain connections (the original wire and timers) ---
// Packets in each window of a plain connection.
constexpr int32_t kPlainWindow = 12;
// One-byte-per-slot bitmap of a plain acknowledgement.
constexpr int kPlainBitmapSlots = 12;
// Payload bytes of a data packet, and the smaller one used under heavy loss.
constexpr int32_t kFullPayload = 1320;
constexpr int32_t kHalfPayload = 660;
// Loss in percent above which payloads are halved.
constexpr int32_t kHalfPayloadAboveLoss = 30;
// Packets sent before the loss rate is measured rather than assumed.
constexpr uint64_t kPacketsBeforeLossIsKnown = 23;
// Loss in percent assumed until then.
constexpr int32_t kAssumedLoss = 50;
// Loss in percent above which a re-send pass re-sends at most two packets.
constexpr int32_t kFewResendsAboveLoss = 19;
// A plain re-send waits kResendBaseMs + kResendStepMs x retries.
constexpr uint32_t kResendBaseMs = 1600;
constexpr uint32_t kResendStepMs = 800;
// Sends of one packet after which the connection fails.
constexpr uint32_t kMaxRetries = 128;
// Loss statistics restart after this long.
constexpr uint32_t kStatisticsPeriodMs = 120000;
// A plain acknowledgement is repeated this often while data flows...
constexpr uint32_t kAckPeriodMs = 1200;
// ...and this often on an idle connection.
constexpr uint32_t kIdleAckPeriodMs = 11999;

// --- Both kinds ---
// Default connection time-out (the rendezvous settings' time-out).
constexpr uint32_t kDefaultTimeoutMs = 30000;
// Bytes Send buffers beyond the send window, and a byte ring's first size.
constexpr size_t kSendBacklogBytes = 384 * 1024;
constexpr size_t kSmallestRingBytes = 64 * 1024;
// Bytes of in-order data a plain connection holds for Recv.
constexpr size_t kPlainReadyBytes = 256 * 1024;
// Half-open incoming connections one source IPv4 may hold.
constexpr int32_t kHalfOpenPerSource = 8;
// An attempt number smaller by more than this is newer (the tick wrapped).
constexpr uint32_t kAttemptWrapDistance = 16777215;
// An unanswered introduction request is repeated after this long.
constexpr uint32_t kIntroductionRepeatMs = 3000;
// Process-wide listen backlog: the smallest, the largest, the initial.
constexpr int32_t kSmallestBacklog = 5;
constexpr int32_t kLargestBacklog = 4096;
constexpr int32_t kInitialBacklog = 32;

// --- Extended connections ---
// The mark at header offset 52 of connect and accept: "QLX" and version 1.
// Old receivers never read that offset.
constexpr uint32_t kExtensionMark = 0x514C5801;
// Largest congestion window, and the size of both windows, in packets.
constexpr int32_t kMaxWindowPackets = 1024;
// Bytes of in-order data an extended connection holds for Recv; the free
// part of it is the receive window the acknowledgements announce. Data
// beyond the furthest edge announced is dropped, so this also bounds what
// waits in the receive window. Larger than the window's payload: a reader
// that falls behind for a moment does not stop the sender at once.
constexpr size_t kExtendedReadyBytes = 1536 * 1024;
// Of that, the bytes Recv's queue holds (in a ring, one payload of slack);
// the rest waits in the receive window as packets. The ring keeps its
// memory while the window fills after a loss, so both count. In-order data
// past a full ring is copied twice more (into a slot, then into the ring),
// so the ring takes the larger share, its room taken from the send backlog:
// a writer refills that as fast as it drains.
constexpr size_t kExtendedRingBytes = 768 * 1024;
// Receive slot buffers go when no packet had to wait in the window for this
// long: a reader that keeps up needs none.
constexpr uint32_t kIdleReceiveBuffersMs = 2000;
// Selective-acknowledgement bitmap after an extended acknowledgement's
// header: one bit per packet after the next expected one.
constexpr size_t kAckBitmapBytes = kMaxWindowPackets / 8;
// Memory one connection may hold at its largest window: the send window of
// whole datagrams, the receive window's bookkeeping and packets, Recv's
// queue and the send backlog.
constexpr size_t kPerSlotOverheadBytes = 64;
constexpr size_t kConnectionMemoryCap = 4 * 1024 * 1024;
constexpr size_t kLargestConnectionMemory =
    static_cast<size_t>(kMaxWindowPackets) * (64 + kFullPayload + kPerSlotOverheadBytes) +
    static_cast<size_t>(kMaxWindowPackets) * (kFullPayload + 2 * kPerSlotOverheadBytes) + kExtendedRingBytes +
    static_cast<size_t>(kStreamMaxPayload) + kSendBacklogBytes;
static_assert(kLargestConnectionMemory <= kConnectionMemoryCap, "the largest window must fit the memory cap");

// Re-send time-out (RFC 6298): before any sample, the floor, the ceiling.
constexpr uint32_t kInitialRtoMs = 1000;
constexpr uint32_t kMinRtoMs = 200;
constexpr uint32_t kMaxRtoMs = 60000;
// Acknowledgements past a hole that make it a loss (as TCP's three).
constexpr int32_t kDuplicateAcksForLoss = 3;
// An extended connection with data outstanding and no acknowledgement
// for this long fails (as TCP's user time-out).
constexpr uint32_t kUserTimeoutMs = 60000;

// Delay-based congestion control in the manner of LEDBAT.
// Queueing delay the connection aims at; above it the window shrinks.
constexpr uint32_t kTargetDelayMs = 100;
// Window growth per round trip at no queueing delay, in packets.
constexpr int32_t kLedbatGainPackets = 1;
// Window at the start and the least after a time-out, in packets.
constexpr int32_t kInitialWindowPackets = 10;
constexpr int32_t kMinWindowPackets = 2;
// Slow start (doubling per round trip) ends once queueing delay passes
// this fraction of the target, or at the first loss taken for congestion.
constexpr uint32_t kSlowStartExitDelayMs = kTargetDelayMs / 2;
// A loss counts as congestion (the window halves, once per round trip) when
// the queueing delay is above this, or when more than kBurstLossPercent of
// a round trip's packets were lost; isolated losses on an empty queue are
// the path's own and are only re-sent.
constexpr uint32_t kCongestedDelayMs = kTargetDelayMs / 4;
constexpr int32_t kBurstLossPercent = 10;
// The base delay is the least one-way delay seen over this many periods of
// kBaseDelayPeriodMs; older minima age out (a route change).
constexpr int kBaseDelayPeriods = 10;
constexpr uint32_t kBaseDelayPeriodMs = 60000;
// Sends a timer pass may make on its own, and the extra beyond twice what
// an acknowledgement freed: a window never leaves in one burst.
constexpr int32_t kBurstPackets = 16;
// Pacing: the rate is the window per smoothed round trip times a gain (in
// percent; larger in slow start, so the window can still double), a burst
// is what kPacingSlackMs earn and at least kPacingBurstPackets.
constexpr int32_t kPacingGainSlowStartPercent = 200;
constexpr int32_t kPacingGainPercent = 125;
constexpr int32_t kPacingBurstPackets = 16;
constexpr uint32_t kPacingSlackMs = 2;
// A connection the pacer holds is looked at again this soon.
constexpr int32_t kPacingPassMs = 1;

// --- Listener under a connect flood ---
// Accepts sent for one connect from an address not yet proved to receive.
constexpr int kAcceptsPerConnect = 1;
// Offset 56 of an extended connect: the requester echoes a cookie accept
// (an extended engine without it gets a half-open socket, as a plain one).
constexpr uint32_t kCookieEchoMark = 0x514C5802;
// An extended listener's accept carries a keyed cookie as its connection id
// and keeps nothing: the acknowledgement echoing it is taken while the
// cookie is from this period or the one before.
constexpr uint32_t kCookiePeriodMs = 8000;

// --- UDP server loop ---
// Datagrams read per wake-up.
constexpr int kReceiveBatch = 19;
// Socket buffers of the UDP socket: room for the largest window (the
// system may grant less).
constexpr int32_t kSocketBufferBytes = 2 * 1024 * 1024;
// Pause before reopening a socket that failed to open.
constexpr uint32_t kOpenRetryMs = 1000;
// Pause per loop while the transport is switched off.
constexpr uint32_t kOffPauseMs = 100;
// Acknowledgement pass, re-send pass and connection timers.
constexpr uint32_t kAckPassMs = 20;
constexpr uint32_t kRetransmitPassMs = 40;
constexpr uint32_t kConnectionPassMs = 2000; // "every 3 s": more than 2 s elapsed
// The engine's shut-down (and its last task's end) waits at most this long
// for closed sockets whose data is not yet through.
constexpr uint32_t kClosingDataWaitMs = 2000;
// A waiting caller looks again at least this often.
constexpr int32_t kWaitStepMs = 10;

} // namespace stream_tuning

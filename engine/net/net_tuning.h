#pragma once
#include <cstddef>
#include <cstdint>

// The tunables of the network layer in one table: the limits, time-outs,
// back-offs and buffer sizes of the sources, trackers, LAN discovery, the
// BitTorrent wire, name look-ups and sockets, each with what it bounds.
// Sizes a protocol fixes (field offsets, message lengths, event codes) stay
// with their codecs. Times are in seconds unless the name says otherwise.

// Server sources (HTTP and FTP).
// Largest resource read whole into memory.
constexpr int64_t kMaxWholeContent = 16 * 1024 * 1024;
// Largest single read from a source's socket.
constexpr int32_t kSourceReadChunk = 256 * 1024;
// Back-off of an address that went silent.
constexpr int32_t kSourceTimeoutPenalty = 15;
// Back-off of an address whose server answered wrongly or failed.
constexpr int32_t kSourceFaultPenalty = 60;

// Farthest a server stream is read ahead, discarding, instead of moved to
// the next wanted block (pieces a peer delivered just ahead of it). Moving
// throws away the ~512 KiB already in flight, costs a round trip, and on an
// origin at its connection limit may lose the slot itself (a refusal and a
// minute's wait); reading through up to 1 MiB (four 256 KiB pieces) costs
// the origin at most twice the bytes and keeps the slot. Longer held
// stretches are cheaper to jump.
constexpr int64_t kServerSkipReach = 1024 * 1024;

// HTTP.
// Head bytes read while the speed limit leaves nothing for this second.
constexpr int32_t kHttpHeadRead = 1024;
// Silence allowed before the response head, and within the body.
constexpr int32_t kHttpHeadTimeout = 15;
constexpr int32_t kHttpBodyTimeout = 30;
// Redirects to one same target before the address is given up.
constexpr int32_t kHttpSameTargetLimit = 2;
// Redirect hops one source may take: a chain of ever-new targets would
// otherwise never end.
constexpr int32_t kHttpMaxRedirectHops = 5;
// Longest response head; a server that sends more without ending it is
// refused.
constexpr int32_t kHttpMaxResponseHead = 64 * 1024;
// Longest chunk-size line, and longest trailer, of a chunked body.
constexpr int32_t kHttpMaxChunkSizeLine = 4096;
constexpr int32_t kHttpMaxChunkTrailer = 64 * 1024;
// Most hex digits of a chunk size: 15 stay below 2^60.
constexpr int kHttpMaxChunkSizeDigits = 15;
// Largest byte count or offset accepted from a server (2^62).
constexpr int64_t kHttpMaxByteCount = int64_t{1} << 62;
// Longest validator (ETag or Last-Modified) kept for a source.
constexpr size_t kHttpMaxValidatorBytes = 256;

// TLS.
// Servers whose sessions are kept for resumption; past it all are dropped.
constexpr size_t kTlsMaxSessions = 256;
// Ciphertext a connection reads ahead of the record it decrypts.
constexpr size_t kTlsReadAhead = 128 * 1024;

// FTP.
// Silence allowed during a transfer, and while a reply is awaited.
constexpr int32_t kFtpTransferTimeout = 15;
constexpr int32_t kFtpReplyTimeout = 30;
// Allowance below which a busy server's 4xx no longer lowers it.
constexpr int32_t kFtpLeastAllowance = 2;
// Most bytes read from the control connection at once.
constexpr int32_t kFtpReplyRead = 16384;
// Longest reply accepted, continuation lines included.
constexpr int32_t kFtpMaxReply = 64 * 1024;

// Trackers.
// A UDP request unanswered this long is sent again.
constexpr int64_t kTrackerResendSeconds = 11;
// An announce unanswered this long fails.
constexpr int64_t kTrackerAnswerTimeout = 60;
// A UDP connection id is good for a minute; an older one is renewed.
constexpr int64_t kTrackerConnectionIdLife = 60;
// Datagrams read per tick: a flood cannot hold the task's thread.
constexpr int32_t kTrackerDatagramsPerRead = 16;
// Largest UDP answer read: 200 peers take 1220 bytes.
constexpr int32_t kTrackerDatagramRoom = 2048;
// Largest answer body, inflated or not.
constexpr size_t kMaxTrackerAnswer = 1024 * 1024;
// The head may add up to 64 KiB to the body's limit.
constexpr size_t kMaxTrackerAnswerWithHead = kMaxTrackerAnswer + 64 * 1024;
// Re-announce interval: one asked below the shortest (or none) gives the
// default, one above the longest is held to it.
constexpr int32_t kTrackerShortestInterval = 61;
constexpr int32_t kTrackerDefaultInterval = 600;
constexpr int32_t kTrackerLongestInterval = 86400;
// The exit waits this long at most for the trackers' answers to "stopped".
constexpr uint32_t kTrackerStoppedWaitMs = 2000;
// Peers asked for in every announce.
constexpr int32_t kAnnounceNumWant = 200;
// An error text longer than this is cut: it only goes to the log.
constexpr size_t kTrackerMaxErrorText = 256;

// LAN discovery.
// Pause before joining the multicast group again after a failed join.
constexpr uint32_t kLanJoinRetrySeconds = 10;
// Datagrams read per round, and new peers taken per round.
constexpr int kLanMaxReads = 64;
constexpr size_t kLanMaxNewPeers = 8;
// A flood cannot grow the LAN list past this; the oldest entry goes first.
constexpr size_t kLanListMaxEntries = 256;
// A LAN entry older than this is dropped.
constexpr uint32_t kLanListMaxAgeSeconds = 30;

// BitTorrent wire.
// Longest message a peer may send (length field, not counting itself).
constexpr int64_t kBtMaxMessage = 524288;
// Largest piece block a peer may send before the connection is dropped.
constexpr int32_t kBtMaxPieceBlock = 131072;
// A disguise header longer than this is no disguise: the connection fails.
constexpr int32_t kMaxDisguiseHeader = 4096;
// Highest origin dialled over the UDP transport; LAN announcements rank
// above it.
constexpr int32_t kUdpDialMaxOrigin = 34;
// Every this many attempts at an address, one goes over the UDP transport.
constexpr int32_t kUdpDialEvery = 3;

// Peer addresses and listening.
// Longest peer URL accepted, before and after normalisation.
constexpr size_t kMaxPeerUrlBytes = 4096;
// Servers: a piece whose data failed its hash this often from the address
// will not verify from it; the pool condemns such a server.
constexpr int32_t kServerPieceFailuresToCondemn = 3;
// Servers: transfers in a row ending short at the same offset that drop the
// source.
constexpr int32_t kShortEndsToDrop = 3;
// BitTorrent peers: trust a failed piece shared with other writers costs,
// shared failures (with nothing earned back) that condemn, the most trust
// passed pieces earn ahead, and unsettled failed pieces remembered.
constexpr int32_t kSharedFailureCost = 2;
constexpr int32_t kSharedFailuresToCondemn = 3;
constexpr int32_t kPassedPieceCredit = 6;
constexpr size_t kMaxSuspectedPieces = 64;
// Port listened on when none is configured.
constexpr int32_t kDefaultListenPort = 8080;
// How often the listener checks that the local address is still its own.
constexpr uint32_t kListenAddressCheckSeconds = 180;

// Name look-ups.
// Longest wait for one host name's addresses, in milliseconds.
constexpr uint32_t kHostLookupTimeoutMs = 3000;
// Most IPv4 addresses kept from one look-up.
constexpr size_t kMostResolvedAddresses = 256;
// Names come from peer URLs and redirects; the negative cache must not grow
// without end between two clears.
constexpr size_t kNegativeDnsMostNames = 4096;

// Sockets and their buffers.
// Bytes one receive asks for when the caller names no limit.
constexpr int32_t kSocketDefaultReceive = 43008;
// A peer cannot make the receive buffer hold more than 1 MiB beyond the
// largest message a protocol allows (512 KiB plus its header).
constexpr int32_t kSocketReceiveLimit = 1024 * 1024 + 512 * 1024 + 1024;
// Extra room a socket's send and receive buffers add when they grow.
constexpr int32_t kSocketSendGrowthPad = 1024;
constexpr int32_t kSocketReceiveGrowthPad = 2048;
// Pending connections a TCP and a UDP-transport listener queue.
constexpr int32_t kTcpBacklog = 32;
constexpr int32_t kUdpBacklog = 1024;
// The system receive buffer set when the size asked is none or above the
// largest.
constexpr int32_t kSocketDefaultSystemReceive = 8192;
constexpr int32_t kSocketLargestSystemReceive = 1024 * 1024;
// Pause between sends while a blocking send waits for room, in milliseconds.
constexpr uint32_t kBlockingSendPauseMs = 5;
// Shrink into a buffer this much larger than the rest when the buffer is at
// least six times the rest and above 4 KiB.
constexpr int32_t kBufferShrinkFloor = 4096;
constexpr int32_t kBufferShrinkRatio = 6;
constexpr int32_t kBufferShrinkSlack = 1024;
// Very large buffers shrink to rest + 10 % once more than this lies unused,
// while the rest is below the limit.
constexpr int64_t kBufferLargeUnused = 2101248;
constexpr int64_t kBufferLargeRestLimit = 21012480;

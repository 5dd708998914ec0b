/*
 * Shared side of a server source: connecting plain, over IPv6 or over TLS, reading with time-outs,
 * and cutting a buffered byte stream into blocks for the piece layer, with the subclass supplying
 * the stream through the virtual hooks. StartStream fixes where a stream begins and whether it
 * starts checked. DeliverStream then skips, compares overlaps in MatchesHeld and delivers, and
 * each delivered block is noted in the task's TServerDataCheck so later streams can be compared
 * against it. Failures are noted once per attempt, and ConnectServer opens each attempt.
 */
#include "engine/net/server_source_peer.h"

#include <algorithm>
#include <cstring>

#include "engine/base/engine_clock.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/net/server_data_check.h"
#include "engine/net/tls_stream.h"
#include "platform/winsock_codes.h"

namespace {
constexpr int32_t kPhaseFetchingTorrent = 2;

int64_t Now()
{
    return EngineTime();
}
} // namespace

TServerSourcePeer::TServerSourcePeer(IPeerTask *task, int32_t kind, TSourceLog log) : TPeerObject(task, kind), log(log)
{
}

TServerSourcePeer::~TServerSourcePeer() = default;

bool TServerSourcePeer::ReadInput()
{
    if (!IsConnected())
        return false;
    if (WaitsForWork())
        return true;
    // The silence is reported before the penalty, and false ends the read.
    if (IsTimedOut()) {
        NoteSilence();
        task->Pool().Penalize(address, this, kSourceTimeoutPenalty);
        return false;
    }
    return ReadSource();
}

bool TServerSourcePeer::IsTimedOut()
{
    int32_t limit = SilenceLimit();
    // The front-end's connect time-out covers the time to the first answer.
    const int32_t connectLimit = task->Pool().ConnectTimeout();
    // Applies only while this attempt has delivered nothing and the stage is not usable; a connect
    // time-out of 0 or less keeps SilenceLimit. SilenceLimit 30 with a connect time-out of 10
    // gives 10.
    if (connectLimit > 0 && attemptBytes == 0 && stage != PEER_STAGE_USABLE)
        limit = connectLimit;
    return SilentLongerThan(limit);
}

void TServerSourcePeer::Reset()
{
    TPeerObject::Reset();
    // -1 marks no block stored and no leading overlap due; the next stream must begin at byte 0 or
    // match held bytes to be checked.
    position = 0;
    skip = 0;
    streamChecked = false;
    streamWritten = -1;
    backCheckAt = -1;
}

void TServerSourcePeer::ReleaseRange()
{
    TPeerObject::ReleaseRange();
    skip = 0;
    counters.pendingBlocks = 0;
}

bool TServerSourcePeer::WholeContent() const
{
    const TUrlParts *parts = address != nullptr ? address->PartsIfAny() : nullptr;
    return parts != nullptr && parts->wholeContent;
}

void TServerSourcePeer::PrepareWholeContent()
{
    TUrlParts &parts = address->Parts();
    if (!parts.contentComplete)
        parts.content.clear();
    if (address->mainTorrent)
        task->Pool().SetPhase(kPhaseFetchingTorrent);
}

int32_t TServerSourcePeer::ReadBudget(int32_t spentAllowance) const
{
    int32_t allowance = task->Meters().DownloadAllowance();
    // With no allowance left, spentAllowance is returned as given; otherwise the allowance is
    // capped by kSourceReadChunk.
    if (allowance <= 0)
        return spentAllowance;
    return std::min(allowance, kSourceReadChunk);
}

bool TServerSourcePeer::DeliverStream()
{
    const TBufferedStream stream = BufferedStream();
    const int64_t available = stream.length;
    int64_t used = 0;
    bool delivered = true;
    bool misplaced = false;
    // Each pass takes the leading overlap, the skip or the head block; a break waits for more
    // buffered bytes or stops at a refusal.
    for (;;) {
        // Compared once, when the stream stands at backCheckAt with the skip toward the first
        // block still ahead. All kServerOverlapBytes must be buffered, and backCheckAt is cleared
        // before the compare so no later pass repeats it.
        if (skip > 0 && position == backCheckAt) {
            if (available - used < kServerOverlapBytes)
                break;
            backCheckAt = -1;
            if (!MatchesHeld(position, stream.bytes + used)) {
                delivered = false;
                break;
            }
        }
        if (skip > 0) {
            int64_t dropped = std::min(skip, available - used);
            task->Meters().CountSkippedBytes(dropped);
            used += dropped;
            position += dropped;
            skip -= dropped;
            if (skip > 0)
                break;
        }
        if (requests.empty())
            break;
        const TBlockRequest head = requests.front();
        int64_t ahead = HeadAhead(head);
        // Out of reach: the kind moves the stream, after the consume below.
        if (ahead < 0) {
            misplaced = true;
            break;
        }
        if (ahead > 0) {
            // The loop goes round again so a leading overlap within these bytes is compared before
            // they are dropped.
            skip = ahead;
            continue;
        }
        if (available - used < head.length || HoldsBack(head))
            break;
        const int64_t after = head.block * kBlockBytes + head.length;
        // With 16 KiB blocks, block 3 gives after 65536, and 16384 + 4096 = 20480 bytes must be
        // buffered before either is used.
        if (OverlapDueAt(after)) {
            // The block waits for the overlap: delivered first, it could be
            // the one that completes the file.
            if (available - used < head.length + kServerOverlapBytes)
                break;
            if (!MatchesHeld(after, stream.bytes + used + head.length)) {
                delivered = false;
                break;
            }
        }
        // used and position advance even for a refused block, so the consume drops it.
        delivered = DeliverServerBlock(head, stream.bytes + used);
        used += head.length;
        position += head.length;
        counters.pendingBlocks = std::max(counters.pendingBlocks - 1, 0);
        if (!delivered)
            break;
        if (RangeEnded()) {
            counters.pendingBlocks = 0;
            skip = 0;
        }
    }
    // One consume for the lot: block by block would move the rest of a
    // large buffer down for every block.
    ConsumeStream(used);
    if (misplaced) {
        counters.pendingBlocks = 0;
        StreamMisplaced();
    }
    return delivered;
}

bool TServerSourcePeer::AppendContent(int64_t limit)
{
    std::string &content = address->Parts().content;
    const TBufferedStream stream = BufferedStream();
    const int64_t available = stream.length;
    if (available <= 0)
        return true;
    // All or nothing: a buffer that would pass limit stays unread.
    if (static_cast<int64_t>(content.size()) + available > limit)
        return false;
    content.append(reinterpret_cast<const char *>(stream.bytes), static_cast<size_t>(available));
    ConsumeStream(available);
    position += available;
    counters.activityTime = Now();
    return true;
}

bool TServerSourcePeer::PlanWithinSize(bool mayPlan)
{
    const int64_t serverSize = address->Parts().serverSize;
    // A size of 0 or less is unknown, so there is nothing to compare.
    if (serverSize <= 0)
        return true;
    int64_t fileSize = task->Store().FileSize();
    if (fileSize > 0 && fileSize != serverSize)
        return GiveUpSource("server size " + std::to_string(serverSize) + " differs from the task's " +
                            std::to_string(fileSize));
    if (mayPlan && requests.empty()) {
        skip = 0;
        task->Scheduling().ReviewSpan(*this);
        TPeerObject::PlanRequests();
        // Nothing is left to ask of a known-size file, so the peer finishes.
        if (requests.empty() && fileSize > 0) {
            state = PEER_STATE_FINISHED;
            return false;
        }
    }
    if (!requests.empty() && state == PEER_STATE_IDLE)
        state = PEER_STATE_WAITING;
    return true;
}

int64_t TServerSourcePeer::StartStream(int64_t wanted, bool mayOverlap)
{
    // Only a stream from byte 0 starts checked; others must earn it by an overlap match.
    streamChecked = wanted == 0;
    streamWritten = -1;
    backCheckAt = -1;
    skip = 0;
    position = wanted;
    const TServerDataCheck *check = task->Store().ServerDataCheck();
    // Fewer than kServerOverlapBytes before wanted leave no room for a leading overlap.
    if (!mayOverlap || check == nullptr || wanted < kServerOverlapBytes)
        return position;
    const TServerDataCheck::TSpan *held = check->SpanAt(wanted - kServerOverlapBytes);
    // Its own earlier bytes count too: a server that ignores the offset
    // contradicts itself there.
    if (held != nullptr && held->end >= wanted) {
        backCheckAt = wanted - kServerOverlapBytes;
        position = backCheckAt;
    }
    return position;
}

bool TServerSourcePeer::DeliverServerBlock(const TBlockRequest &block, const uint8_t *bytes)
{
    if (!DeliverBlock(block.block, block.length, bytes))
        return false;
    attemptBytes += block.length;
    // Marked checked as the stream stands now, so blocks before its first match are noted
    // unchecked.
    if (TServerDataCheck *check = task->Store().ServerDataCheck())
        check->NoteWrite(address, block.block * kBlockBytes, block.length, StreamChecked());
    streamWritten = block.block * kBlockBytes + block.length;
    return true;
}

bool TServerSourcePeer::StreamChecked() const
{
    if (streamChecked || streamWritten <= 0)
        return streamChecked;
    const TServerDataCheck *check = task->Store().ServerDataCheck();
    // Otherwise a Vouch may since have checked its last span, as long as that span is still its
    // own.
    const TServerDataCheck::TSpan *own = check != nullptr ? check->SpanAt(streamWritten - 1) : nullptr;
    return own != nullptr && own->writer == address && own->checked;
}

int64_t TServerSourcePeer::ReachIntoHeld(int64_t end) const
{
    const TServerDataCheck *check = task->Store().ServerDataCheck();
    const TServerDataCheck::TSpan *held = check != nullptr ? check->SpanAt(end + 1) : nullptr;
    // end is inclusive. For end 65535 and another server's span [65536, 81920), the request runs
    // to 69631; an own span, or one too short for the overlap, leaves end as is.
    if (held == nullptr || held->writer == address || held->end < end + 1 + kServerOverlapBytes)
        return end;
    return end + kServerOverlapBytes;
}

bool TServerSourcePeer::OverlapDueAt(int64_t offset) const
{
    const TServerDataCheck *check = task->Store().ServerDataCheck();
    const TServerDataCheck::TSpan *held = check != nullptr ? check->SpanAt(offset) : nullptr;
    // StreamReaches keeps a bounded answer that stops short of the overlap from waiting for bytes
    // that never come.
    return held != nullptr && held->writer != address && held->end >= offset + kServerOverlapBytes &&
           StreamReaches(offset + kServerOverlapBytes);
}

bool TServerSourcePeer::MatchesHeld(int64_t offset, const uint8_t *bytes)
{
    TServerDataCheck *check = task->Store().ServerDataCheck();
    const TServerDataCheck::TSpan *held = check != nullptr ? check->SpanAt(offset) : nullptr;
    uint8_t heldBytes[kServerOverlapBytes];
    // When nothing is held or readable there, nothing is compared and the stream goes on.
    if (held == nullptr || !task->Store().ReadHeld(offset, kServerOverlapBytes, heldBytes))
        return true;
    // held points into the record, which the takes below change; the writer keeps its own
    // reference.
    const TRef<TPeerId> writer = held->writer;
    const bool own = writer == address;
    if (std::memcmp(bytes, heldBytes, sizeof(heldBytes)) == 0) {
        // Agreeing with itself carries on what its earlier bytes were.
        streamChecked = streamChecked || !own || held->checked;
        if (!own) {
            check->Vouch(address);
            check->Vouch(writer);
        }
        return true;
    }
    const bool readerChecked = StreamChecked();
    // A tie, with neither side checked: until the reader's count of ties reaches kMostDisputes,
    // both sides lose their unchecked bytes and this attempt fails without being given up. After
    // that, Blame decides.
    if (!own && !readerChecked && !held->checked &&
        check->NoteDispute(address) < TServerDataCheck::kMostDisputes) {
        const std::string why = "its bytes at " + std::to_string(offset) + " differ from those " + writer->url +
                                " sent; both are fetched again";
        EngineLogFormat(log.channel, "%s %.512s: %.512s", log.refused, address->url.c_str(), why.c_str());
        for (const TPeerId *side : {writer.Get(), address.Get()}) {
            for (const auto &[start, end] : check->TakeUnchecked(side))
                task->Store().DiscardBytes(start, end);
        }
        NoteFailure(SOURCE_FAILURE_BAD_ANSWER, why);
        CloseConnections();
        return false;
    }
    // A stream contradicting its own earlier bytes is the liar outright.
    const TRef<TPeerId> liar =
        TRef<TPeerId>::Share(own ? address.Get() : TServerDataCheck::Blame(address, readerChecked, *held));
    const TRef<TPeerId> other = liar == address ? writer : address;
    const std::string why = "its bytes at " + std::to_string(offset) + " differ from those " +
                            (own ? std::string("it sent before") : other->url + " sent");
    EngineLogFormat(log.channel, "Source %.512s dropped: %.512s", liar->url.c_str(), why.c_str());
    // Condemned for its data, as a server whose pieces fail their hashes:
    // its blocks are refused from now on and the pool drops it.
    const auto piece = static_cast<int32_t>(offset / std::max(task->Store().PieceLength(), 1));
    liar->dataTrust.Failed(piece, TPieceBlame::Proven);
    liar->pieceFailures[piece] = std::max(liar->pieceFailures[piece], TPeerId::kPieceFailuresToCondemn);
    // Only its unchecked bytes are discarded.
    ForgetLiar(liar, false);
    if (!own)
        check->NoteAccusation(liar, other);
    // The writer lied: the pool drops it and this stream delivers on.
    if (liar != address) {
        task->Pool().SourceFailed(liar, SOURCE_FAILURE_BAD_ANSWER, why, true);
        return true;
    }
    NoteFailure(SOURCE_FAILURE_BAD_ANSWER, why, true);
    CloseConnections();
    return false;
}

int32_t TServerSourcePeer::LeadingRun() const
{
    int32_t run = requests.empty() ? 0 : 1;
    // Blocks 4, 5, 6, 9 give 3; an empty queue gives 0.
    while (run < static_cast<int32_t>(requests.size()) && requests[run].block == requests[run - 1].block + 1)
        ++run;
    return run;
}

bool TServerSourcePeer::Refuse(const std::string &why, int32_t penalty)
{
    EngineLogFormat(log.channel, "%s %.512s refused: %.512s", log.refused, address->url.c_str(), why.c_str());
    NoteFailure(SOURCE_FAILURE_BAD_ANSWER, why);
    CloseConnections();
    task->Pool().Penalize(address, this, penalty);
    return false;
}

void TServerSourcePeer::NoteFailure(int32_t kind, const std::string &why, bool givenUp)
{
    if (failureNoted)
        return;
    failureNoted = true;
    task->Pool().SourceFailed(address, kind, why, givenUp);
}

void TServerSourcePeer::NoteConnectionEnd(const QSocket &connection)
{
    // No note is made after a first one, when finished, or when nothing more was owed.
    if (failureNoted || state == PEER_STATE_FINISHED || !ExpectsMore())
        return;
    const std::string after = " after " + std::to_string(attemptBytes) + " bytes";
    switch (connection.LastError()) {
    case platform::WSAECONNREFUSED:
        return NoteFailure(SOURCE_FAILURE_REFUSED, "connection refused");
    case platform::WSAECONNRESET:
        return NoteFailure(SOURCE_FAILURE_LOST, "connection reset by the server" + after);
    case platform::WSAETIMEDOUT:
        return NoteFailure(SOURCE_FAILURE_TIMED_OUT, "connection timed out");
    case platform::WSAEHOSTUNREACH:
        return NoteFailure(SOURCE_FAILURE_REFUSED, "host unreachable");
    case platform::WSAENETUNREACH:
        return NoteFailure(SOURCE_FAILURE_REFUSED, "network unreachable");
    default:
        return NoteFailure(SOURCE_FAILURE_LOST, (stage == PEER_STAGE_USABLE ? "connection closed by the server"
                                                                            : "connection closed before an answer") +
                                                    after);
    }
}

void TServerSourcePeer::NoteSilence()
{
    // Once answered, the message reads, for example, "no data for 30 s after 5000 bytes".
    const bool answered = stage == PEER_STAGE_USABLE || attemptBytes > 0;
    const int64_t silent = Now() - counters.activityTime;
    NoteFailure(SOURCE_FAILURE_TIMED_OUT, (answered ? "no data for " : "no answer within ") + std::to_string(silent) +
                                              " s" + (attemptBytes > 0 ? " after " + std::to_string(attemptBytes) +
                                                                             " bytes"
                                                                       : ""));
}

void TServerSourcePeer::ForgetLiar(TPeerId *liar, bool allBytes)
{
    TServerDataCheck *check = task->Store().ServerDataCheck();
    if (check == nullptr)
        return;
    // allBytes takes every span the liar wrote, otherwise only those no match vouched for; sources
    // it accused then return to the pool.
    for (const auto &[start, end] : allBytes ? check->TakeWritten(liar) : check->TakeUnchecked(liar))
        task->Store().DiscardBytes(start, end);
    for (const TRef<TPeerId> &accused : check->TakeAccusedBy(liar))
        task->Pool().TakeBackSource(accused);
}

bool TServerSourcePeer::GiveUpSource(const std::string &why)
{
    EngineLogFormat(log.channel, "%s %.512s dropped: %.512s", log.refused, address->url.c_str(), why.c_str());
    ForgetLiar(address, true);
    task->Pool().SourceFailed(address, SOURCE_FAILURE_BAD_ANSWER, why, true);
    // SourceFailed is called directly so the give-up is reported even after an earlier note this
    // attempt; the flag then holds off later notes.
    failureNoted = true;
    CloseConnections();
    task->Pool().RemoveAddress(address);
    return false;
}

bool TServerSourcePeer::NoteShortEnd(int64_t offset)
{
    // A new offset restarts the count: ends at 1000, 1000, then 2000 leave it at 1.
    if (address->shortEndOffset != offset) {
        address->shortEndOffset = offset;
        address->shortEnds = 0;
    }
    if (++address->shortEnds < kShortEndsToDrop)
        return true;
    task->Pool().SizeProvedFalse(address);
    return GiveUpSource("its transfers end at byte " + std::to_string(offset) + ", short of the file, " +
                        std::to_string(address->shortEnds) + " times");
}

void TServerSourcePeer::ConnectServer()
{
    failureNoted = false;
    attemptBytes = 0;
    if (tls)
        tls->Stop();
    // IPv6 connects with address6, passing the IPv4-shaped address as well.
    const bool started = address->overIpv6 ? socket->Connect6(address->address6, address->port, address->address)
                                           : socket->Connect(address->address, address->port, false);
    stage = started ? PEER_STAGE_CONNECTING : PEER_STAGE_NONE;
    // A connect that cannot start is noted from the socket's last error.
    if (stage == PEER_STAGE_NONE) {
        NoteConnectionEnd(*socket);
        return;
    }
    if (!address->secure)
        return;
    if (!tls)
        tls = std::make_unique<TTlsStream>();
    if (!tls->Start(*socket, address->Parts().host, address->port))
        EndOnTlsFault();
}

bool TServerSourcePeer::EndOnTlsFault()
{
    if (tls->Fault() == TTlsStream::TFault::None)
        return false;
    EngineLogFormat(log.channel, "%s %.512s refused: %.512s", log.refused, address->url.c_str(), tls->Problem().c_str());
    NoteFailure(SOURCE_FAILURE_SECURITY, tls->Problem(), true);
    CloseConnections();
    stage = PEER_STAGE_NONE;
    task->Pool().RemoveAddress(address);
    return true;
}

int32_t TServerSourcePeer::ReceiveOn(QSocket &connection, int32_t most)
{
    // TLS applies only to the connection its session runs over; other connections read plain.
    const bool secured = tls && tls->Over(connection);
    const int32_t held = secured ? tls->Receive(most) : connection.Receive(most);
    // A negative count ends the connection: a TLS fault is reported as one, otherwise the socket's
    // error is noted.
    if (held < 0 && !(secured && EndOnTlsFault()))
        NoteConnectionEnd(connection);
    return held;
}

bool TServerSourcePeer::SendToServer(const std::string &bytes)
{
    return socket->SendBuffer().Append(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool TServerSourcePeer::FlushOutput()
{
    if (!IsConnected())
        return false;
    const bool secured = tls && tls->Over(*socket);
    // A secured flush is always tried, a plain one only with bytes queued.
    if (secured ? tls->Flush() < 0 : socket->SendLength() > 0 && socket->Flush() < 0) {
        if (!(secured && EndOnTlsFault()))
            NoteConnectionEnd(*socket);
        return false;
    }
    if (socket->SendLength() == 0)
        SendDrained();
    // SendDrained may close the connection, so its state is read again.
    return IsConnected();
}

#include "engine/net/server_source_peer.h"

#include <algorithm>

#include "engine/base/engine_clock.h"
#include "engine/base/quarrowlight_log.h"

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

bool TServerSourcePeer::ReadInput()
{
    if (!IsConnected())
        return false;
    if (WaitsForWork())
        return true;
    if (IsTimedOut()) {
        task->Pool().Penalize(address, this, kSourceTimeoutPenalty);
        return false;
    }
    return ReadSource();
}

bool TServerSourcePeer::IsTimedOut()
{
    return SilentLongerThan(SilenceLimit());
}

void TServerSourcePeer::Reset()
{
    TPeerObject::Reset();
    position = 0;
    skip = 0;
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
    for (;;) {
        if (skip > 0) {
            int64_t dropped = std::min(skip, available - used);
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
        if (ahead < 0) {
            misplaced = true;
            break;
        }
        if (ahead > 0) {
            skip = ahead;
            continue;
        }
        if (available - used < head.length || HoldsBack(head))
            break;
        delivered = DeliverBlock(head.block, head.length, stream.bytes + used);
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
    if (serverSize <= 0)
        return true;
    int64_t fileSize = task->Store().FileSize();
    if (fileSize > 0 && fileSize != serverSize)
        return GiveUpSource("server size " + std::to_string(serverSize) + " differs from the task's " +
                            std::to_string(fileSize));
    if (mayPlan && requests.empty()) {
        skip = 0;
        TPeerObject::PlanRequests();
        if (requests.empty() && fileSize > 0) {
            state = PEER_STATE_FINISHED;
            return false;
        }
    }
    if (!requests.empty() && state == PEER_STATE_IDLE)
        state = PEER_STATE_WAITING;
    return true;
}

int32_t TServerSourcePeer::LeadingRun() const
{
    int32_t run = requests.empty() ? 0 : 1;
    while (run < static_cast<int32_t>(requests.size()) && requests[run].block == requests[run - 1].block + 1)
        ++run;
    return run;
}

bool TServerSourcePeer::Refuse(const std::string &why, int32_t penalty)
{
    EngineLogFormat(log.channel, "%s %.512s refused: %.512s", log.refused, address->url.c_str(), why.c_str());
    ReportRefusal(why);
    CloseConnections();
    task->Pool().Penalize(address, this, penalty);
    return false;
}

bool TServerSourcePeer::GiveUpSource(const std::string &why)
{
    EngineLogFormat(log.channel, "%s %.512s dropped: %.512s", log.refused, address->url.c_str(), why.c_str());
    task->Pool().SourceFailed(address, why, true);
    CloseConnections();
    task->Pool().RemoveAddress(address);
    return false;
}

bool TServerSourcePeer::NoteShortEnd(int64_t offset)
{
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
    stage = socket->Connect(address->address, address->port, false) ? PEER_STAGE_CONNECTING : PEER_STAGE_NONE;
}

int32_t TServerSourcePeer::ReceiveOn(QSocket &connection, int32_t most)
{
    return connection.Receive(most);
}

bool TServerSourcePeer::SendToServer(const std::string &bytes)
{
    return socket->SendBuffer().Append(bytes.data(), static_cast<int32_t>(bytes.size()));
}

bool TServerSourcePeer::FlushOutput()
{
    if (!IsConnected())
        return false;
    if (socket->SendLength() > 0 && socket->Flush() < 0)
        return false;
    if (socket->SendLength() == 0)
        SendDrained();
    return IsConnected();
}

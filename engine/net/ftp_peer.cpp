#include "engine/net/ftp_peer.h"

#include <algorithm>

#include "engine/base/engine_clock.h"
#include "engine/base/log_channels.h"
#include "engine/base/quarrowlight_log.h"
#include "engine/net/ftp_command.h"

namespace {
int64_t Now()
{
    return EngineTime();
}

// The reply codes that move each step on.
bool Expected(int32_t step, int32_t code)
{
    switch (step) {
    case TFtpPeer::STEP_GREETING:
        return code == 220;
    case TFtpPeer::STEP_USER:
        // 230: logged in on the name alone.
        return code == 331 || code == 230;
    case TFtpPeer::STEP_PASSWORD:
        return code == 230 || code == 332;
    case TFtpPeer::STEP_DIRECTORY:
        return code == 250;
    case TFtpPeer::STEP_BINARY:
        return code == 200;
    case TFtpPeer::STEP_SIZE:
        return code == 213;
    case TFtpPeer::STEP_PASSIVE:
        return code == 227 || code == 229;
    case TFtpPeer::STEP_RESTART:
        return code == 350;
    case TFtpPeer::STEP_RETRIEVE:
        return code == 125 || code == 150;
    case TFtpPeer::STEP_COMPLETION:
        return code == 426 || code == 226 || code == 250;
    default:
        return false;
    }
}
} // namespace

TFtpPeer::TFtpPeer(IPeerTask *task) : TServerSourcePeer(task, PEER_KIND_FTP, {LOG_CHANNEL_PEERS, "FTP source"}) {}

int64_t TFtpPeer::SkipTo(int64_t position, int64_t wanted)
{
    int64_t ahead = wanted - position;
    return ahead >= 0 && ahead <= kServerSkipReach ? ahead : -1;
}

uint64_t TFtpPeer::TrafficIn() const
{
    // The file's bytes come on the data connection; the replies are noise.
    return data ? data->ReceivedBytes() : 0;
}

int32_t TFtpPeer::WaitHandle() const
{
    if (step == STEP_TRANSFER && data && data->HasHandle())
        return data->WaitHandle();
    return TPeerObject::WaitHandle();
}

// Every step but the transfer waits for a reply, and each one found only
// at the task's next service would cost the login and every new transfer
// a service period.
bool TFtpPeer::AwaitsReply() const
{
    return phase == PHASE_WAITING && step != STEP_TRANSFER && socket && socket->HasHandle();
}

void TFtpPeer::CloseData()
{
    heldEnd.clear();
    if (data)
        CloseCounted(*data);
}

void TFtpPeer::CloseConnections()
{
    CloseData();
    CloseSocket();
}

void TFtpPeer::AwaitCompletion()
{
    CloseData();
    step = STEP_COMPLETION;
    phase = PHASE_WAITING;
    position = 0;
    skip = 0;
    counters.pendingBlocks = 0;
}

bool TFtpPeer::AttachAddress(TPeerId *newAddress)
{
    if (!TPeerObject::AttachAddress(newAddress))
        return false;
    CloseData();
    step = STEP_GREETING;
    phase = PHASE_WAITING;
    position = 0;
    skip = 0;
    TUrlParts &parts = address->Parts();
    if (FtpFileNameOf(parts.path).empty()) {
        EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s names no file", address->url.c_str());
        return false;
    }
    if (parts.wholeContent)
        PrepareWholeContent();
    ConnectServer();
    return IsConnected();
}

bool TFtpPeer::Send(const std::string &verb, const std::string &argument)
{
    std::string line = FtpCommand(verb, argument);
    if (line.empty()) {
        EngineLogFormat(LOG_CHANNEL_PEERS, "FTP command %s refused for %.512s: line break in its argument",
                        verb.c_str(), address->url.c_str());
        return false;
    }
    if (!SendToServer(line))
        return false;
    phase = PHASE_SENDING;
    return true;
}

bool TFtpPeer::SendStepCommand()
{
    const TUrlParts &parts = address->Parts();
    switch (step) {
    case STEP_USER:
        return Send("user", parts.user);
    case STEP_PASSWORD:
        return Send("pass", parts.password);
    case STEP_DIRECTORY:
        return Send("cwd", FtpDirectoryOf(parts.path));
    case STEP_BINARY:
        return Send("type", "i");
    case STEP_SIZE:
        return Send("size", FtpFileNameOf(parts.path));
    case STEP_PASSIVE:
        // PASV can only name an IPv4 address.
        return Send(address->overIpv6 ? "epsv" : "pasv", "");
    default:
        return true;
    }
}

bool TFtpPeer::PlanRequests()
{
    if (!IsConnected())
        return false;
    TUrlParts &parts = address->Parts();
    const bool whole = parts.wholeContent;
    if (!whole && !PlanWithinSize(step == STEP_TRANSFER || step == STEP_PASSIVE))
        return false;
    if (step == STEP_TRANSFER && !whole)
        counters.pendingBlocks = LeadingRun();
    if (phase != PHASE_DUE)
        return true;
    // A transfer starts only with blocks to fetch, or once for the content.
    if (step == STEP_PASSIVE && (whole ? parts.contentComplete : requests.empty()))
        return true;
    return SendStepCommand();
}

void TFtpPeer::SendDrained()
{
    if (phase == PHASE_SENDING)
        phase = PHASE_WAITING;
}

void TFtpPeer::NoteReply(int32_t code)
{
    counters.activityTime = Now();
    if (code >= 400 && code < 500) {
        if (address->allowance > kFtpLeastAllowance)
            --address->allowance;
    } else if (code >= 500) {
        task->Pool().Penalize(address, this, kSourceFaultPenalty);
    }
}

int32_t TFtpPeer::TakeReply(TFtpReply &reply)
{
    // What is buffered goes first: a receive that meets the close frees it.
    for (int attempt = 0;; ++attempt) {
        const QSocketBuffer &buffer = socket->ReceiveBuffer();
        int32_t used = 0;
        TFtpFrame frame = FrameFtpReply(buffer.Text(), buffer.Length(), reply, used);
        if (frame == TFtpFrame::Malformed) {
            EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s sent no valid reply", address->url.c_str());
            NoteFailure(SOURCE_FAILURE_BAD_ANSWER, "no valid FTP reply");
            CloseConnections();
            return -1;
        }
        if (frame == TFtpFrame::Complete) {
            socket->ConsumeReceived(used);
            NoteReply(reply.code);
            return 1;
        }
        if (attempt > 0)
            return 0;
        if (ReceiveOn(*socket, kFtpReplyRead) < 0)
            return -1;
    }
}

// Nothing is awaited while a command is due: the peer waits for work.
bool TFtpPeer::WaitsForWork() const
{
    return phase == PHASE_DUE;
}

bool TFtpPeer::ReadSource()
{
    if (phase != PHASE_WAITING)
        return true;
    if (step == STEP_TRANSFER)
        return ReadData();
    return ReadReply();
}

bool TFtpPeer::ReadReply()
{
    TFtpReply reply;
    int32_t taken = TakeReply(reply);
    if (taken <= 0)
        return taken == 0;
    if (!Expected(step, reply.code)) {
        EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s: step %d answered %d %.256s", address->url.c_str(),
                        static_cast<int>(step), static_cast<int>(reply.code), reply.text.c_str());
        // 421: the server is at its limit (too many users): come back later.
        if (reply.code == 421)
            task->Pool().SourceRefused(address, 0);
        NoteFailure(SOURCE_FAILURE_ANSWER, "FTP " + std::to_string(reply.code) + " " + reply.text.substr(0, 128));
        CloseConnections();
        return false;
    }
    return Advance(reply);
}

bool TFtpPeer::Advance(const TFtpReply &reply)
{
    phase = PHASE_DUE;
    switch (step) {
    case STEP_GREETING:
        stage = PEER_STAGE_USABLE;
        step = STEP_USER;
        return true;
    case STEP_USER:
        step = reply.code == 230 ? STEP_DIRECTORY : STEP_PASSWORD;
        return true;
    case STEP_PASSWORD:
        step = STEP_DIRECTORY;
        return true;
    case STEP_DIRECTORY:
        step = STEP_BINARY;
        return true;
    case STEP_BINARY:
        step = STEP_SIZE;
        return true;
    case STEP_SIZE:
        step = STEP_PASSIVE;
        return LearnSize(reply.text);
    case STEP_PASSIVE:
        return OpenData(reply.text);
    case STEP_RESTART:
        step = STEP_RETRIEVE;
        return Send("retr", address->Parts().path);
    case STEP_RETRIEVE:
        step = STEP_TRANSFER;
        phase = PHASE_WAITING;
        return true;
    default: // the completion reply
        step = STEP_PASSIVE;
        return true;
    }
}

bool TFtpPeer::LearnSize(const std::string &text)
{
    TUrlParts &parts = address->Parts();
    int64_t size = ParseFtpSize(text);
    // No file has that size: asking again would only hold up the size
    // the other sources agree on.
    if (size <= 0)
        return GiveUpSource("SIZE answered \"" + text.substr(0, 64) + "\"");
    if (parts.wholeContent && size > kMaxWholeContent)
        return Refuse("file of " + std::to_string(size) + " bytes is too large to hold", kSourceFaultPenalty);
    // The file changed under the server, or another connection was lied to.
    if (!parts.wholeContent && parts.serverSize > 0 && parts.serverSize != size)
        return Refuse("size " + std::to_string(size) + " differs from " + std::to_string(parts.serverSize),
                      kSourceFaultPenalty);
    parts.serverSize = size;
    return true;
}

bool TFtpPeer::OpenData(const std::string &text)
{
    uint32_t advertised = 0;
    int32_t port = address->overIpv6 ? ParseExtendedPassiveReply(text) : ParsePassiveReply(text, advertised);
    if (port < 0) {
        EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s: malformed %s \"%.128s\"", address->url.c_str(),
                        address->overIpv6 ? "229" : "227", text.c_str());
        CloseSocket();
        return false;
    }
    const bool whole = WholeContent();
    // The blocks went to another connection while PASV was on its way.
    if (!whole && requests.empty()) {
        step = STEP_PASSIVE;
        return true;
    }
    // Only the port is taken: a server behind NAT names its private address,
    // a hostile one any host at all.
    uint32_t server = socket->RemoteAddress() != 0 ? socket->RemoteAddress() : address->address;
    if (advertised != server && !address->overIpv6)
        EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s advertised another address for its data; using its own",
                        address->url.c_str());
    if (!data)
        data = std::make_unique<QSocket>();
    else
        CloseData();
    const bool opened = address->overIpv6 ? data->Connect6(address->address6, port, server)
                                          : data->Connect(server, port, false);
    if (!opened) {
        EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s: data connection to port %d failed",
                        address->url.c_str(), static_cast<int>(port));
        NoteConnectionEnd(*data);
        CloseSocket();
        return false;
    }
    if (whole) {
        position = 0;
        address->Parts().content.clear();
        skip = 0;
    } else {
        StartStream(requests.front().block * kBlockBytes, true);
    }
    step = STEP_RESTART;
    return Send("rest", std::to_string(position));
}

bool TFtpPeer::ReadData()
{
    int32_t budget = ReadBudget(0);
    if (budget <= 0)
        return true;
    if (WholeContent())
        return ReadWholeData(budget);
    // Buffered bytes first: a receive that meets the close frees the buffer.
    if (!TakeStream())
        return false;
    // Bytes that wait for the next planning stay unread behind them: a
    // receive that met the end of the transfer would drop them.
    if (step != STEP_TRANSFER || (requests.empty() && data->ReceiveLength() > 0))
        return true;
    uint64_t before = data->ReceivedBytes();
    if (ReceiveOn(*data, budget) < 0) {
        if (!DeliverHeldEnd())
            return false;
        // Blocks still asked of it: the file ended before the size it told.
        if (!requests.empty() && !NoteShortEnd(position))
            return false;
        AwaitCompletion();
        return true;
    }
    if (data->ReceivedBytes() > before)
        counters.activityTime = Now();
    return TakeStream();
}

bool TFtpPeer::TakeStream()
{
    if (heldEnd.empty()) {
        if (!DeliverStream())
            return false;
        if (!EndBlockBuffered())
            return true;
        const int32_t length = requests.front().length;
        const uint8_t *bytes = data->ReceiveBuffer().Data();
        heldEnd.assign(bytes, bytes + length);
        ConsumeStream(length);
        position += length;
    }
    return data->ReceiveLength() == 0 || PassedTheEnd();
}

bool TFtpPeer::EndBlockBuffered() const
{
    return !requests.empty() && skip == 0 && HoldsBack(requests.front()) && HeadAhead(requests.front()) == 0 &&
           data->ReceiveLength() >= requests.front().length;
}

bool TFtpPeer::PassedTheEnd()
{
    const std::string why =
        "it sends bytes past the end of its file of " + std::to_string(task->Store().FileSize()) + " bytes";
    if (task->Pool().SizeProvedFalse(address))
        return GiveUpSource(why);
    // The pieces' hashes judge the data, not the size the server told: the
    // file's bytes are kept and the rest is cut.
    EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s: %s; cut there", address->url.c_str(), why.c_str());
    if (!DeliverHeldEnd())
        return false;
    AwaitCompletion();
    return true;
}

bool TFtpPeer::HoldsBack(const TBlockRequest &head) const
{
    const int64_t fileSize = task->Store().FileSize();
    return fileSize > 0 && head.block * kBlockBytes + head.length >= fileSize;
}

bool TFtpPeer::DeliverHeldEnd()
{
    if (heldEnd.empty())
        return true;
    const TBlockRequest head = requests.front();
    std::vector<uint8_t> bytes;
    bytes.swap(heldEnd);
    counters.pendingBlocks = std::max(counters.pendingBlocks - 1, 0);
    return DeliverServerBlock(head, bytes.data());
}

TServerSourcePeer::TBufferedStream TFtpPeer::BufferedStream() const
{
    return {data->ReceiveBuffer().Data(), data->ReceiveLength()};
}

// The buffer keeps its size: the next read fills it again at once, and
// shrinking it around the part-block left over would copy that part twice
// on every read.
void TFtpPeer::ConsumeStream(int64_t count)
{
    data->ConsumeReceived(static_cast<int32_t>(count), true);
}

int64_t TFtpPeer::HeadAhead(const TBlockRequest &head) const
{
    return SkipTo(position, head.block * kBlockBytes);
}

void TFtpPeer::StreamMisplaced()
{
    EngineLogFormat(LOG_CHANNEL_PEERS, "FTP source %.512s: next block at %lld, stream at %lld; new transfer",
                    address->url.c_str(), static_cast<long long>(requests.front().block * kBlockBytes),
                    static_cast<long long>(position));
    AwaitCompletion();
}

bool TFtpPeer::TakeContent()
{
    const int64_t size = address->Parts().serverSize;
    if (!AppendContent(std::min(size, kMaxWholeContent)))
        return Refuse("file grows past its size of " + std::to_string(size) + " bytes", kSourceFaultPenalty);
    return true;
}

bool TFtpPeer::ReadWholeData(int32_t budget)
{
    TUrlParts &parts = address->Parts();
    if (!TakeContent())
        return false;
    bool ended = false;
    if (static_cast<int64_t>(parts.content.size()) < parts.serverSize) {
        ended = ReceiveOn(*data, budget) < 0;
        if (!ended && !TakeContent())
            return false;
    }
    if (static_cast<int64_t>(parts.content.size()) >= parts.serverSize) {
        parts.contentComplete = true;
        AwaitCompletion();
        return true;
    }
    if (!ended)
        return true;
    EngineLogFormat(LOG_CHANNEL_PEERS, "FTP transfer of %.512s ended after %zu of %lld bytes", address->url.c_str(),
                    parts.content.size(), static_cast<long long>(parts.serverSize));
    CloseSocket();
    return false;
}

bool TFtpPeer::ExpectsMore() const
{
    // The data connection closes by design at the end of the file.
    return step != STEP_TRANSFER || position < address->Parts().serverSize;
}

int32_t TFtpPeer::SilenceLimit() const
{
    return step == STEP_TRANSFER ? kFtpTransferTimeout : kFtpReplyTimeout;
}

void TFtpPeer::ReleaseRange()
{
    TServerSourcePeer::ReleaseRange();
    // A stream that runs on for blocks nobody wants any more is cut now;
    // one still being set up is moved, if need be, once it runs.
    if (step == STEP_TRANSFER && !WholeContent())
        AwaitCompletion();
}

void TFtpPeer::Reset()
{
    TServerSourcePeer::Reset();
    CloseData();
    step = STEP_GREETING;
    phase = PHASE_WAITING;
}

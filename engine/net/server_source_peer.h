#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine_records.h"
#include "engine/net/net_tuning.h"
#include "engine/net/peer_object.h"

class TTlsStream;

// What the HTTP and FTP sources share: one server streams the file from a
// byte offset. The stream is cut into 16 KiB blocks handed to the piece
// layer in order; bytes in front of the next wanted block are read and
// dropped (the skip) while the block lies near enough ahead, otherwise the
// kind moves the stream to a new offset. In whole-content mode the
// address's resource is read whole into memory instead.
//
// Every read stays within the task's download allowance and kSourceReadChunk,
// content within kMaxWholeContent, and a server whose size differs from the
// task's is refused: its connections close and its address is backed off.
//
// Bytes to and from the server pass through ConnectServer, ReceiveOn,
// SendToServer and FlushOutput only, so a secured connection (an https://
// address) changes those four and nothing in the kinds. A certificate or
// handshake the server cannot pass fails the same way on every attempt: the
// address is given up with the reason, not retried.
class TServerSourcePeer : public TPeerObject {
public:
    // Fails on a lost connection, ends a silent one, else reads the kind's
    // way (ReadSource).
    bool ReadInput() override;
    // Sends what is queued for the server; false when the connection failed.
    bool FlushOutput() override;
    // Silent for longer than SilenceLimit.
    bool IsTimedOut() override;
    void Reset() override;
    void ReleaseRange() override;

protected:
    // How a kind names itself in the log: its channel, and the words in
    // front of the address when an answer is refused.
    struct TSourceLog {
        int32_t channel;
        const char *refused;
    };
    TServerSourcePeer(IPeerTask *task, int32_t kind, TSourceLog log);
    ~TServerSourcePeer() override;

    // The kind's read, on a live connection that is not overdue.
    virtual bool ReadSource() = 0;
    // Nothing is awaited from the server: silence is no time-out.
    virtual bool WaitsForWork() const { return false; }
    // Seconds of silence that end the connection at the current step.
    virtual int32_t SilenceLimit() const = 0;
    // The buffered file bytes that start at position.
    struct TBufferedStream {
        const uint8_t *bytes;
        int64_t length;
    };
    virtual TBufferedStream BufferedStream() const = 0;
    virtual void ConsumeStream(int64_t count) = 0;
    // Bytes to drop before the block at the queue's head: 0 when the stream
    // stands at it, -1 when the stream cannot reach it.
    virtual int64_t HeadAhead(const TBlockRequest &head) const = 0;
    // The stream cannot reach the next wanted block; the kind moves it.
    virtual void StreamMisplaced() {}
    // The head block stays in the stream, not delivered, for now.
    virtual bool HoldsBack(const TBlockRequest &) const { return false; }
    // Everything queued for the server went out.
    virtual void SendDrained() {}
    virtual void CloseConnections() { CloseSocket(); }
    // Whether the server ending the connection now cuts something short:
    // an answer or a body still owed.
    virtual bool ExpectsMore() const { return true; }
    // Whether the current answer carries the file's bytes up to end.
    virtual bool StreamReaches(int64_t) const { return true; }

    bool WholeContent() const;
    // Starts a whole-content fetch: a failed earlier attempt must not leave
    // its bytes in front, and a torrent fetched whole shows in the phase.
    void PrepareWholeContent();
    // Most bytes to read now under the task's download allowance;
    // spentAllowance when the allowance of this second is used up.
    int32_t ReadBudget(int32_t spentAllowance) const;
    // Skips and delivers from the buffered stream; false when a block was
    // refused.
    bool DeliverStream();
    // Appends the buffered stream to the address's content; false, taking
    // nothing, when the content would pass limit.
    bool AppendContent(int64_t limit);
    // With the server's size known: drops a source whose size is not the
    // task's, and when mayPlan plans an empty queue. False when dropped or
    // when nothing is left to fetch.
    bool PlanWithinSize(bool mayPlan);
    // A transfer ended at offset while blocks were still asked of it. The
    // source is dropped (false) when kShortEndsToDrop transfers in a row
    // ended at the same offset: its file is shorter than it says (the pool
    // learns its size is false), and asking again would loop.
    bool NoteShortEnd(int64_t offset);
    // A stream that is to deliver from wanted begins: the offset to ask
    // from, which with mayOverlap lies kServerOverlapBytes earlier when
    // another server's bytes are held there, to compare them
    // (server_data_check.h).
    int64_t StartStream(int64_t wanted, bool mayOverlap);
    // Delivers a block from the stream and notes who wrote it.
    bool DeliverServerBlock(const TBlockRequest &block, const uint8_t *bytes);
    // Requests at the queue's head for consecutive blocks: what one stream
    // delivers without moving.
    int32_t LeadingRun() const;
    // Logs, reports and closes the connections, and backs off from the
    // address; false.
    bool Refuse(const std::string &why, int32_t penalty);
    // Logs, reports and closes the connections, and drops the address for
    // good; false.
    bool GiveUpSource(const std::string &why);

    // What went wrong with this attempt at the server, for the task's
    // failure record (TSourceFailureKind); the first note of an attempt
    // counts, as later ones only follow from it.
    void NoteFailure(int32_t kind, const std::string &why, bool givenUp = false);
    // A read or send found the connection ended: refused, reset or closed.
    void NoteConnectionEnd(const QSocket &connection);

    void ConnectServer();
    int32_t ReceiveOn(QSocket &connection, int32_t most);
    bool SendToServer(const std::string &bytes);

    // File offset of the stream's next byte.
    int64_t position = 0;
    // Bytes still to drop before the next wanted block.
    int64_t skip = 0;

    // The last byte a bounded request asks for: past end by the overlap when
    // another server's bytes follow, so they are compared.
    int64_t ReachIntoHeld(int64_t end) const;

private:
    // The bytes after a block that ends at offset are another server's and
    // due for comparison.
    bool OverlapDueAt(int64_t offset) const;
    // Compares kServerOverlapBytes of the stream at offset with the held
    // bytes; on a mismatch the liar is condemned and its unchecked bytes are
    // discarded. False when this source lied.
    bool MatchesHeld(int64_t offset, const uint8_t *bytes);
    // Checked by its own overlap or by another source's matching its bytes.
    bool StreamChecked() const;
    // A liar's bytes (all of them, or those no match vouched for) are
    // fetched again, and those condemned on its word come back.
    void ForgetLiar(TPeerId *liar, bool allBytes);
    // Gives the address up when the secured stream ended by its own fault;
    // false when it did not.
    bool EndOnTlsFault();
    void NoteSilence();

    const TSourceLog log;
    std::unique_ptr<TTlsStream> tls;
    // One failure note per attempt; ConnectServer starts an attempt.
    bool failureNoted = false;
    // File bytes this attempt delivered, told when the server cuts it short.
    int64_t attemptBytes = 0;
    // The stream began at byte 0 or matched held bytes.
    bool streamChecked = false;
    // Where the bytes this stream stored end, -1 before its first block.
    int64_t streamWritten = -1;
    // Where the stream's leading overlap starts, -1 when it has none due.
    int64_t backCheckAt = -1;
};

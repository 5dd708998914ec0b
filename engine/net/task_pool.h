#pragma once
#include <cstdint>
#include <string>

class TPeerId;
class TPeerObject;

// What a peer asks of its task's peer pool: the address operations, and the
// phase a source's answers put the task in.
class ITaskPool {
public:
    // Adds a parsed address (a redirect target) as a candidate.
    virtual bool AddAddress(TPeerId *address) = 0;
    // Backs off from an address after its connection failed.
    virtual void Penalize(TPeerId *address, TPeerObject *connection, int32_t amount) = 0;
    // The server refused us for load (HTTP 503 or 429, FTP 421): it is not
    // asked again for a back-off that doubles with each refusal in a row;
    // retryAfter (seconds, 0 when not given) is what it asked for.
    virtual void SourceRefused(TPeerId *address, int32_t retryAfter) = 0;
    // Drops the address from the candidates for good.
    virtual void RemoveAddress(TPeerId *address) = 0;
    // Notes what a source did wrong, worded for the user ("HTTP 500
    // Internal Server Error"), with its TSourceFailureKind; givenUp when the
    // source is dropped for good.
    virtual void SourceFailed(TPeerId *address, int32_t kind, const std::string &why, bool givenUp) = 0;
    // A source's host did not resolve: state 20216, and the source's failure.
    virtual void HostNotFound(TPeerId *address) = 0;
    // A source's own data contradicted the size it told; the size is
    // chosen again when the task's was its. True when the task's size rests
    // on the sources' word (no piece hashes): the source must then go.
    virtual bool SizeProvedFalse(TPeerId *address) = 0;
    // A source dropped on the word of one that proved false comes back,
    // its record of failed data forgotten.
    virtual void TakeBackSource(TPeerId *address) = 0;
    virtual void SetPhase(int32_t phase) = 0;
    // Seconds a server may take to answer a new connection; 0 leaves each
    // kind its own limit.
    virtual int32_t ConnectTimeout() = 0;

protected:
    ~ITaskPool() = default;
};

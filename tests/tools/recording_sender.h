#pragma once
// What a rendezvous server sends, kept for the test to look at.
#include <cstdint>
#include <vector>

#include "tools/qlrendezvous/rendezvous_server.h"

struct TSent {
    TRendezvousEndpoint to;
    std::vector<uint8_t> bytes;
};

class TRecordingSender : public IRendezvousSender {
public:
    void Send(TRendezvousEndpoint to, const uint8_t *bytes, size_t length) override
    {
        sent.push_back({to, std::vector<uint8_t>(bytes, bytes + length)});
    }
    std::vector<TSent> Take()
    {
        std::vector<TSent> out;
        out.swap(sent);
        return out;
    }
    std::vector<TSent> sent;
};

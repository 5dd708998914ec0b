#include <memory>

#include "engine/net/stream_tuning.h"
#include "engine/net/udp_server.h"

namespace {
// The engine's hold on the server between start-up and shut-down; the
// server object itself outlives it.
class TUdpServerRun : public IUdpServer {
public:
    explicit TUdpServerRun(const TUdpServerSettings &settings) { QUInternalServer::Instance().StartServer(settings); }
    ~TUdpServerRun() override
    {
        LetClosingSocketsFinish();
        QUInternalServer::Instance().StopServer();
    }
    void NoTaskLeft() override
    {
        LetClosingSocketsFinish();
        QUInternalServer::Instance().Reset();
    }
    uint32_t PublicAddress() override { return QUInternalServer::Instance().PublicAddress(); }

private:
    // The last task's peers are still owed what its closed sockets hold:
    // a short wait, only while some do, before they are dropped.
    static void LetClosingSocketsFinish()
    {
        QUInternalServer::Instance().WaitForClosingSockets(stream_tuning::kClosingDataWaitMs);
    }
};
} // namespace

void InstallUdpServerFactory()
{
    SetUdpServerFactory(
        [](const TUdpServerSettings &settings) -> std::unique_ptr<IUdpServer> {
            return std::make_unique<TUdpServerRun>(settings);
        });
}

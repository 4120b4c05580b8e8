/*
 * Asks two servers how a given UDP socket appears from outside, using one record that travels back
 * and forth. The first answer either settles the matter or starts the second phase, in which
 * probes go to both servers and the first one is then asked until it names a type. Each valid
 * answer replaces record_, so the next send carries the servers' latest data. Init only prepares;
 * SendFirstRequest sets things going.
 */
#include "p2p/CUDPNATDetectClient.h"

#include "p2p/Log.h"

namespace p2p {

void CUDPNATDetectClient::Init(ResultCallback owner, const std::string& firstServer, const std::string& secondServer,
                               const std::string& id, CUDPClient* socket, int index, const UdpServerPorts& ports) {
    owner_ = std::move(owner);
    firstServer_ = firstServer;
    secondServer_ = secondServer;
    id_ = id;
    // Borrowed, not owned: the socket must be non-null and stay alive while the detection runs.
    socket_ = socket;
    index_ = index;
    ports_ = ports;
    const InetAddress& local = socket_->LocalAddress();
    record_ = UdpNatRecord::Request(id_, local.Ip(), socket_->BoundPort(), firstServer_, secondServer_, ports_);
    socket_->SetDatagramCallback([this](const std::uint8_t* bytes, size_t length, const sockaddr* source) {
        OnReceiveData(bytes, length, source);
    });
    P2PLog(kLogInfo2, "[CUDPNATDetectClient][Init] ID=%s, local ipaddr=%s:%d ServerIP1=%s, ServerIP2=%s", id_.c_str(),
           local.Ip().c_str(), socket_->BoundPort(), firstServer_.c_str(), secondServer_.c_str());
}

void CUDPNATDetectClient::SendFirstRequest() {
    phase_ = 0;
    SendRecord(firstServer_, ports_.natMain, kSendRepeats);
}

// Sends record_ as it is at the time of the call, so a change meant for one destination must be
// made just before it.
void CUDPNATDetectClient::SendRecord(const std::string& server, int port, int times) {
    const InetAddress destination(server, port);
    for (int i = 0; i < times; ++i) socket_->SendTo(&destination, record_.Bytes().data(), record_.Bytes().size());
}

bool CUDPNATDetectClient::FromServer(const sockaddr* source) const {
    if (source == nullptr) return false;
    const std::string ip = InetAddress(source).Ip();
    // Only the address is compared, so answers from any port of either server count. The
    // comparison is by text, so the servers must be given in the form that Ip() yields.
    return ip == firstServer_ || ip == secondServer_;
}

void CUDPNATDetectClient::OnReceiveData(const std::uint8_t* bytes, size_t length, const sockaddr* source) {
    // Each request goes out three times, so answers come in threes: the first one decides.
    if (reported_ || !FromServer(source)) return;
    UdpNatRecord answer;
    if (!UdpNatRecord::Parse(bytes, length, &answer)) return;
    // Done only after parsing succeeded, so a malformed datagram cannot spoil the record.
    record_ = answer;
    if (phase_ == 0) {
        P2PLog(kLogInfo2, "[OnReceiveData] local:%s:%d, public:%s:%d, nNATType:%d, nBehind:%d ",
               record_.LocalAddress().c_str(), record_.LocalPort(), record_.PublicAddress().c_str(),
               record_.PublicPort(), record_.NatType(), record_.Behind());
        if (record_.Behind() == 0) {
            Report();
            return;
        }
        phase_ = 1;
        SendRecord(firstServer_, ports_.natProbeA, kSendRepeats);
        SendRecord(firstServer_, ports_.natProbeB, kSendRepeats);
        SendRecord(secondServer_, ports_.natProbeA, kSendRepeats);
        SendRecord(secondServer_, ports_.natProbeB, kSendRepeats);
        // Changed only after the probes have gone out, so they still carry the step the server
        // answered with and only the question to the main port carries 0.
        record_.SetStep(0);
        SendRecord(firstServer_, ports_.natMain, 1);
        return;
    }
    // -1 means the type is not settled yet. Each such answer triggers a single new request, so the
    // questions follow the pace of the answers.
    if (record_.NatType() == -1) {
        record_.SetStep(0);
        SendRecord(firstServer_, ports_.natMain, 1);
        return;
    }
    Report();
}

void CUDPNATDetectClient::Report() {
    // Set before the callback so that further answers are ignored even if they arrive during it.
    // The copy keeps the function alive should the owner drop this object.
    reported_ = true;
    if (owner_) {
        auto owner = owner_;
        owner(record_.PublicAddress(), record_.PublicPort(), record_.NatType(), index_);
    }
}

}  // namespace p2p

#include "serial_port_device.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "failure_reason.h"
#include "fork_generation.h"
#include "shared_port.h"

namespace port {

namespace {

using std::chrono::milliseconds;

constexpr milliseconds kLeastWait{1000};

class PortSerial final : public SerialDevice {
public:
    PortSerial(PortOpener open, EnvLookup env, SendWait send_wait)
        : open_(std::move(open)), env_(std::move(env)), send_wait_(send_wait) {}
    ~PortSerial() override { Close(); }

    bool Open(const char *settings) override {
        std::lock_guard change(change_mutex_);
        // The port open so far is closed even when the new text turns out bad.
        CloseLocked();
        const std::optional<SerialSettings> parsed =
            ParseSerialSettings(settings != nullptr ? settings : "", env_);
        if (!parsed) {
            return false; // the reason names the part
        }
        std::unique_ptr<SerialPort> port =
            open_(PortOptions{*parsed, FlowControl::None, true}, std::max(Timeout(), kLeastWait));
        if (!port) {
            return false;
        }
        shared_.Put(std::move(port));
        return true;
    }

    void Close() override {
        std::lock_guard change(change_mutex_);
        CloseLocked();
    }

    void SetDtr(bool on) override { SetLine(Line::Dtr, on); }
    void SetRts(bool on) override { SetLine(Line::Rts, on); }
    void SetBreak(bool on) override { SetLine(Line::Break, on); }

    int Cts() override { return LineLevel(Line::Cts); }
    int Dsr() override { return LineLevel(Line::Dsr); }
    int Ri() override { return LineLevel(Line::Ri); }
    int Dcd() override { return LineLevel(Line::Cd); }

    void SendByte(uint8_t byte) override {
        const Deadline deadline = Deadline::In(
            send_wait_ == SendWait::None ? milliseconds(0) : std::max(Timeout(), kLeastWait));
        const Hold hold(shared_);
        if (!hold) {
            SetFailureReason(FailureKind::NotOpen, "");
            return;
        }
        // A byte that does not go is dropped; the port's reason says why.
        hold->Write(&byte, 1, deadline);
    }

    // Its port gives no reason, nor does it: the reason stays the last OPENCOM's or SENDBYTE's.
    int ReadByte() override {
        const Deadline deadline = Deadline::In(Timeout());
        const Hold hold(shared_);
        if (!hold) {
            return -1;
        }
        uint8_t byte = 0;
        return hold->Read(&byte, 1, {}, deadline).count == 1 ? byte : -1;
    }

    void SetTimeout(uint32_t milliseconds) override { timeout_ms_.store(milliseconds); }

private:
    using Hold = SharedPort<SerialPort>::Hold;

    // The caller holds change_mutex_.
    void CloseLocked() {
        if (std::unique_ptr<SerialPort> port = shared_.Take()) {
            port->ShutDown();
        }
    }

    void SetLine(Line line, bool on) {
        const FailureReasonKept kept;
        const Hold hold(shared_);
        if (hold) {
            hold->SetLine(line, on);
        }
    }

    int LineLevel(Line line) {
        const FailureReasonKept kept;
        const Hold hold(shared_);
        return hold ? hold->LineLevel(line) : -1;
    }

    milliseconds Timeout() const { return milliseconds(timeout_ms_.load()); }

    const PortOpener open_;
    const EnvLookup env_;
    const SendWait send_wait_;
    std::atomic<uint32_t> timeout_ms_{kDefaultReadTimeoutMs};
    // One Open or Close at a time.
    ForkSafeMutex change_mutex_;
    SharedPort<SerialPort> shared_;
};

} // namespace

std::unique_ptr<SerialDevice> MakePortSerial(PortOpener open, EnvLookup env, SendWait send_wait) {
    return std::make_unique<PortSerial>(std::move(open), std::move(env), send_wait);
}

std::unique_ptr<SerialDevice> MakeRealSerial(EnvLookup env) {
    return MakePortSerial(OpenNamedPort, std::move(env), SendWait::AtLeastASecond);
}

} // namespace port

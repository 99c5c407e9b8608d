// The virtual serial port: a port with a loopback plug, so that scripts run without hardware. It
// behaves as the real port would with the plug in: Open takes any text that parses (the device is
// never opened), DTR and RTS are raised on open, and what is sent comes back.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "fork_generation.h"
#include "serial_device.h"
#include "serial_settings.h"

namespace port {

namespace {

// As a UART's receive buffer would, a full queue drops what comes after.
constexpr size_t kQueueCapacity = 64 * 1024;

class LoopbackSerial final : public SerialDevice {
public:
    bool Open(const char *settings) override {
        std::lock_guard lock(mutex_);
        CloseLocked();
        // The device is not used, so PORT_COMn is not looked up.
        if (!ParseSerialSettings(settings != nullptr ? settings : "", EnvLookup())) {
            return false;
        }
        open_ = true;
        dtr_ = true;
        rts_ = true;
        break_ = false;
        return true;
    }

    void Close() override {
        std::lock_guard lock(mutex_);
        CloseLocked();
    }

    void SetDtr(bool on) override { SetLine(dtr_, on); }
    void SetRts(bool on) override { SetLine(rts_, on); }
    void SetBreak(bool on) override { SetLine(break_, on); }

    // The plug's wiring: RTS to CTS, DTR to DSR and DCD, TXD to RI.
    int Cts() override { return LineLevel(rts_); }
    int Dsr() override { return LineLevel(dtr_); }
    int Dcd() override { return LineLevel(dtr_); }
    int Ri() override { return LineLevel(break_); }

    void SendByte(uint8_t byte) override {
        std::lock_guard lock(mutex_);
        if (!open_ || received_.size() >= kQueueCapacity) {
            return;
        }
        received_.push_back(byte);
        arrived_.notify_one();
    }

    int ReadByte() override {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!open_) {
            return -1;
        }
        const uint64_t session = session_;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms_.load());
        arrived_.wait_until(lock, deadline,
                            [&] { return session_ != session || !received_.empty(); });
        // Closed (or closed and opened again) while waiting: this read belonged to the old port.
        if (session_ != session || received_.empty()) {
            return -1;
        }
        const uint8_t byte = received_.front();
        received_.pop_front();
        return byte;
    }

    void SetTimeout(uint32_t milliseconds) override { timeout_ms_.store(milliseconds); }

private:
    void CloseLocked() {
        if (!open_) {
            return;
        }
        open_ = false;
        received_.clear();
        ++session_;
        arrived_.notify_all();
    }

    void SetLine(bool &line, bool on) {
        std::lock_guard lock(mutex_);
        if (open_) {
            line = on;
        }
    }

    int LineLevel(const bool &line) {
        std::lock_guard lock(mutex_);
        if (!open_) {
            return -1;
        }
        return line ? 1 : 0;
    }

    std::atomic<uint32_t> timeout_ms_{kDefaultReadTimeoutMs};
    ForkSafeMutex mutex_;
    ForkSafeCondition arrived_;
    bool open_ = false;
    // Counts closes, so that a ReadByte waiting across one gives up.
    uint64_t session_ = 0;
    std::deque<uint8_t> received_;
    bool dtr_ = false;
    bool rts_ = false;
    bool break_ = false;
};

} // namespace

std::unique_ptr<SerialDevice> MakeLoopbackSerial() { return std::make_unique<LoopbackSerial>(); }

} // namespace port

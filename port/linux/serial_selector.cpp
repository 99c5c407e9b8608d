#include "serial_selector.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "fork_generation.h"
#include "net_address.h"

namespace port {

namespace {

class SelectingSerial final : public SerialDevice {
public:
    SelectingSerial(std::unique_ptr<SerialDevice> device, std::unique_ptr<SerialDevice> network,
                    EnvLookup env)
        : device_(std::move(device)), network_(std::move(network)), env_(std::move(env)) {}

    bool Open(const char *settings) override {
        std::lock_guard change(change_mutex_);
        const char *text = settings != nullptr ? settings : "";
        SerialDevice &chosen = NamesNetworkPort(text) ? *network_ : *device_;
        // The other kind's port is closed here, chosen's own by its Open, even for a bad text.
        (&chosen == device_.get() ? *network_ : *device_).Close();
        active_.store(&chosen);
        return chosen.Open(text);
    }

    void Close() override {
        std::lock_guard change(change_mutex_);
        active_.load()->Close();
    }

    void SetDtr(bool on) override { active_.load()->SetDtr(on); }
    void SetRts(bool on) override { active_.load()->SetRts(on); }
    void SetBreak(bool on) override { active_.load()->SetBreak(on); }
    int Cts() override { return active_.load()->Cts(); }
    int Dsr() override { return active_.load()->Dsr(); }
    int Ri() override { return active_.load()->Ri(); }
    int Dcd() override { return active_.load()->Dcd(); }
    void SendByte(uint8_t byte) override { active_.load()->SendByte(byte); }
    int ReadByte() override { return active_.load()->ReadByte(); }

    void SetTimeout(uint32_t milliseconds) override {
        device_->SetTimeout(milliseconds);
        network_->SetTimeout(milliseconds);
    }

private:
    // A text that does not parse goes to the device, whose Open says what is wrong with it.
    bool NamesNetworkPort(const char *text) const {
        const std::optional<SerialSettings> parsed = ParseSerialSettings(text, env_);
        return parsed && IsNetworkPortName(parsed->device);
    }

    const std::unique_ptr<SerialDevice> device_;
    const std::unique_ptr<SerialDevice> network_;
    const EnvLookup env_;
    // One Open or Close at a time; the other calls go to the port opened last.
    ForkSafeMutex change_mutex_;
    std::atomic<SerialDevice *> active_{device_.get()};
};

} // namespace

std::unique_ptr<SerialDevice> MakeSelectingSerial(std::unique_ptr<SerialDevice> device,
                                                  std::unique_ptr<SerialDevice> network,
                                                  EnvLookup env) {
    return std::make_unique<SelectingSerial>(std::move(device), std::move(network), std::move(env));
}

} // namespace port

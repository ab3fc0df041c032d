#pragma once
// An emulated device of the family whose replies are given bytes: each request,
// and each read after it that finds nothing waiting, takes the next reply of
// the script; with the script used up it answers with an empty reply, so
// nothing waits for a time-out. As a device, it sends nothing before a request.

#include <deque>
#include <mutex>
#include <vector>

#include "driver/qelusb_public.h"
#include "emulators/usb/bus/simple_device.h"

namespace kovrin::fuzz {

class ScriptedDevice : public emulator::usb::EmulatedDevice {
public:
    using Bytes = std::vector<uint8_t>;
    static constexpr uint8_t kOut = 0x01;
    static constexpr uint8_t kIn = 0x81;

    explicit ScriptedDevice(uint16_t productId)
    {
        config_.VendorId = qelusb::UsbVendorId;
        config_.ProductId = productId;
        config_.Endpoints = {{kOut, 64}, {kIn, 64}};
    }

    // Replaces the script; forgets the replies served so far.
    void Script(std::deque<Bytes> replies)
    {
        std::lock_guard<std::mutex> guard(lock_);
        script_ = std::move(replies);
        served_.clear();
        requested_ = false;
    }
    std::vector<Bytes> Served()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return served_;
    }

    std::vector<uint8_t> DeviceDescriptor() override { return emulator::usb::DeviceDescriptorOf(config_); }
    std::vector<uint8_t> ConfigurationDescriptor() override
    {
        return emulator::usb::ConfigurationDescriptorOf(config_);
    }
    platform::usb::PowerCapabilities Power() override { return config_.Power; }
    emulator::usb::OutResult OnOutTransfer(uint8_t, std::span<const uint8_t>, emulator::usb::DeviceSide& side) override
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            requested_ = true;
        }
        Answer(side);
        return emulator::usb::OutResult::Accept;
    }
    void OnInTransfer(uint8_t, emulator::usb::DeviceSide& side) override
    {
        bool requested;
        {
            std::lock_guard<std::mutex> guard(lock_);
            requested = requested_;
        }
        if (requested)
            Answer(side);
    }

private:
    void Answer(emulator::usb::DeviceSide& side)
    {
        std::lock_guard<std::mutex> guard(lock_);
        Bytes reply;
        if (!script_.empty()) {
            reply = std::move(script_.front());
            script_.pop_front();
        }
        served_.push_back(reply);
        side.SendIn(kIn, reply);
    }

    emulator::usb::SimpleDeviceConfig config_;
    std::mutex lock_;
    std::deque<Bytes> script_;
    std::vector<Bytes> served_;
    bool requested_ = false;  // since the script was given
};

}  // namespace kovrin::fuzz

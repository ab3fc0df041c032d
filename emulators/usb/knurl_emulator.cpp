/*
 * Emulates a device that speaks in framed commands. Each request is checked for its start byte,
 * its length and its CRC. Each well-formed request consumes the next scripted reply, in the order
 * they were scripted, and that reply becomes one or two reply frames. Script and BadFrames take
 * lock_.
 */
#include "emulators/usb/knurl_emulator.h"

#include "driver/qelusb_public.h"
#include "usblib/commands/acceptor_frame.h"
#include "usblib/commands/crc16_xmodem.h"

namespace kovrin::emulator::usb {
namespace {

namespace commands = usblib::commands;

constexpr uint8_t kNotReady = 0x55;
constexpr uint8_t kRefused = 0xFF;

Bytes FrameOf(uint8_t code, const Bytes& data)
{
    Bytes payload{code};
    payload.insert(payload.end(), data.begin(), data.end());
    Bytes frame;
    commands::BuildAcceptorFrame(payload, frame);
    return frame;
}

bool WellFormed(std::span<const uint8_t> r)
{
    // A frame carries at least the overhead plus one code byte. Bytes 1 and 2 hold the whole
    // frame's length big-endian, so a 10-byte frame has 0x00, 0x0A there. The last two bytes are
    // the CRC of everything before them, high byte first.
    if (r.size() < commands::kFrameOverhead + 1 || r[0] != commands::kFrameStart)
        return false;
    if (size_t(r[1] << 8 | r[2]) != r.size())
        return false;
    uint16_t crc = commands::Crc16Xmodem(r.first(r.size() - 2));
    return r[r.size() - 2] == uint8_t(crc >> 8) && r[r.size() - 1] == uint8_t(crc);
}

bool IsDru(std::span<const uint8_t> r)
{
    // Request bytes 5 and 6 are the DRU key, which CommandOf and Answer read.
    return r.size() >= 9 && r[3] == commands::kDruMarker[0] && r[4] == commands::kDruMarker[1];
}

}  // namespace

ScriptedReply ScriptedReply::Ack(Bytes data) { return WithCode(0x00, std::move(data)); }

ScriptedReply ScriptedReply::WithCode(uint8_t code, Bytes data)
{
    ScriptedReply reply;
    reply.Code = code;
    reply.Data = std::move(data);
    return reply;
}

ScriptedReply ScriptedReply::Dru(Bytes data, uint8_t code)
{
    ScriptedReply reply = WithCode(code, std::move(data));
    reply.Kind = Form::Dru;
    return reply;
}

ScriptedReply ScriptedReply::Raw(Bytes frame)
{
    ScriptedReply reply;
    reply.Kind = Form::Raw;
    reply.Frame = std::move(frame);
    return reply;
}

ScriptedReply ScriptedReply::AfterNotReady() const
{
    ScriptedReply reply = *this;
    reply.NotReadyFirst = true;
    return reply;
}

// The host reads a reply into 4096 bytes, the longest frame.
KnurlEmulator::KnurlEmulator() : UsbEmulatorDevice(qelusb::ProductUsbAcceptor, 4096, true) {}

void KnurlEmulator::Script(ScriptedReply reply)
{
    std::lock_guard<std::mutex> guard(lock_);
    script_.push_back(std::move(reply));
}

int KnurlEmulator::BadFrames() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return badFrames_;
}

int KnurlEmulator::CommandOf(std::span<const uint8_t> request) const
{
    if (!WellFormed(request))
        return kAnyCommand;
    // Malformed requests match any command; DRU requests are keyed by their two key bytes, and
    // others by the byte after the length.
    return IsDru(request) ? DruKey(request[5], request[6]) : request[3];
}

std::vector<Bytes> KnurlEmulator::Answer(std::span<const uint8_t> request)
{
    // A malformed request is counted and refused without consuming a scripted reply.
    if (!WellFormed(request)) {
        ++badFrames_;
        return {FrameOf(kRefused, {})};
    }
    ScriptedReply reply;
    // An empty script answers with a default-constructed reply.
    if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
    }
    std::vector<Bytes> out;
    // The not-ready frame goes out first, so the host gets two replies for this request.
    if (reply.NotReadyFirst)
        out.push_back(FrameOf(kNotReady, {}));
    switch (reply.Kind) {
    case ScriptedReply::Form::Frame:
        out.push_back(FrameOf(reply.Code, reply.Data));
        break;
    case ScriptedReply::Form::Dru: {
        // The echo repeats the request's key bytes, which stay zero when the request was not DRU.
        Bytes data{commands::kDruEcho, 0x00, 0x00};
        if (IsDru(request)) {
            data[1] = request[5];
            data[2] = request[6];
        }
        data.insert(data.end(), reply.Data.begin(), reply.Data.end());
        out.push_back(FrameOf(reply.Code, data));
        break;
    }
    case ScriptedReply::Form::Raw:
        out.push_back(reply.Frame);
        break;
    }
    return out;
}

Bytes KnurlEmulator::Refusal(std::span<const uint8_t>, uint8_t status) const { return FrameOf(status, {}); }

}  // namespace kovrin::emulator::usb

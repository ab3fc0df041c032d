/*
 * Emulates an acceptor unit on a pseudo-terminal: start() opens the terminal and runs a reader
 * thread whose run() polls it and passes bytes to handleBytes(). handleBytes() feeds them to a
 * frame reader and answers each frame addressed to this unit through answer(), or through
 * answerBootLoader() once StartUpdate has switched the unit over. Replies go out through send(),
 * which can split them by an injected fault, and writeAtLineSpeed(), which can pace bytes at the
 * wire rate. mutex_ guards the options, EEPROM, flash, audit, timing, fault and hold state that
 * the reader thread shares with the test-facing setters and getters. Waits go through wake_, so
 * stop() and releaseHeldReply() cut them short.
 */
#include "emulators/acceptor/acceptor_emulator.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <unistd.h>

#include "emulators/acceptor/eeprom_defaults.h"
#include "emulators/acceptor/identity.h"
#include "emulators/acceptor/pseudo_terminal.h"
#include "emulators/acceptor/reply_frame.h"

namespace kovrin::emulator {

namespace {

using Clock = std::chrono::steady_clock;

// A frame whose bytes stop coming for this long is given up, as a UART receiver's timeout would.
constexpr auto kInterByteTimeout = std::chrono::milliseconds(100);
// Both the poll timeout and the pause after a hang-up, so stopping_ is seen within about this
// time.
constexpr auto kIdleWait = std::chrono::milliseconds(10);
// At 9600 baud one byte takes 10/9600 s, about 1.04 ms.
constexpr int kBitsPerByte = 10;  // start, eight data bits, stop
// A frame's time on the wire is its data length plus these six bytes.
constexpr size_t kFrameOverhead = 6;  // header, code and check byte around the data
// Only the first byte of this area shows calibration (1 when calibrated); the other five read 0.
constexpr uint16_t kCalibrationStatusLength = 6;
// A configuration write is refused unless its first data byte is this marker.
constexpr uint8_t kWriteMarker = 0x62;
// ReadMemory accepts counts from 1 to this value only.
constexpr size_t kLongestReplyData = 249;
// The boot loader sets up its UART before it speaks.
constexpr auto kBootLoaderStartUp = std::chrono::milliseconds(100);
// Guards the commands that change the firmware against a frame spoilt into their code.
const std::vector<uint8_t> kStartUpdateKey{0x55, 0xA0, 0x55, 0x88};
// Erase and UpdateBootStrap are answered only when their data is exactly these two bytes.
const std::vector<uint8_t> kFlashKey{0x55, 0xA0};

namespace Command {
constexpr uint8_t Calibrate = 0x02;
constexpr uint8_t Poll = 0x06;
constexpr uint8_t StartUpdate = 0x11;
constexpr uint8_t ProgramBlock = 0x12;
constexpr uint8_t Checksum = 0x13;
constexpr uint8_t Erase = 0x14;
constexpr uint8_t UpdateBootStrap = 0x15;
constexpr uint8_t ResetAudit = 0x1F;
constexpr uint8_t ReadConfiguration = 0x20;
constexpr uint8_t WriteConfiguration = 0x21;
constexpr uint8_t ReadMemory = 0x24;
constexpr uint8_t DateStamp = 0x34;
constexpr uint8_t ReadAudit = 0x35;
}  // namespace Command

// Rounds the fractional seconds to the clock's tick.
Clock::duration byteTime(int baud)
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(double(kBitsPerByte) / baud));
}

// An empty given text takes the fallback, and the length test applies to whichever text is chosen,
// so a fallback that is too long also throws.
std::string checkedText(const std::string& given, const std::string& fallback, size_t longest, const char* what)
{
    const std::string& text = given.empty() ? fallback : given;
    if (text.size() > longest)
        throw std::invalid_argument(std::string(what) + " longer than " + std::to_string(longest) + " characters");
    return text;
}

}  // namespace

AcceptorEmulator::AcceptorEmulator(AcceptorOptions options) : options_(std::move(options))
{
    const int variant = options_.variant;
    if (variant < 0 || variant > 255) throw std::invalid_argument("variant must be a byte");
    options_.serial = checkedText(options_.serial, defaultSerial(variant), serialLength(variant), "serial number");
    options_.softwareText =
        checkedText(options_.softwareText, defaultSoftwareText(variant), softwareTextLength(variant), "software text");
    options_.versionText =
        checkedText(options_.versionText, defaultVersionText(variant), kVersionTextLength, "version text");
    options_.infoText = checkedText(options_.infoText, kDefaultInfoText, kInfoTextLength, "info text");
    // The serial is settled above first, so the default EEPROM is built with the final serial.
    eeprom_ = options_.eeprom ? *options_.eeprom : defaultEeprom(variant, options_.serial, options_.audit);
    // Snapshot of the starting EEPROM, which readMemory serves at the factory copy address when
    // that option is on.
    factoryCopy_ = eeprom_;
    if (options_.startInBootLoader) {
        bootLoader_ = true;
        // After this, hasApplication() needs a freshly programmed image and boot strap before the
        // unit will start an application.
        erasedSinceStart_ = true;
    }
}

AcceptorEmulator::~AcceptorEmulator()
{
    stop();
}

void AcceptorEmulator::start(const std::filesystem::path& linkPath)
{
    // A second start without stop throws; stop() joins the thread, so start can follow it.
    if (thread_.joinable()) throw std::logic_error("acceptor emulator already started");
    terminal_ = std::make_unique<PseudoTerminal>(linkPath);
    reader_.reset();
    {
        std::lock_guard lock(mutex_);
        // Cleared under the lock before the thread starts, so a restart after stop() does not exit
        // at once.
        stopping_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void AcceptorEmulator::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // Notified first so a thread inside sleepFor or waitForRelease wakes; joined before the
    // terminal is reset because the thread reads through it.
    if (thread_.joinable()) thread_.join();
    terminal_.reset();
}

std::string AcceptorEmulator::devicePath() const
{
    return terminal_ ? terminal_->devicePath() : std::string();
}

void AcceptorEmulator::run()
{
    uint8_t buffer[512];
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) return;
        }
        pollfd p{terminal_->fd(), POLLIN, 0};
        // The timeout lets the loop check stopping_ and the inter-byte timeout even when no bytes
        // come.
        const int ready = ::poll(&p, 1, static_cast<int>(kIdleWait.count()));
        if (ready > 0 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(terminal_->fd(), buffer, sizeof buffer);
            if (n > 0) {
                handleBytes(buffer, static_cast<size_t>(n), terminal_->lineSpeed());
                continue;
            }
        }
        // On hang-up poll returns at once, so the sleep keeps the loop from spinning until a host
        // opens the port.
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR))) {
            // Nobody has the port open; look again shortly.
            reader_.reset();
            sleepFor(kIdleWait);
        }
        // Drops a half-heard frame once 100 ms pass after its last byte, even if nothing else
        // arrives.
        if (reader_.held() > 0 && Clock::now() - lastByteAt_ > kInterByteTimeout) reader_.reset();
    }
}

void AcceptorEmulator::handleBytes(const uint8_t* bytes, size_t count, int lineSpeed)
{
    const auto now = Clock::now();
    bool pacing = false;
    {
        std::lock_guard lock(mutex_);
        // While unplugged, bytes are dropped without touching the frame reader or the wrong-speed
        // count.
        if (unplugged_) return;
        pacing = options_.pacing;
        lastLineSpeed_ = lineSpeed;
        // During a reboot or start-up window the bytes are lost and any half-heard frame goes with
        // them.
        if (now < rebootEnds_) {
            reader_.reset();
            return;
        }
        if (lineSpeed != ownBaud()) {
            // At another speed the UART sees framing errors, not bytes; a half-heard frame is spoilt too.
            wrongSpeedBytes_ += static_cast<int>(count);
            reader_.reset();
            return;
        }
    }
    // A gap over 100 ms since the last byte ends the earlier partial frame before the new bytes
    // are fed.
    if (reader_.held() > 0 && now - lastByteAt_ > kInterByteTimeout) reader_.reset();
    lastByteAt_ = now;

    // A pseudo-terminal hands over the host's bytes at once; on a wire the unit has a frame only after its
    // last byte, so with pacing each frame counts as heard one wire time after the bytes began to come.
    auto heardAt = now;
    for (const HostFrame& frame : reader_.feed(bytes, count)) {
        if (pacing) {
            // Cumulative from the arrival time: a frame with 2 data bytes at 9600 baud counts as
            // heard about 8.3 ms later, and the next frame from the same bytes adds its own wire
            // time on top.
            heardAt += byteTime(lineSpeed) * static_cast<int>(frame.data.size() + kFrameOverhead);
            if (!sleepFor(heardAt - Clock::now())) return;
        }
        std::optional<Reply> reply;
        std::optional<Fault> fault;
        int replyBaud = 0;
        bool firmwareChanged = false;
        bool held = false;
        {
            std::lock_guard lock(mutex_);
            // Frames for another address are neither counted nor answered.
            if (!accepts(frame.address)) continue;
            ++commandCounts_[frame.command];
            // A silent unit still counts commands but never replies.
            if (silent_) continue;
            const bool wasBootLoader = bootLoader_;
            reply = answer(frame.command, frame.data);
            if (!reply) continue;
            // A fault is used up only by a frame that gets a reply.
            fault = faults_.take(frame.command);
            // The speed of the firmware that answers, which the switch into the boot loader has already set.
            replyBaud = ownBaud();
            // Counted from the reply on, so a host that has the acknowledgement sees the unit rebooting.
            if (reply->rebootAfter) rebootEnds_ = Clock::now() + options_.rebootTime;
            // A reply delay also makes the unit deaf for that time, and it replaces a reboot
            // window set by the line above.
            if (reply->delay > std::chrono::milliseconds::zero()) rebootEnds_ = Clock::now() + reply->delay;
            if (reply->startApplicationAfter) startApplication();
            firmwareChanged = wasBootLoader != bootLoader_;
            if (holdCommand_ == frame.command) {
                holdCommand_.reset();
                replyHeld_ = held = true;
            }
        }
        // The wait happens outside the lock so releaseHeldReply() and the getters can run; a stop
        // ends the handling.
        if (held && !waitForRelease()) return;
        if (!sleepFor(reply->delay)) return;
        send(reply->frame, fault, replyBaud);
        // The rest of the frames from this read are dropped, as the restart would lose them.
        if (reply->rebootAfter || firmwareChanged) {
            // Whatever else was heard is lost with the restart.
            reader_.reset();
            return;
        }
    }
}

int AcceptorEmulator::ownBaud() const
{
    return bootLoader_ ? kBootLoaderBaud : kApplicationBaud;
}

bool AcceptorEmulator::accepts(uint8_t address) const
{
    // Address 0 reaches every unit: the host uses it before it knows which variant is attached.
    return address == 0 || address == ownFrameAddress(options_.variant);
}

// Runs under mutex_; nullopt means the unit stays quiet and no fault is consumed.
std::optional<AcceptorEmulator::Reply> AcceptorEmulator::answer(uint8_t command, const std::vector<uint8_t>& data)
{
    if (bootLoader_) return answerBootLoader(command, data);
    const int variant = options_.variant;
    switch (command) {
    case Command::StartUpdate: {
        // Only the exact four-byte key switches to the boot loader; anything else is ignored.
        if (data != kStartUpdateKey) return std::nullopt;
        bootLoader_ = true;
        // The boot loader's greeting answers the request, at its own speed.
        Reply reply{buildReply(Command::StartUpdate, {})};
        reply.delay = kBootLoaderStartUp;
        return reply;
    }
    case Command::Poll:
        return Reply{buildReply(Command::Poll, identification())};
    case Command::Calibrate:
        options_.calibrated = true;
        return Reply{buildReply(Command::Calibrate, {})};
    case Command::ReadConfiguration: {
        // The reply holds the first configurationLength(variant) bytes of the EEPROM.
        const size_t length = configurationLength(variant);
        return Reply{buildReply(Command::ReadConfiguration, std::vector<uint8_t>(eeprom_.begin(), eeprom_.begin() + length))};
    }
    case Command::WriteConfiguration:
        if (data.empty() || data[0] != kWriteMarker) return std::nullopt;
        // The marker stands in place of byte 0, which the write leaves alone.
        for (size_t i = 1; i < data.size() && i < eeprom_.size(); ++i) eeprom_[i] = data[i];
        return Reply{buildReply(Command::WriteConfiguration, {}), true};
    case Command::ReadMemory: {
        // Data is a 0 byte, a big-endian address, then a count of 1 to 249: {0, 0x12, 0x34, 16}
        // reads 16 bytes from 0x1234.
        if (data.size() != 4 || data[0] != 0 || data[3] == 0 || data[3] > kLongestReplyData) return std::nullopt;
        const auto address = static_cast<uint16_t>(data[1] << 8 | data[2]);
        return Reply{buildReply(Command::ReadMemory, readMemory(address, data[3]))};
    }
    case Command::DateStamp:
        if (data.size() != 5) return std::nullopt;
        lastDateStamp_ = DateStamp{data[0], data[1], data[2], data[3], data[4]};
        return Reply{buildReply(Command::DateStamp, {})};
    case Command::ReadAudit:
        // A lexicographic string comparison: "0016" gets the older audit layout, while "0017" and
        // later get the packed one.
        if (options_.versionText < "0017") return Reply{buildReply(Command::ReadAudit, olderAuditReplyData(currentAuditCounters()))};
        return Reply{buildReply(Command::ReadAudit, packAuditCounters(currentAuditCounters()))};
    default:
        // The application does not know the command; a real unit stays quiet.
        return std::nullopt;
    }
}

// Runs under mutex_; the boot loader knows only these commands and stays quiet on any other.
std::optional<AcceptorEmulator::Reply> AcceptorEmulator::answerBootLoader(uint8_t command,
                                                                       const std::vector<uint8_t>& data)
{
    switch (command) {
    case Command::Poll:
        return Reply{buildReply(Command::Poll, identification())};
    case Command::StartUpdate:
        if (data != kStartUpdateKey) return std::nullopt;
        return Reply{buildReply(Command::StartUpdate, {})};
    case Command::Erase:
        if (data != kFlashKey) return std::nullopt;
        flash_.erase();
        ++eraseCount_;
        erasedSinceStart_ = true;
        // A fresh erase needs a new UpdateBootStrap before hasApplication() can be true again.
        bootStrapUpdated_ = false;
        return Reply{buildReply(Command::Erase, {})};
    case Command::ProgramBlock: {
        // Bank, address high, address low, then the data.
        if (data.size() < 4) return std::nullopt;
        const auto address = static_cast<uint16_t>(data[1] << 8 | data[2]);
        // A refused block is not acknowledged, so the host sends it again or gives up.
        if (!flash_.program(data[0], address, std::vector<uint8_t>(data.begin() + 3, data.end()))) return std::nullopt;
        return Reply{buildReply(Command::ProgramBlock, {})};
    }
    case Command::UpdateBootStrap:
        if (data != kFlashKey) return std::nullopt;
        bootStrapUpdated_ = true;
        return Reply{buildReply(Command::UpdateBootStrap, {})};
    case Command::Checksum: {
        const uint16_t sum = flash_.checksum();
        // The 16-bit sum is sent high byte first.
        return Reply{buildReply(Command::Checksum, {static_cast<uint8_t>(sum >> 8), static_cast<uint8_t>(sum & 0xFF)})};
    }
    case Command::ResetAudit: {
        resetAuditData();
        // The last command of an update: with a complete image the unit starts it.
        Reply reply{buildReply(Command::ResetAudit, {})};
        reply.startApplicationAfter = hasApplication();
        return reply;
    }
    default:
        return std::nullopt;
    }
}

bool AcceptorEmulator::hasApplication() const
{
    // Without an erase since start the old application is still there; otherwise it needs both the
    // boot strap update and an image that flash recognises.
    if (!erasedSinceStart_) return true;
    return bootStrapUpdated_ && flash_.imageIdentity().has_value();
}

void AcceptorEmulator::startApplication()
{
    bootLoader_ = false;
    // The application checks its image before it listens.
    rebootEnds_ = Clock::now() + options_.startUpTime;
    // Without an erase the unit keeps its old identity.
    if (!erasedSinceStart_) return;
    const std::optional<ImageIdentity> image = flash_.imageIdentity();
    if (!image) return;
    // The running firmware describes itself; serial number, info text and configuration stay with the unit.
    options_.variant = image->variant;
    options_.softwareText = image->softwareText;
    // Padded with spaces or cut to the variant's software-text length.
    options_.softwareText.resize(softwareTextLength(image->variant), ' ');
    options_.versionText = image->versionText;
    options_.unitState = image->imageCode;
}

void AcceptorEmulator::resetAuditData()
{
    storeAuditCounters(AuditCounters{});
}

void AcceptorEmulator::storeAuditCounters(const AuditCounters& counters)
{
    options_.audit = counters;
    // Where the variant's layout has an audit area, the packed counters are also copied into the
    // EEPROM at that offset.
    if (const int at = auditAreaOffset(options_.variant); at >= 0) {
        const std::vector<uint8_t> block = packAuditCounters(counters);
        std::copy(block.begin(), block.end(), eeprom_.begin() + at);
    }
}

std::vector<uint8_t> AcceptorEmulator::identification() const
{
    if (bootLoader_) {
        Identity identity;
        identity.variant = options_.variant;
        identity.unitState = kProgramModeState;
        identity.serial = options_.serial;
        identity.infoText = options_.infoText;
        identity.softwareText = kBootLoaderSoftwareText;
        identity.versionText = kBootLoaderVersionText;
        // The boot loader's frame always has the ten-character software text and the version at byte 40.
        identity.longFrame = false;
        return identificationData(identity);
    }
    Identity identity;
    identity.variant = options_.variant;
    identity.unitState = options_.unitState;
    identity.serial = options_.serial;
    identity.memoryAddress = options_.factoryCopy ? kFactoryCopyAddress : 0;
    identity.infoText = options_.infoText;
    identity.softwareText = options_.softwareText;
    identity.versionText = options_.versionText;
    identity.longFrame = options_.longIdentification;
    return identificationData(identity);
}

std::vector<uint8_t> AcceptorEmulator::readMemory(uint16_t address, uint8_t count) const
{
    std::vector<uint8_t> bytes;
    // The loop counts in unsigned, so a read that runs past 0xFFFF reads as erased memory rather
    // than wrapping to 0.
    for (unsigned a = address; a < unsigned(address) + count; ++a) {
        uint8_t value = 0xFF;  // unused memory reads as erased
        if (a >= kEepromAddress && a < kEepromAddress + eeprom_.size())
            value = eeprom_[a - kEepromAddress];
        else if (a >= kFactoryCopyAddress && a < kFactoryCopyAddress + factoryCopy_.size())
            value = options_.factoryCopy ? factoryCopy_[a - kFactoryCopyAddress] : 0xFF;
        else if (a >= kCalibrationStatusAddress && a < kCalibrationStatusAddress + kCalibrationStatusLength)
            value = (a == kCalibrationStatusAddress && options_.calibrated) ? 0x01 : 0x00;
        bytes.push_back(value);
    }
    return bytes;
}

AuditCounters AcceptorEmulator::currentAuditCounters() const
{
    // Where the layout has an audit area the unit counts there, so a configuration read shows the same values.
    if (const int at = auditAreaOffset(options_.variant); at >= 0)
        return unpackAuditCounters(std::vector<uint8_t>(eeprom_.begin() + at, eeprom_.begin() + at + 20));
    return options_.audit;
}

void AcceptorEmulator::send(std::vector<uint8_t> frame, const std::optional<Fault>& fault, int baud)
{
    if (!fault) {
        writeAtLineSpeed(frame, baud);
        return;
    }
    // The fault splits the frame into parts with a pause between them; a stop during a pause drops
    // the rest.
    const SpoiltReply spoilt = spoil(frame, *fault);
    for (size_t i = 0; i < spoilt.parts.size(); ++i) {
        if (i > 0 && !sleepFor(spoilt.pause)) return;
        writeAtLineSpeed(spoilt.parts[i], baud);
    }
}

void AcceptorEmulator::writeAtLineSpeed(const std::vector<uint8_t>& bytes, int baud)
{
    bool pacing = false;
    {
        std::lock_guard lock(mutex_);
        pacing = options_.pacing;
    }
    // Bytes sent while the host listens at another speed arrive as line errors, which hosts throw away.
    if (!pacing) {
        // The line speed is checked at each write, so bytes sent while the host listens at another
        // speed are dropped.
        if (terminal_->lineSpeed() == baud) terminal_->write(bytes.data(), bytes.size());
        return;
    }
    auto due = Clock::now();
    for (uint8_t byte : bytes) {
        // Deadlines build up from the start, so oversleeping one byte does not delay the whole
        // reply.
        due += byteTime(baud);
        if (!sleepFor(due - Clock::now())) return;
        if (terminal_->lineSpeed() == baud) terminal_->write(&byte, 1);
    }
}

// Needs the lock free on entry; false once stopping, even for a zero or negative duration, which
// does not wait.
bool AcceptorEmulator::sleepFor(Clock::duration duration)
{
    std::unique_lock lock(mutex_);
    if (duration > Clock::duration::zero())
        wake_.wait_for(lock, duration, [this] { return stopping_; });
    return !stopping_;
}

void AcceptorEmulator::setUnplugged(bool unplugged)
{
    std::lock_guard lock(mutex_);
    unplugged_ = unplugged;
}

void AcceptorEmulator::setSilent(bool silent)
{
    std::lock_guard lock(mutex_);
    silent_ = silent;
}

void AcceptorEmulator::setPacing(bool pacing)
{
    std::lock_guard lock(mutex_);
    options_.pacing = pacing;
}

void AcceptorEmulator::setRebootTime(std::chrono::milliseconds rebootTime)
{
    std::lock_guard lock(mutex_);
    options_.rebootTime = rebootTime;
}

void AcceptorEmulator::setUnitState(uint8_t unitState)
{
    std::lock_guard lock(mutex_);
    options_.unitState = unitState;
}

void AcceptorEmulator::setAuditCounters(const AuditCounters& counters)
{
    std::lock_guard lock(mutex_);
    storeAuditCounters(counters);
}

// Counts are added to the counters in effect and stored back, so the EEPROM's audit area follows.
void AcceptorEmulator::stackNotes(int count)
{
    std::lock_guard lock(mutex_);
    AuditCounters counters = currentAuditCounters();
    // Each note starts the motor, waits in escrow and goes to the stacker.
    counters.motorStarts += static_cast<uint32_t>(count);
    counters.preEscrows += static_cast<uint32_t>(count);
    counters.stacked += static_cast<uint32_t>(count);
    storeAuditCounters(counters);
}

void AcceptorEmulator::setStartUpTime(std::chrono::milliseconds startUpTime)
{
    std::lock_guard lock(mutex_);
    options_.startUpTime = startUpTime;
}

void AcceptorEmulator::finishStartUp()
{
    std::lock_guard lock(mutex_);
    // Ends any reboot or start-up window at once, so the next bytes are heard.
    rebootEnds_ = Clock::now();
}

void AcceptorEmulator::failNextReplies(int command, const Fault& fault)
{
    std::lock_guard lock(mutex_);
    faults_.add(command, fault);
}

void AcceptorEmulator::clearFaults()
{
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void AcceptorEmulator::powerCycle()
{
    std::lock_guard lock(mutex_);
    // A power cycle starts the application when there is one, with its start-up time; otherwise
    // the boot loader comes up after its 100 ms start-up.
    if (hasApplication()) {
        startApplication();
        return;
    }
    bootLoader_ = true;
    rebootEnds_ = Clock::now() + kBootLoaderStartUp;
}

int AcceptorEmulator::pollCount() const
{
    return commandCount(Command::Poll);
}

int AcceptorEmulator::commandCount(uint8_t command) const
{
    std::lock_guard lock(mutex_);
    const auto it = commandCounts_.find(command);
    return it == commandCounts_.end() ? 0 : it->second;
}

int AcceptorEmulator::wrongSpeedByteCount() const
{
    std::lock_guard lock(mutex_);
    return wrongSpeedBytes_;
}

int AcceptorEmulator::lastLineSpeed() const
{
    std::lock_guard lock(mutex_);
    return lastLineSpeed_;
}

std::optional<DateStamp> AcceptorEmulator::lastDateStamp() const
{
    std::lock_guard lock(mutex_);
    return lastDateStamp_;
}

Eeprom AcceptorEmulator::eeprom() const
{
    std::lock_guard lock(mutex_);
    return eeprom_;
}

bool AcceptorEmulator::calibrated() const
{
    std::lock_guard lock(mutex_);
    return options_.calibrated;
}

bool AcceptorEmulator::rebooting() const
{
    std::lock_guard lock(mutex_);
    return Clock::now() < rebootEnds_;
}

}  // namespace kovrin::emulator

namespace kovrin::emulator {

bool AcceptorEmulator::inBootLoader() const
{
    std::lock_guard lock(mutex_);
    return bootLoader_;
}

std::map<FlashAddress, uint8_t> AcceptorEmulator::flashMemory() const
{
    std::lock_guard lock(mutex_);
    return flash_.programmed();
}

int AcceptorEmulator::eraseCount() const
{
    std::lock_guard lock(mutex_);
    return eraseCount_;
}

AuditCounters AcceptorEmulator::auditCounters() const
{
    std::lock_guard lock(mutex_);
    return currentAuditCounters();
}

void AcceptorEmulator::holdNextReply(uint8_t command)
{
    std::lock_guard lock(mutex_);
    // Holds only the next reply to this command; handleBytes clears this setting when it meets
    // that command.
    holdCommand_ = command;
}

bool AcceptorEmulator::replyHeld() const
{
    std::lock_guard lock(mutex_);
    return replyHeld_;
}

void AcceptorEmulator::releaseHeldReply()
{
    {
        std::lock_guard lock(mutex_);
        // Also cancels a hold that has not been met yet.
        holdCommand_.reset();
        replyHeld_ = false;
    }
    wake_.notify_all();
}

bool AcceptorEmulator::waitForRelease()
{
    std::unique_lock lock(mutex_);
    // Returns false when a stop ended the wait.
    wake_.wait(lock, [this] { return !replyHeld_ || stopping_; });
    return !stopping_;
}

}  // namespace kovrin::emulator

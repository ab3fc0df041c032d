/*
 * Keeps one process-wide table from device name to factory, guarded by a single mutex. It also
 * turns a comma list of "name[:argument][@schedule]" items into requests, which MakeEmulatedDevice
 * resolves through that table. A registration replaces any earlier factory under the same name. A
 * lookup copies the factory under the lock and calls it with the lock released, so a factory can
 * itself register names without deadlocking on the non-recursive mutex.
 */
#include "emulators/usb/bus/device_registry.h"

#include <map>
#include <mutex>

namespace kovrin::emulator::usb {

namespace {

// Never destroyed, like the lock: a library that registered may take its
// names out while the process exits.
std::mutex& RegistryLock()
{
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::map<std::string, EmulatedDeviceFactory>& Registry()
{
    static auto* factories = new std::map<std::string, EmulatedDeviceFactory>;
    return *factories;
}

std::string Trimmed(const std::string& text)
{
    // Only spaces and tabs count as blank, and an all-blank text gives an empty string; "  kdu \t"
    // gives first 2 and last 4, so the result is "kdu".
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Seconds as "12", "0.5" or "1.25": digits with at most one decimal point.
bool ParseSeconds(const std::string& text, double& seconds)
{
    // Rejects any character other than digits and the point, a lone ".", and a second point; "1."
    // still parses as 1 and ".5" as 0.5.
    if (text.empty() || text == "." || text.find_first_not_of("0123456789.") != std::string::npos ||
        text.find('.') != text.rfind('.'))
        return false;
    // By hand: the process's locale may not write decimals with a point.
    double value = 0, scale = 1;
    bool fraction = false;
    // "1.25" builds 1, then adds 2 × 0.1 and 5 × 0.01, giving 1.25 up to binary rounding.
    for (char c : text) {
        if (c == '.')
            fraction = true;
        else if (fraction)
            value += (c - '0') * (scale /= 10);
        else
            value = value * 10 + (c - '0');
    }
    seconds = value;
    return true;
}

// "A" or "A-B" after the item's last '@'.
bool ParseSchedule(const std::string& text, EmulatedDeviceRequest& request)
{
    // Without a dash, substr(0, npos) takes the whole text; "1-2-3" fails because "2-3" is not a
    // number.
    size_t dash = text.find('-');
    double arrive = 0, leave = -1;
    if (!ParseSeconds(Trimmed(text.substr(0, dash)), arrive))
        return false;
    // "2-5.5" arrives at 2 and leaves at 5.5, while "3-1" and "3-3" are refused, so LeaveAfter is
    // either -1 or above ArriveAfter.
    if (dash != std::string::npos && (!ParseSeconds(Trimmed(text.substr(dash + 1)), leave) || leave <= arrive))
        return false;
    // Written only on success, so a refused schedule leaves the defaults 0 and -1.
    request.ArriveAfter = arrive;
    request.LeaveAfter = leave;
    return true;
}

}  // namespace

void RegisterEmulatedDevice(const std::string& name, EmulatedDeviceFactory factory)
{
    std::lock_guard<std::mutex> guard(RegistryLock());
    Registry()[name] = std::move(factory);
}

std::vector<EmulatedDeviceRequest> ParseEmulatedDeviceList(const std::string& list)
{
    std::vector<EmulatedDeviceRequest> requests;
    size_t start = 0;
    // Uses <= so the text after the last comma gets its own pass; once that pass sets start to
    // size() + 1 the loop ends, and an empty list makes one pass with an empty item.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos)
            comma = list.size();
        std::string item = Trimmed(list.substr(start, comma - start));
        start = comma + 1;
        if (item.empty())
            continue;
        EmulatedDeviceRequest request;
        size_t at = item.rfind('@');
        // rfind picks the last '@' so earlier ones stay in the argument: "kdu:/a@2-4" gives
        // argument "/a" with arrival 2 and departure 4, while "kdu:/a@x" keeps "/a@x" as the
        // argument.
        if (at != std::string::npos && ParseSchedule(item.substr(at + 1), request))
            item = Trimmed(item.substr(0, at));
        // Only the first colon separates: an argument may be a path with colons.
        size_t colon = item.find(':');
        if (colon == std::string::npos) {
            request.Name = item;
        } else {
            request.Name = Trimmed(item.substr(0, colon));
            request.Argument = Trimmed(item.substr(colon + 1));
        }
        requests.push_back(std::move(request));
    }
    return requests;
}

std::shared_ptr<EmulatedDevice> MakeEmulatedDevice(const EmulatedDeviceRequest& request, std::string& error)
{
    // The factory is copied under the lock and called after it is released, so a slow or
    // re-entrant factory never holds the registry.
    EmulatedDeviceFactory factory;
    {
        std::lock_guard<std::mutex> guard(RegistryLock());
        auto it = Registry().find(request.Name);
        if (it != Registry().end())
            factory = it->second;
    }
    if (!factory) {
        error = "no emulated device is called \"" + request.Name + "\"";
        return nullptr;
    }
    std::shared_ptr<EmulatedDevice> device = factory(request.Argument, error);
    // A factory that refuses without filling in `error` still gives the caller a reason naming the
    // device and the argument.
    if (!device && error.empty())
        error = "the emulated device \"" + request.Name + "\" refused \"" + request.Argument + "\"";
    return device;
}

}  // namespace kovrin::emulator::usb

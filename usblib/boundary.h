#pragma once
// Nothing that C++ throws may cross into a C host: every export ends in a
// handler that turns it into the export's documented result.

#include <cstdint>
#include <utility>

#include "usblib/qel_usb.h"

namespace kovrin::usblib {

// Only inside a catch handler: 10 when memory for a copy of the caller's
// arguments ran out (std::bad_alloc), 6 for anything else (the transfer could
// not run).
UsbResult ResultOfException() noexcept;

// An export's whole body: `work` builds its arguments and runs, so that a
// throw from either gives ResultOfException's result instead of leaving the
// library.
template <class Work>
UsbResult Guarded(Work&& work) noexcept
{
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return ResultOfException();
    }
}

// For the few exports that document one fixed value for any failure.
template <class Work>
int32_t GuardedOr(int32_t onThrow, Work&& work) noexcept
{
    try {
        return std::forward<Work>(work)();
    } catch (...) {
        return onThrow;
    }
}

}  // namespace kovrin::usblib

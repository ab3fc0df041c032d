/*
 * Runs one libusb event thread for a context, plus a queue of posted jobs that the thread drains
 * between rounds of libusb_handle_events_completed. Start, Stop and Post share lock_, running_ and
 * stopping_. While the thread runs, a post wakes it through libusb_interrupt_event_handler;
 * otherwise the post runs on the caller's thread. Each posted job and each wrapped callback runs
 * inside a DispatchLevelScope, counted with Add before and Done after on the counter given to
 * Start.
 */
#include "platform/usb/libusb/event_loop.h"

#include <cstdio>

#include "platform/kernel/level.h"

namespace kovrin::platform::usb {

EventLoop::EventLoop()
{
    // On failure the context is nulled, so Start never spawns a thread and the destructor skips
    // libusb_exit; error_ keeps the code for Error().
    error_ = libusb_init(&context_);
    if (error_ != 0)
        context_ = nullptr;
}

EventLoop::~EventLoop()
{
    Stop();
    if (context_)
        libusb_exit(context_);
}

void EventLoop::Start(ActivityCounter* activity)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The counter is stored even when no thread starts, so inline posts after a failed init are
    // still counted.
    activity_ = activity;
    if (!context_ || running_ || stopping_)
        return;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void EventLoop::Stop()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_)
            return;
        // Set once, so a second Stop (for example from the destructor) returns at once, and a
        // later Start spawns no thread.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        // Makes the blocking event call return, so Run sees stopping_ instead of waiting for USB
        // traffic.
        libusb_interrupt_event_handler(context_);
        thread_.join();
    }
    // When no thread was ever started, jobs posted before Stop are still queued; they run here on
    // the caller.
    while (RunPosted()) {
    }
}

void EventLoop::Post(std::function<void()> job)
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Counted before the job is queued, so activity never looks idle between post and run;
        // RunPosted calls Done.
        if (activity_)
            activity_->Add();
        posted_.push_back(std::move(job));
        if (running_) {
            wake_.notify_all();
            libusb_interrupt_event_handler(context_);
            return;
        }
    }
    // No thread takes it (any more): it runs here.
    while (RunPosted()) {
    }
}

void EventLoop::RunCallback(const std::function<void()>& callback)
{
    ActivityCounter* activity;
    {
        std::lock_guard<std::mutex> guard(lock_);
        activity = activity_;
        if (activity)
            activity->Add();
    }
    {
        DispatchLevelScope level;
        callback();
    }
    if (activity)
        activity->Done();
}

bool EventLoop::RunPosted()
{
    std::function<void()> job;
    ActivityCounter* activity;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (posted_.empty())
            return false;
        job = std::move(posted_.front());
        posted_.pop_front();
        activity = activity_;
    }
    {
        DispatchLevelScope level;
        job();
    }
    // The job and its captures are destroyed before Done, so their release still counts as
    // activity.
    job = nullptr;
    if (activity)
        activity->Done();
    return true;
}

void EventLoop::Run()
{
    for (;;) {
        while (RunPosted()) {
        }
        {
            std::lock_guard<std::mutex> guard(lock_);
            // The thread exits only with an empty queue, and running_ is cleared under the same
            // lock Post checks, so every post is run exactly once, here or inline.
            if (stopping_ && posted_.empty()) {
                running_ = false;
                return;
            }
        }
        // Returns on an event, a completion, or libusb_interrupt_event_handler.
        int error = libusb_handle_events_completed(context_, nullptr);
        if (error == LIBUSB_SUCCESS || error == LIBUSB_ERROR_INTERRUPTED)
            continue;
        // A failure that stays (no memory, a broken poll) would otherwise
        // spin this thread: it pauses, and is told once.
        std::unique_lock<std::mutex> guard(lock_);
        if (!errorReported_)
            std::fprintf(stderr, "platform: USB events not handled (libusb: %s); trying again\n",
                         libusb_strerror(error));
        errorReported_ = true;
        // Pauses up to kErrorPause (10 ms) but wakes early on Stop or a post; errorReported_ is
        // never cleared, so only the first failure is printed.
        wake_.wait_for(guard, kErrorPause, [&] { return stopping_ || !posted_.empty(); });
    }
}

}  // namespace kovrin::platform::usb

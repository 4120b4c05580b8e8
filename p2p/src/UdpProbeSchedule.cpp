/*
 * Sends queued steps in order; a step's delay starts only once it reaches the head of the queue.
 */
#include "p2p/UdpProbeSchedule.h"

namespace p2p {

UdpProbeSchedule::UdpProbeSchedule(uv_loop_t* loop, Sender sender)
    : timer_(std::make_unique<UvTimer>(loop)), sender_(std::move(sender)) {
    timer_->SetCallback([this] { Pump(); });
}

void UdpProbeSchedule::Append(Step step) {
    steps_.push_back(std::move(step));
    Pump();
}

void UdpProbeSchedule::Clear() {
    steps_.clear();
    headWaited_ = false;
    timer_->Stop();
}

void UdpProbeSchedule::Pump() {
    if (pumping_) return;  // a step appended from the sender runs in this loop
    pumping_ = true;
    while (!steps_.empty() && !timer_->IsStarted()) {
        if (steps_.front().delayMs > 0 && !headWaited_) {
            // Marks the head's delay as spent, so the timer's next Pump sends the step instead of
            // waiting again.
            headWaited_ = true;
            timer_->Start(steps_.front().delayMs, 0);
            break;
        }
        // Taken off the queue before sending, so the sender may call Append or Clear.
        Step step = std::move(steps_.front());
        steps_.pop_front();
        headWaited_ = false;
        if (step.send && sender_) sender_(step);
    }
    pumping_ = false;
}

}  // namespace p2p

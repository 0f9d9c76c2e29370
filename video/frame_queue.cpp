/*
 * Moves a fixed set of buffers between two lists under one mutex. The drawing side calls
 * TakeEmpty, fills the buffer and calls PushFilled. The encoder calls TakeFilled, encodes and
 * calls GiveBack. A single condition variable wakes both sides on every change. EndInput lets the
 * encoder drain what is filled and then get null. Shut makes TakeEmpty return null.
 */
#include "video/frame_queue.h"

namespace video {

// buffers_ owns every buffer for the queue's whole life. The two lists only pass raw pointers
// around, so no memory is allocated after construction.
FrameQueue::FrameQueue(int count, size_t bytes_each) {
  for (int i = 0; i < count; ++i) {
    auto frame = std::make_unique<FRAME_BUFFER>();
    frame->rgba.resize(bytes_each);
    empty_.push_back(frame.get());
    buffers_.push_back(std::move(frame));
  }
}

FRAME_BUFFER* FrameQueue::TakeEmpty() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return shut_ || !empty_.empty(); });
  // Once shut, null is returned even if empty buffers are waiting.
  if (shut_) return nullptr;
  FRAME_BUFFER* frame = empty_.front();
  empty_.pop_front();
  return frame;
}

void FrameQueue::PushFilled(FRAME_BUFFER* frame) {
  {
    std::lock_guard lock(mutex_);
    filled_.push_back(frame);
  }
  changed_.notify_all();
}

FRAME_BUFFER* FrameQueue::TakeFilled(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, stop, [this] { return input_ended_ || !filled_.empty(); });
  // After EndInput, buffers still filled are handed out and null comes only when the list is
  // empty. A stop request returns null at once.
  if (stop.stop_requested() || filled_.empty()) return nullptr;
  FRAME_BUFFER* frame = filled_.front();
  filled_.pop_front();
  return frame;
}

void FrameQueue::GiveBack(FRAME_BUFFER* frame) {
  {
    std::lock_guard lock(mutex_);
    empty_.push_back(frame);
  }
  changed_.notify_all();
}

void FrameQueue::EndInput() {
  {
    std::lock_guard lock(mutex_);
    input_ended_ = true;
  }
  changed_.notify_all();
}

void FrameQueue::Shut() {
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
  }
  changed_.notify_all();
}

}  // namespace video

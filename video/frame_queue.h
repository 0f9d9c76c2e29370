#pragma once
// The bounded hand-over of pictures from the drawing thread to the encoder
// thread: a fixed set of buffers goes round, empty ones back to the drawing
// side, filled ones to the encoder, so that memory stays flat however long
// the video is and the drawing waits when the encoder falls behind.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace video {

// One video frame's pictures as read from the drawing screen: RGBA rows,
// bottom row first; one picture (the stereo pair as drawn) or two (the left
// and the right eye, each drawn across the whole screen).
struct FRAME_BUFFER {
  std::vector<uint8_t> rgba;
  int pictures = 1;
  int64_t index = 0;  // the frame's number within the video, from 0
};

class FrameQueue {
 public:
  // count buffers of bytes_each bytes.
  FrameQueue(int count, size_t bytes_each);
  // An empty buffer for the drawing side; waits while all are in use. Null
  // once the queue is closed for good (the encoder stopped).
  FRAME_BUFFER* TakeEmpty();
  void PushFilled(FRAME_BUFFER* frame);
  // The next filled buffer for the encoder; waits for one. Null when the
  // input has ended and everything was taken, or a stop was requested.
  FRAME_BUFFER* TakeFilled(std::stop_token stop);
  void GiveBack(FRAME_BUFFER* frame);
  // No more frames will come (the drawing side is done).
  void EndInput();
  // The encoder stopped: the drawing side gets no more buffers.
  void Shut();

 private:
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::vector<std::unique_ptr<FRAME_BUFFER>> buffers_;
  std::deque<FRAME_BUFFER*> empty_;
  std::deque<FRAME_BUFFER*> filled_;
  bool input_ended_ = false;
  bool shut_ = false;
};

}  // namespace video

/*
 * Exports the loaded motion as an MP4 file. ExportMotionVideo fills a report and a VIDEO_RUN from
 * the viewer state, with its own copy of the rig set to parallel viewing. RunVideoExport then
 * makes the folder, finds and decodes the song, and opens the writer under the first free numbered
 * name. DrawVideoFrames draws every frame, each frame's screen reads alternating between two
 * groups of slots so that one frame's read overlaps the collection of the one before; FinishVideo
 * then closes the file. Every failure path tells the user one line, and a failure once frames are
 * being drawn discards or removes the file.
 */
#include "app/video_export.h"

#include "app/dance_song.h"
#include "app/scene_models.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "runtime/animation_playback.h"
#include "runtime/model_system.h"
#include "platform/file.h"
#include "platform/draw2d.h"
#include "platform/file_dialog.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/screen.h"
#include "video/video_writer.h"

namespace {

using Clock = std::chrono::steady_clock;

// The first second's bytes, times this, must fit on the disk.
constexpr int64_t kVideoSizeMarginPercent = 150;

// Handed to every writer opened as its write_limit; set only through SetFakeVideoDiskLimit.
int64_t g_fake_disk_limit = -1;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Splits on '/' only: "a/b/dance.pmx" gives "dance.pmx", and a path without a slash comes back
// whole.
std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last dot, so "a.b.pmx" gives "a.b"; a name whose only dot leads, like ".pmx", stays
// whole.
std::string WithoutExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// The message format receives three string arguments, the unused ones empty; snprintf cuts a
// longer line at 2047 bytes.
void Say(plat::MessageId id, const std::string& a, const std::string& b = {},
         const std::string& c = {}) {
  char line[2048];
  std::snprintf(line, sizeof line, plat::Msg(id), a.c_str(), b.c_str(), c.c_str());
  TellUser(line);
}

// One export's drawing side: the writer, the pictures being read back and
// the report.
struct VIDEO_RUN {
  VIEWER_STATE& v;
  // A copy of the caller's rig, so the method change in ExportMotionVideo stays inside the export.
  STEREO_RIG rig;
  EXPORT_REPORT& r;
  VIEW_DEPTH depth;  // the eye pair's smoothing along the video's frames
  video::VideoWriter writer;
  EXPORT_FRAMES frames;
  std::string folder;
  // 1 until the writer is open, then its PicturesPerFrame; with more than one, each eye is drawn
  // and read separately into consecutive slots.
  int pictures = 1;
  // Makes CheckVideoSpace act at most once per run.
  bool space_checked = false;
};

// The song's decoded frames as the video's sound (rate 0: none).
video::SONG_FRAMES SongFrames(const std::shared_ptr<const SongBuffer>& song) {
  video::SONG_FRAMES frames;
  if (!song) return frames;
  frames.rate = song->sample_rate();
  // The lambda holds its own shared_ptr, so the decoded song lives as long as the writer keeps
  // this function.
  frames.copy = [song](int64_t from, int16_t* out, int64_t count) {
    song->CopyFrames(from, out, count);
  };
  return frames;
}

video::VideoResult OpenWriter(VIDEO_RUN& run, const EXPORT_SONG& song,
                              const std::shared_ptr<const SongBuffer>& decoded) {
  video::VIDEO_SETTINGS s;
  s.width = run.v.screen_width;
  s.height = run.v.screen_height;
  s.layout = run.v.export_half ? video::kLayoutHalf : video::kLayoutFull;
  s.crf = run.v.export_crf >= 0 ? run.v.export_crf : video::kDefaultCrf;
  s.frame_count = run.frames.Count();
  s.song = SongFrames(decoded);
  // The first exported frame's time in seconds, less the song's offset: first frame 0 with a 500
  // ms offset gives -0.5.
  s.song_start =
      run.frames.first / static_cast<double>(video::kFrameRate) - song.offset_ms / 1000.0;
  s.write_limit = g_fake_disk_limit;
  // Tries name, name-2, name-3 and so on while the writer reports an existing file; any other
  // result ends the loop with r.file set to the path last tried.
  for (int n = 1;; ++n) {
    s.path = VideoFileName(run.folder, run.v.path, n);
    const video::VideoResult opened = run.writer.Open(s);
    if (opened == video::kVideoFileExists) continue;
    run.r.file = s.path;
    return opened;
  }
}

// Always -1, so callers return it directly.
int SayOpenFailure(VIDEO_RUN& run, video::VideoResult result) {
  switch (result) {
    case video::kVideoNoEncoder: Say(plat::kMsgVideoNoEncoder, run.writer.MissingEncoder()); break;
    case video::kVideoNoSpace:
      Say(plat::kMsgNoSpace, run.folder, ReadableSize(video::ReserveBytes(run.frames.Count())),
          ReadableSize(plat::FreeDiskSpace(run.folder)));
      break;
    case video::kVideoCreateFailed: Say(plat::kMsgVideoCreateFailed, run.r.file); break;
    default: Say(plat::kMsgVideoFailed, run.r.file); break;
  }
  return -1;
}

// Draws frame at the play time into the read slots from slot on.
void DrawAndStartReads(VIDEO_RUN& run, int slot) {
  const auto start = Clock::now();
  // One picture per frame: the whole frame is drawn in one pass into one slot; when timed, waiting
  // for the GPU puts the drawing's real cost in the draw time.
  if (run.pictures == 1) {
    DrawExportFrame(run.v, run.rig, run.depth);
    if (run.r.timed) plat::WaitForDrawing();
    run.r.times.draw += SecondsSince(start);
    const auto read = Clock::now();
    plat::StartDrawScreenRead(slot);
    run.r.times.read += SecondsSince(read);
    return;
  }
  // One eye pair for both eyes, so the depth smoothing steps once per frame and both eyes agree.
  const EYE_PAIR eyes = ExportEyePair(run.v, run.rig, run.depth);
  const FrameShadows shadows(SceneModels(run.v));  // one map for both eyes
  for (int eye = 0; eye < 2; ++eye) {
    const auto draw = Clock::now();
    DrawExportEye(run.v, run.rig, eyes, eye == 0 ? kLeftHalf : kRightHalf);
    if (run.r.timed) plat::WaitForDrawing();
    run.r.times.draw += SecondsSince(draw);
    const auto read = Clock::now();
    plat::StartDrawScreenRead(slot + eye);
    run.r.times.read += SecondsSince(read);
  }
}

// Collects the pictures of a frame drawn before and hands it to the encoder.
int CollectReads(VIDEO_RUN& run, video::FRAME_BUFFER* frame, int slot) {
  const auto start = Clock::now();
  // RGBA, 4 bytes a pixel; picture i lands at offset bytes * i, so the frame buffer must hold
  // pictures * bytes.
  const size_t bytes = static_cast<size_t>(run.v.screen_width) * run.v.screen_height * 4;
  int result = 0;
  // Stops at the first failed read, and the frame reaches the encoder only when every picture was
  // read.
  for (int i = 0; i < run.pictures && result == 0; ++i) {
    result = plat::FinishDrawScreenRead(slot + i, frame->rgba.data() + bytes * i, bytes);
  }
  run.r.times.read += SecondsSince(start);
  if (result == 0) run.writer.PushFrame(frame);
  return result;
}

// Once the first frames' size is known: the rest must fit, with a margin.
int CheckVideoSpace(VIDEO_RUN& run, int frames_done, ExportProgress& progress) {
  // BytesPerFrame is negative until the writer knows it, and then this passes without checking.
  if (run.space_checked || run.writer.BytesPerFrame() < 0) return 0;
  run.space_checked = true;
  const int total = run.frames.Count();
  const double seconds = total / static_cast<double>(video::kFrameRate);
  // With 100000 bytes a frame, 300 frames and no sound: 30000000 times 150/100 is 45000000; after
  // 10 frames, rest is 45000000 * 290 / 300 = 43500000.
  const int64_t whole = (run.writer.BytesPerFrame() * total +
                         static_cast<int64_t>(run.writer.SoundBytesPerSecond() * seconds)) *
                        kVideoSizeMarginPercent / 100;
  const int64_t rest = whole * (total - frames_done) / total;
  const int64_t free_bytes = plat::FreeDiskSpace(run.folder);
  // A negative free-space answer (unknown) lets the export go on.
  if (free_bytes < 0 || rest <= free_bytes) return 0;
  progress.End();
  run.writer.Discard();
  Say(plat::kMsgNoSpace, run.folder, ReadableSize(whole), ReadableSize(free_bytes));
  return -1;
}

// A picture that cannot be read back would leave a gap in the video.
int StopOnReadFailure(VIDEO_RUN& run, ExportProgress& progress) {
  progress.End();
  run.writer.Discard();
  Say(plat::kMsgVideoFailed, run.r.file);
  return -1;
}

// The drawing loop: frame k is drawn and its read started before frame k-1
// is collected, so the GPU copies while the CPU goes on.
int DrawVideoFrames(VIDEO_RUN& run) {
  ExportProgress progress(run.frames.Count(), run.r.file);
  video::FRAME_BUFFER* pending = nullptr;
  int pending_slot = 0;
  for (int f = run.frames.first; f <= run.frames.last; ++f) {
    const auto wait = Clock::now();
    video::FRAME_BUFFER* frame = run.writer.TakeFrame();
    run.r.times.wait += SecondsSince(wait);
    // After a break, the frame still pending is collected below only if the writer's status is
    // still ok.
    if (!frame) break;  // the encoder stopped: a full disk
    frame->index = f - run.frames.first;
    run.v.play_time = static_cast<float>(f);
    // The slot group alternates with the frame's parity, so drawing frame k never overwrites the
    // reads of frame k-1 that are still pending.
    const int slot = (frame->index % 2) * run.pictures;
    DrawAndStartReads(run, slot);
    // Frame k-1 is collected only after frame k's reads have started, which is what overlaps the
    // GPU copy with the CPU.
    if (pending && CollectReads(run, pending, pending_slot) != 0)
      return StopOnReadFailure(run, progress);
    pending = frame;
    pending_slot = slot;
    progress.Show(run.v, frame->index);
    if (CheckVideoSpace(run, frame->index, progress) != 0) return -1;
  }
  // The last frame's reads are collected here; when the encoder has stopped, it is left for Finish
  // to report.
  if (pending && run.writer.Status() == video::kVideoOk &&
      CollectReads(run, pending, pending_slot) != 0) {
    return StopOnReadFailure(run, progress);
  }
  progress.Show(run.v, run.frames.Count());
  progress.End();
  return 0;
}

// Adds the writer's step times to the report; a full disk that still left frames in the file keeps
// the partial file, and any other failure removes the file and zeroes its size.
int FinishVideo(VIDEO_RUN& run) {
  const video::VideoResult result = run.writer.Finish();
  const video::VIDEO_STEP_TIMES steps = run.writer.StepTimes();
  run.r.times.encode += steps.convert + steps.encode;
  run.r.times.write += steps.write;
  run.r.written = static_cast<int>(run.writer.FramesInFile());
  run.r.bytes = plat::FileSize(run.r.file);
  if (result == video::kVideoOk) return 0;
  if (result == video::kVideoDiskFull && run.r.written > 0) {
    char line[2048];
    std::snprintf(line, sizeof line, plat::Msg(plat::kMsgVideoDiskFull), run.r.written, run.r.total,
                  run.r.file.c_str());
    TellUser(line);
    return -1;
  }
  std::remove(run.r.file.c_str());
  run.r.bytes = 0;
  Say(plat::kMsgVideoFailed, run.r.file);
  return -1;
}

// The line goes to standard output even when headless, and also to the console when there is a
// screen.
void AnnounceVideo(const EXPORT_REPORT& r) {
  char line[2048];
  std::snprintf(line, sizeof line, plat::Msg(plat::kMsgVideoDone), r.written,
                ReadableSize(r.bytes).c_str(), r.file.c_str());
  // The result of a batch run: standard output, always.
  std::fputs(line, stdout);
  std::fflush(stdout);
  if (!plat::IsHeadless()) plat::ConsolePrintf("%s", line);
}

// A song the user named but that cannot be decoded refuses the export before any file exists; an
// unreadable song found otherwise only gives a warning once the writer is open, and the video then
// has no sound.
int RunVideoExport(VIDEO_RUN& run) {
  if (plat::MakeDirectories(run.folder) != 0) {
    Say(plat::kMsgExportFolderFailed, run.folder);
    return -1;
  }
  const EXPORT_SONG song = FindExportSong(run.v);
  const std::shared_ptr<const SongBuffer> decoded =
      song.path.empty() ? nullptr : DecodedSong(song.path);
  const bool unreadable = !song.path.empty() && !decoded;
  if (unreadable && song.named) {
    // A song the user named is not left out in silence: no file is made.
    run.r.file.clear();
    Say(plat::kMsgVideoSongRefused, song.path);
    return -1;
  }
  const video::VideoResult opened = OpenWriter(run, song, decoded);
  if (opened != video::kVideoOk) return SayOpenFailure(run, opened);
  if (unreadable) Say(plat::kMsgVideoSongUnreadable, song.path);
  run.pictures = run.writer.PicturesPerFrame();
  if (DrawVideoFrames(run) != 0) return -1;
  return FinishVideo(run);
}

}  // namespace

// Folder "/out", model "/m/dance.pmx" and n 2 give "/out/dance-2.mp4"; n 1 adds no number; an
// empty base name becomes "tandoria".
std::string VideoFileName(const std::string& folder, const std::string& model_path, int n) {
  std::string name = WithoutExtension(BaseName(model_path));
  if (name.empty()) name = "tandoria";
  if (n > 1) name += "-" + std::to_string(n);
  return folder + "/" + name + ".mp4";
}

// The offset comes from the dance song's given offset, turned from seconds into milliseconds.
EXPORT_SONG FindExportSong(const VIEWER_STATE& v) {
  const MOTION_SONG found = SongOfMotion(v, GetAnimationSetIndex(v.model, v.attach_index));
  EXPORT_SONG song;
  song.path = found.path;
  song.named = found.named;
  song.offset_ms = DanceSong().given_offset_seconds * 1000.0;
  return song;
}

// Vertical sync is switched off for the run and restored whether it succeeds or not; the
// anti-aliasing object is held across the whole run; the folder is opened only on success.
int ExportMotionVideo(VIEWER_STATE& v, const STEREO_RIG& rig, EXPORT_REPORT* report) {
  EXPORT_REPORT local;
  EXPORT_REPORT& r = StartExportReport(report, local);
  if (!ReadyToExport(v)) return -1;
  // Fields in declaration order: depth smoothing, writer, frames and folder start empty, with one
  // picture a frame and the space not yet checked.
  VIDEO_RUN run{v, rig, r, {}, {}, {}, {}, 1, false};
  if (ChooseExportFrames(v.total_time, v.export_first, v.export_last, run.frames) != 0) return -1;
  // Televisions and headsets take the left eye from the left half.
  run.rig.method = 1;
  run.folder = plat::FullPath(AskedExportFolder(v));
  r.folder = run.folder;
  r.total = run.frames.Count();
  const ExportAntiAliasing anti_aliased;
  const int vsync = plat::GetWaitVSync();
  plat::SetWaitVSync(0);
  const auto start = Clock::now();
  const int result = RunVideoExport(run);
  r.times.total = SecondsSince(start);
  plat::SetWaitVSync(vsync);
  if (result != 0) return -1;
  AnnounceVideo(r);
  plat::OpenFolderInFileManager(run.folder);
  return 0;
}

// Takes effect for writers opened afterwards.
void SetFakeVideoDiskLimit(int64_t bytes) { g_fake_disk_limit = bytes; }

#include "motion/bake_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "math/quaternion.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "readmodel/try_alloc.h"
#include "motion/bake_keys.h"
#include "motion/bake_work.h"
#include "motion/bone_morph_keys.h"
#include "motion/camera_track.h"
#include "motion/vmd_curves.h"
#include "motion/vmd_file.h"
#include "platform/codepage.h"
#include "platform/log.h"
#include "platform/messages.h"
#include "platform/thread_pool.h"

namespace {

constexpr int64_t kMaxKeyCount = 0x7FFFFFFF;
constexpr int64_t kCameraSampleBytes = 56;  // 12 + 12 + 4 + 4 + 4, and five times
constexpr int64_t kMorphKeyBytes = 8;

// The value of a bone key on its own: translation from the rest position,
// normalised rotation.
struct BONE_SAMPLE {
  VECTOR3F translation;
  QUATERNION rotation;
};

BONE_SAMPLE KeyValue(const VMD_BONE_KEY& k, const VECTOR3F& rest) {
  return BONE_SAMPLE{Add(rest, k.translation), NormalizedVmdRotation(k.rotation)};
}

// The sampling of one bone's keys, made after its key sets are sized:
// independent of every other bone's, so that the bones are sampled on two
// threads. far counts the translation samples too far for any model.
// The arrays are those the bone's key sets had when they were sized (a
// bone named by two key sets of the file is sized and sampled twice).
struct BONE_SAMPLING {
  VMD_KEYSET* keys = nullptr;
  bool full = false;
  VECTOR3F rest{};
  int64_t step = 2;
  VECTOR3F* translation_values = nullptr;
  QUATERNION* rotation_values = nullptr;
  float* translation_times = nullptr;
  float* rotation_times = nullptr;
  size_t count = 0;
  int32_t far = 0;
};

// Below this many samples in all, the bones are sampled on the calling
// thread alone: a helper would cost more than it saves.
constexpr size_t kParallelSamplingFloor = 100000;

// The five camera key sets of one motion, in the order playback expects.
enum CameraSet { kCamPosition, kCamRotation, kCamDistance, kCamAngle, kCamProjection };
constexpr int kCameraSetCount = 5;

// How each camera key set is typed and sized, and the lines its failures
// log (the view-angle and projection sets worded like the others).
struct CAMERA_SET_KIND {
  uint8_t key_type;
  uint8_t data_type;
  size_t value_floats;
  const char* add_message;
  const char* times_message;
  const char* values_message;
};
constexpr CAMERA_SET_KIND kCameraSetKinds[kCameraSetCount] = {
    {kKeyTypeVector, kDataTypeTranslation, 3,
     "アニメーションカメラ座標キーセットの追加に失敗しました\n",
     "カメラ座標アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
     "カメラ座標アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
    {kKeyTypeVector, kDataTypeRotation, 3,
     "アニメーションカメラ回転キーセットの追加に失敗しました\n",
     "カメラ回転アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
     "カメラ回転アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
    {kKeyTypeFloat, kDataTypeCamera, 1, "アニメーションカメラ距離キーセットの追加に失敗しました\n",
     "カメラ距離アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
     "カメラ距離アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
    {kKeyTypeFloat, kDataTypeCamera, 1,
     "アニメーションカメラ視野角キーセットの追加に失敗しました\n",
     "カメラ視野角アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
     "カメラ視野角アニメーションキーを格納するメモリ領域の確保に失敗しました\n"},
    {kKeyTypeFloat4, kDataTypeCamera, 1, "アニメーションカメラ射影キーセットの追加に失敗しました\n",
     "カメラ射影アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n",
     "カメラ射影アニメーションキーを格納するメモリ領域の確保に失敗しました\n"}};

class MotionBaker {
 public:
  MotionBaker(READ_MODEL& model, VMD_DATA& vmd, const MODEL_RIG* rig, int motion_number,
              const PHYSICS_BAKE_INFO* physics, BAKE_PROGRESS* progress, BAKE_STREAM* stream)
      : model_(model),
        vmd_(vmd),
        rig_(rig),
        motion_number_(motion_number),
        physics_(physics),
        progress_(progress),
        stream_(stream),
        prefix_(rig && rig->pmx ? "PMX Load Error : " : "PMD Load Error : "),
        last_set_before_(model.anim_sets.last),
        last_frame_before_(model.frames.last),
        key_bytes_before_(model.key_data_bytes) {}

  // After a failure or a stop: the half-made animation set (with its
  // animations and key sets) and the camera frame leave the read model, and
  // the key-data total is what it was, so the next motion takes this one's
  // number and name.
  void RemoveWhatWasAdded() {
    if (model_.anim_sets.last != last_set_before_) {
      RemoveReadAnimSet(model_, model_.anim_sets.last);
    }
    if (model_.frames.last != last_frame_before_) {
      RemoveLastReadFrame(model_, model_.frames.last);
    }
    model_.key_data_bytes = key_bytes_before_;
  }

  // Everything that changes the read model's structure: the animation set,
  // the bones' animations with their samples, the camera frame and keys,
  // the morph keys, and the bake loop's set-up.
  int Begin(const char* set_name) {
    const bool has_bones = rig_ && !rig_->bones.empty();
    // The bake loop poses the bones on every half frame of the motion and
    // keeps whole-motion bones' samples for every frame: a motion longer
    // than those keys can hold is refused before anything is made.
    if (has_bones && vmd_.last_frame > kMaxBakedFrames) {
      return FailKeyDataLimit(prefix_, vmd_.last_frame);
    }
    set_ = AddReadAnimSet(model_, set_name);
    if (!set_) return Fail("アニメーションセットの追加に失敗しました\n");
    set_->start_time = 0.0f;
    set_->total_time = static_cast<float>(vmd_.last_frame);
    if (has_bones) {
      if (!TryResize(work_.bones, rig_->bones.size())) {
        return Fail("読み込み処理用ボーン情報を格納するメモリ領域の確保に失敗しました\n");
      }
      const int added = AddBoneAnimations();
      ReportFarSamples();
      if (added != 0) return -1;
    }
    if (vmd_.camera_set && AddCamera() != 0) return -1;
    if (AddMorphs() != 0) return -1;
    if (has_bones) {
      loop_ = std::make_unique<BakeLoop>(model_, *rig_, work_, *set_, vmd_.last_frame, physics_,
                                         progress_, stream_);
      if (loop_->Begin() != 0) return -1;
    }
    return 0;
  }

  // ---- THE BAKE LOOP: evaluates the sampled poses, solves IK, runs the
  // physics and writes the baked poses back. ----
  int Run() { return loop_ ? loop_->RunPasses() : 0; }

  int Finish() { return loop_ ? loop_->Finish() : 0; }

  READ_ANIMSET* anim_set() const { return set_; }

 private:
  int Fail(const char* text) {
    plat::LogAdd("%s%s", prefix_, text);
    return -1;
  }
  static int FailVmd(const char* text) {
    plat::LogAdd(VMD_ERROR "%s", text);
    return -1;
  }

  // Raises the key-data total by bytes; false when it would pass its limit.
  bool AddKeyBytes(int64_t bytes) { return bytes >= 0 && AddReadKeyDataBytes(model_, bytes); }

  int AddBoneAnimations() {
    // Frames by name, the first in list order winning, found through a hash
    // map rather than a walk over the frame list per key set.
    std::unordered_map<std::string_view, READ_FRAME*> frames;
    try {
      frames.reserve(static_cast<size_t>(model_.frames.count));
      for (READ_FRAME* f = model_.frames.first; f; f = f->next) {
        if (f->name) frames.try_emplace(std::string_view(f->name), f);
      }
      samplings_.reserve(vmd_.bone_sets.size());
    } catch (const std::exception&) {
      return Fail("アニメーションの追加に失敗しました\n");
    }
    for (VMD_KEYSET& keys : vmd_.bone_sets) {
      const auto it = frames.find(std::string_view(keys.name));
      if (it == frames.end()) continue;  // no such bone: skipped silently
      READ_FRAME* frame = it->second;
      if (!frame->bone_info) continue;
      const ptrdiff_t index = frame->bone_info - rig_->bones.data();
      if (index < 0 || static_cast<size_t>(index) >= rig_->bones.size()) continue;
      if (AddBoneAnimation(keys, *frame, rig_->bones[static_cast<size_t>(index)],
                           work_.bones[static_cast<size_t>(index)]) != 0) {
        return -1;
      }
    }
    SampleBones(samplings_);
    for (const BONE_SAMPLING& b : samplings_) CountFarSamples(*b.keys, b.far);
    return 0;
  }

  int AddBoneAnimation(VMD_KEYSET& keys, READ_FRAME& frame, const BAKE_BONE& bone,
                       BAKE_BONE_WORK& w) {
    const bool full = IsFullLengthBone(bone);
    READ_ANIM* anim = AddReadAnim(model_, set_);
    if (!anim) return Fail("アニメーションの追加に失敗しました\n");
    anim->target_name = AddReadString(model_, frame.name);
    if (!anim->target_name) return Fail("アニメーションの追加に失敗しました\n");
    anim->target_frame_index = frame.index;
    anim->max_time = static_cast<float>(full ? vmd_.last_frame : keys.last_frame);
    w.anim = anim;
    w.vmd_keyset = &keys;
    w.key_cursor = nullptr;
    READ_KEYSET* tk = AddReadKeySet(model_, anim);
    if (!tk) return Fail("アニメーション座標キーセットの追加に失敗しました\n");
    tk->key_type = kKeyTypeVector;
    tk->data_type = kDataTypeTranslation;
    tk->time_type = kTimeTypeExplicit;
    READ_KEYSET* rk = AddReadKeySet(model_, anim);
    if (!rk) return Fail("アニメーション回転キーセットの追加に失敗しました\n");
    rk->key_type = kKeyTypeQuaternion;
    rk->data_type = kDataTypeRotation;
    rk->time_type = kTimeTypeExplicit;

    // Samples over the whole motion for a whole-motion bone, else from the
    // key set's first frame to its last.
    const int64_t length =
        full ? static_cast<int64_t>(vmd_.last_frame)
             : static_cast<int64_t>(keys.last_frame) - static_cast<int64_t>(keys.first_frame);
    w.sample_step = SampleStep(bone, physics_ != nullptr);
    const int64_t count = 2 * length / w.sample_step + 1;
    constexpr const char* kTimesMessage =
        "アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n";
    constexpr const char* kValuesMessage =
        "アニメーションキーを格納するメモリ領域の確保に失敗しました\n";
    if (count > kMaxKeyCount || !KeyDataFits(model_, kBoneSampleBytes * count)) {
      return FailKeyDataLimit(prefix_, vmd_.last_frame);
    }
    const size_t n = static_cast<size_t>(count);
    if (!TryResizeForOverwrite(tk->times, n)) return Fail(kTimesMessage);
    if (!TryResizeForOverwrite(tk->values, 3 * n)) return Fail(kValuesMessage);
    if (!TryResizeForOverwrite(rk->times, n)) return Fail(kTimesMessage);
    if (!TryResizeForOverwrite(rk->values, 4 * n)) return Fail(kValuesMessage);
    if (!AddKeyBytes(kBoneSampleBytes * count)) return Fail(kValuesMessage);
    tk->key_count = static_cast<int32_t>(count);
    rk->key_count = static_cast<int32_t>(count);
    w.translation_values = reinterpret_cast<VECTOR3F*>(tk->values.data());
    w.rotation_values = reinterpret_cast<QUATERNION*>(rk->values.data());
    w.translation_times = tk->times.data();
    w.rotation_times = rk->times.data();
    w.sample_rest = frame.translation;
    samplings_.push_back(BONE_SAMPLING{&keys, full, frame.translation, w.sample_step,
                                       w.translation_values, w.rotation_values, w.translation_times,
                                       w.rotation_times, n, 0});
    return 0;
  }

  // Samples every bone: those of the second half of the samples on a
  // helper while this thread samples the first.
  static void SampleBones(std::vector<BONE_SAMPLING>& bones) {
    size_t total = 0;
    for (const BONE_SAMPLING& b : bones) total += b.count;
    size_t split = 0;
    for (size_t sum = 0; split < bones.size() && sum < total / 2; ++split)
      sum += bones[split].count;
    const auto sample = [&bones](size_t from, size_t to) {
      for (size_t i = from; i < to; ++i) SampleBone(bones[i]);
    };
    if (total < kParallelSamplingFloor || split == bones.size()) return sample(0, bones.size());
    std::optional<plat::ThreadPool> helper;
    size_t ticket = 0;
    try {
      helper.emplace(1);
      ticket = helper->Submit([&sample, split, &bones] { sample(split, bones.size()); });
    } catch (const std::exception&) {
      helper.reset();  // no helper: this thread samples them all
    }
    sample(0, split);
    if (helper) {
      helper->Wait(ticket);
    } else {
      sample(split, bones.size());
    }
  }

  // Fills the n samples of one bone: sample i stands for half frame
  // H = 2F + i x the bone's sample step, F the first key's frame (0 for a
  // whole-motion bone).
  static void SampleBone(BONE_SAMPLING& job) {
    VMD_KEYSET& keys = *job.keys;
    const bool full = job.full;
    const VECTOR3F& rest = job.rest;
    const size_t n = job.count;
    const int64_t base = full ? 0 : 2 * static_cast<int64_t>(keys.first_frame);
    const int64_t step = job.step;
    const int64_t end = base + step * static_cast<int64_t>(n - 1) + 1;  // past the last sample
    const auto store = [&](int64_t h, VECTOR3F translation, QUATERNION rotation) {
      const size_t i = static_cast<size_t>((h - base) / step);
      if (i >= n) return;  // cannot happen for sorted keys; a guard all the same
      const float time = static_cast<float>(static_cast<double>(h) * 0.5);
      job.translation_values[i] = translation;
      job.rotation_values[i] = rotation;
      job.translation_times[i] = time;
      job.rotation_times[i] = time;
    };
    const auto put = [&](int64_t h, const BONE_SAMPLE& s) {
      // A file can hold keys that are not numbers, or too far for any
      // model; they would spread through the matrices and the IK into every
      // key below. Such samples become the rest pose.
      const bool plausible = PlausibleTranslation(s.translation);
      if (!plausible && IsFiniteVector(s.translation)) ++job.far;
      store(h, plausible ? s.translation : rest,
            IsFiniteQuaternion(s.rotation) ? s.rotation : IdentityQuaternion());
    };
    const auto mark = [&](VMD_BONE_KEY& k, int64_t h) {
      const size_t i = std::min(static_cast<size_t>((h - base) / step), n - 1);
      k.translation_samples = job.translation_values + i;
      k.rotation_samples = job.rotation_values + i;
    };
    VMD_BONE_KEY* first = keys.first_bone_key;
    if (!first) return;
    if (!first->next) {  // one key
      const BONE_SAMPLE v = KeyValue(*first, rest);
      if (full) {
        for (int64_t h = 0; h < end; h += step) put(h, v);
      } else {
        put(2 * static_cast<int64_t>(first->frame), v);
      }
      mark(*first, 2 * static_cast<int64_t>(first->frame));
      return;
    }
    if (full) {
      const BONE_SAMPLE v = KeyValue(*first, rest);
      for (int64_t h = 0; h < 2 * static_cast<int64_t>(first->frame); h += step) put(h, v);
    }
    VMD_BONE_KEY* last = first;
    for (VMD_BONE_KEY* ka = first; ka->next; ka = ka->next) {
      const VMD_BONE_KEY& kb = *ka->next;
      const int64_t h0 = 2 * static_cast<int64_t>(ka->frame);
      const int64_t h1 = 2 * static_cast<int64_t>(kb.frame);
      // Recorded also for an empty segment (two keys on one frame): it then
      // names the sample the next segment starts with.
      mark(*ka, h0);
      for (int64_t h = h0; h < h1; h += step) {
        VECTOR3F translation;
        QUATERNION rotation;
        if (SampleBoneSegment(*ka, kb, h, rest, translation, rotation)) ++job.far;
        store(h, translation, rotation);
      }
      last = ka->next;
    }
    const BONE_SAMPLE v = KeyValue(*last, rest);
    const int64_t h_last = 2 * static_cast<int64_t>(last->frame);
    put(h_last, v);
    mark(*last, h_last);
    if (full) {
      for (int64_t h = h_last + step; h < end; h += step) put(h, v);
    }
  }

  // Adds a bone's far samples to the motion's count; the first bone with
  // any names them all.
  void CountFarSamples(const VMD_KEYSET& keys, int32_t far) {
    if (far == 0) return;
    if (far_samples_ == 0) far_bone_ = keys.name;
    far_samples_ += far;
  }

  // One line for the motion when some bone's translation samples were too
  // far for any model and became its rest position.
  void ReportFarSamples() const {
    if (far_samples_ == 0) return;
    plat::LogAdd(plat::Msg(plat::kMsgBoneTranslationTooFar), prefix_,
                 plat::Cp932ToUtf8(far_bone_).c_str(), static_cast<double>(kMaxBoneTranslation),
                 far_samples_);
  }

  int AddCamera() {
    const VMD_KEYSET& cam = *vmd_.camera_set;
    READ_ANIM* anim = AddCameraAnim(cam);
    if (!anim) return -1;
    READ_KEYSET* sets[kCameraSetCount] = {};
    if (AddCameraKeySets(*anim, sets) != 0) return -1;
    const int64_t count =
        static_cast<int64_t>(cam.last_frame) - static_cast<int64_t>(cam.first_frame) + 1;
    if (count > kMaxKeyCount || !KeyDataFits(model_, kCameraSampleBytes * count)) {
      return FailKeyDataLimit(VMD_ERROR, vmd_.last_frame);
    }
    if (SizeCameraKeySets(sets, static_cast<size_t>(count)) != 0) return -1;
    return FillCameraKeys(cam, sets, static_cast<size_t>(count));
  }

  // The frame "Camera%03d" and the animation on it; null after one line.
  READ_ANIM* AddCameraAnim(const VMD_KEYSET& cam) {
    char name[32];
    std::snprintf(name, sizeof name, "Camera%03d", motion_number_);
    READ_FRAME* frame = AddReadFrame(model_, name, nullptr);
    if (!frame) {
      FailVmd("カメラ用フレームオブジェクトの追加に失敗しました\n");
      return nullptr;
    }
    READ_ANIM* anim = AddReadAnim(model_, set_);
    if (!anim) {
      FailVmd("カメラ用アニメーションの追加に失敗しました\n");
      return nullptr;
    }
    anim->target_name = AddReadString(model_, frame->name);
    if (!anim->target_name) {
      FailVmd("カメラ用アニメーションの追加に失敗しました\n");
      return nullptr;
    }
    anim->target_frame_index = frame->index;
    anim->max_time = static_cast<float>(cam.last_frame);
    return anim;
  }

  // The five key sets of the camera animation, typed as playback reads them.
  int AddCameraKeySets(READ_ANIM& anim, READ_KEYSET* (&sets)[kCameraSetCount]) {
    for (int s = 0; s < kCameraSetCount; ++s) {
      const CAMERA_SET_KIND& kind = kCameraSetKinds[s];
      sets[s] = AddReadKeySet(model_, &anim);
      if (!sets[s]) return FailVmd(kind.add_message);
      sets[s]->key_type = kind.key_type;
      sets[s]->data_type = kind.data_type;
      sets[s]->time_type = kTimeTypeExplicit;
    }
    return 0;
  }

  // Room for count keys in each of the five key sets, counted in the model's
  // key data.
  int SizeCameraKeySets(READ_KEYSET* const (&sets)[kCameraSetCount], size_t count) {
    for (int s = 0; s < kCameraSetCount; ++s) {
      const CAMERA_SET_KIND& kind = kCameraSetKinds[s];
      if (!TryResize(sets[s]->times, count)) return FailVmd(kind.times_message);
      if (!TryResize(sets[s]->values, kind.value_floats * count)) {
        return FailVmd(kind.values_message);
      }
    }
    const int64_t bytes = kCameraSampleBytes * static_cast<int64_t>(count);
    if (!AddKeyBytes(bytes)) return FailVmd(kCameraSetKinds[0].values_message);
    for (READ_KEYSET* s : sets) s->key_count = static_cast<int32_t>(count);
    return 0;
  }

  // The values of every frame, guarded against keys that are not numbers,
  // then spread over the five key sets. The new frame's rest translation is
  // zero, so the look-at point is stored as it is.
  int FillCameraKeys(const VMD_KEYSET& cam, READ_KEYSET* const (&sets)[kCameraSetCount], size_t n) {
    std::vector<CAMERA_SAMPLE> samples;
    if (!TryResize(samples, n)) return FailVmd(kCameraSetKinds[0].values_message);
    SampleVmdCamera(cam, samples.data(), n);
    for (size_t i = 0; i < n; ++i) {
      const CAMERA_SAMPLE& s = samples[i];
      const float time = static_cast<float>(static_cast<uint64_t>(cam.first_frame) + i);
      for (READ_KEYSET* set : sets) set->times[i] = time;
      float* p = sets[kCamPosition]->values.data() + 3 * i;
      p[0] = s.target.x;
      p[1] = s.target.y;
      p[2] = s.target.z;
      float* r = sets[kCamRotation]->values.data() + 3 * i;
      r[0] = s.rotation.x;
      r[1] = s.rotation.y;
      r[2] = s.rotation.z;
      sets[kCamDistance]->values[i] = s.distance;
      sets[kCamAngle]->values[i] = s.view_angle;
      sets[kCamProjection]->values[i] = s.projection;
    }
    return 0;
  }

  int AddMorphs() {
    if (vmd_.morph_sets.empty()) return 0;
    READ_ANIM* anim = AddReadAnim(model_, set_);
    if (!anim) return Fail("アニメーションの追加に失敗しました\n");
    anim->target_name = AddReadString(model_, "Mesh");
    if (!anim->target_name) return Fail("アニメーションの追加に失敗しました\n");
    anim->target_frame_index = 0;
    anim->max_time = 0.0f;
    std::unordered_map<std::string_view, int32_t> shapes;
    try {
      int32_t index = 0;
      const READ_FRAME* first = model_.frames.first;
      for (const READ_SHAPE* s = first ? first->first_shape : nullptr; s;
           s = s->next_in_frame, ++index) {
        if (s->name) shapes.try_emplace(std::string_view(s->name), index);
      }
    } catch (const std::exception&) {
      return Fail("アニメーション表情キーセットの追加に失敗しました\n");
    }
    for (const VMD_KEYSET& keys : vmd_.morph_sets) {
      const auto it = shapes.find(std::string_view(keys.name));
      if (it == shapes.end()) continue;
      anim->max_time = std::max(anim->max_time, static_cast<float>(keys.last_frame));
      READ_KEYSET* ks = AddReadKeySet(model_, anim);
      if (!ks) return Fail("アニメーション表情キーセットの追加に失敗しました\n");
      ks->key_type = kKeyTypeFloat;
      ks->data_type = kDataTypeShapeWeight;
      ks->time_type = kTimeTypeExplicit;
      ks->target_index = it->second;
      const size_t n = keys.key_count;
      if (!KeyDataFits(model_, kMorphKeyBytes * static_cast<int64_t>(n))) {
        return FailKeyDataLimit(prefix_, vmd_.last_frame);
      }
      if (!TryResize(ks->times, n)) {
        return Fail("アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n");
      }
      if (!TryResize(ks->values, n) || !AddKeyBytes(kMorphKeyBytes * static_cast<int64_t>(n))) {
        return Fail("アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
      }
      size_t j = 0;
      for (const VMD_MORPH_KEY* k = keys.first_morph_key; k && j < n; k = k->next, ++j) {
        ks->times[j] = static_cast<float>(k->frame);
        ks->values[j] = k->weight;
      }
      ks->key_count = static_cast<int32_t>(n);
    }
    return 0;
  }

  READ_MODEL& model_;
  VMD_DATA& vmd_;
  const MODEL_RIG* rig_;
  int motion_number_;
  const PHYSICS_BAKE_INFO* physics_;
  BAKE_PROGRESS* progress_;
  BAKE_STREAM* stream_;
  const char* prefix_;
  READ_ANIMSET* set_ = nullptr;
  BAKE_WORK work_;
  std::unique_ptr<BakeLoop> loop_;
  std::vector<BONE_SAMPLING> samplings_;  // the bones' samplings, in key-set order
  int32_t far_samples_ = 0;               // translation samples too far for any model
  const char* far_bone_ = nullptr;        // the key set name of the first of them
  READ_ANIMSET* const last_set_before_;
  READ_FRAME* const last_frame_before_;
  const int32_t key_bytes_before_;
};

}  // namespace

struct MotionBake::Parts {
  VMD_DATA vmd;
  std::unique_ptr<MotionBaker> baker;
  PHYSICS_BAKE_INFO physics;
  bool with_physics = false;
  BAKE_PROGRESS* progress = nullptr;
};

MotionBake::MotionBake() : parts_(std::make_unique<Parts>()) {}

MotionBake::~MotionBake() { FreeVmd(parts_->vmd); }

int MotionBake::Begin(READ_MODEL& model, const uint8_t* image, size_t size, int motion_number,
                      const char* set_name, const MODEL_RIG* rig, const PHYSICS_BAKE_INFO* physics,
                      BAKE_PROGRESS* progress, BAKE_STREAM* stream) {
  Parts& p = *parts_;
  p.progress = progress;
  if (ReportBakeProgress(progress, 0.0f)) return kLoadCancelled;
  if (ParseVmd(image, size, p.vmd) != 0) return -1;
  if (rig &&
      ApplyBoneMorphKeys(p.vmd, *rig, rig->pmx ? "PMX Load Error : " : "PMD Load Error : ") != 0) {
    FreeVmd(p.vmd);
    return -1;
  }
  if (physics) {
    p.physics = *physics;
    p.with_physics = true;
  }
  p.baker = std::make_unique<MotionBaker>(model, p.vmd, rig, motion_number,
                                          p.with_physics ? &p.physics : nullptr, progress, stream);
  const int result = p.baker->Begin(set_name);
  if (result != 0) RemoveWhatWasAdded();
  return result;
}

int MotionBake::Run() { return parts_->baker ? parts_->baker->Run() : -1; }

int MotionBake::Finish() {
  Parts& p = *parts_;
  if (!p.baker) return -1;
  int result = p.baker->Finish();
  FreeVmd(p.vmd);
  if (result == 0 && ReportBakeProgress(p.progress, 1.0f)) result = kLoadCancelled;
  return result;
}

void MotionBake::RemoveWhatWasAdded() {
  if (parts_->baker) parts_->baker->RemoveWhatWasAdded();
  FreeVmd(parts_->vmd);
}

READ_ANIMSET* MotionBake::AnimSet() const {
  return parts_->baker ? parts_->baker->anim_set() : nullptr;
}

uint32_t MotionBake::Length() const { return parts_->vmd.last_frame; }

int BakeMotion(READ_MODEL& model, const uint8_t* image, size_t size, int motion_number,
               const char* set_name, const MODEL_RIG* rig, const PHYSICS_BAKE_INFO* physics,
               BAKE_PROGRESS* progress) {
  MotionBake bake;
  int result =
      bake.Begin(model, image, size, motion_number, set_name, rig, physics, progress, nullptr);
  if (result != 0) return result;
  result = bake.Run();
  if (result == 0) result = bake.Finish();
  if (result != 0) bake.RemoveWhatWasAdded();
  return result;
}

#include "motion/bake_loop.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "math/matrix44.h"
#include "math/quaternion.h"
#include "readmodel/model_rig.h"
#include "readmodel/read_model.h"
#include "readmodel/try_alloc.h"
#include "motion/bake_pose.h"
#include "motion/bake_timing.h"
#include "motion/ik_solver.h"
#include "motion/physics_bake.h"
#include "motion/vmd_file.h"
#include "platform/log.h"

namespace {

// The inverse of an affine matrix (fourth column 0, 0, 0, 1): the inverse
// 3x3 part and the translation carried through it; false when singular.
bool InverseAffine(const MATRIX44& m, MATRIX44& out) {
  const float(&a)[4][4] = m.m;
  const float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  const float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  const float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  const float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  if (!(std::fabs(det) > 1e-20f) || !std::isfinite(det)) return false;
  const float inv = 1.0f / det;
  float(&r)[4][4] = out.m;
  r[0][0] = c00 * inv;
  r[1][0] = c01 * inv;
  r[2][0] = c02 * inv;
  r[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * inv;
  r[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * inv;
  r[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * inv;
  r[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * inv;
  r[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * inv;
  r[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * inv;
  for (int j = 0; j < 3; ++j) {
    r[3][j] = -(a[3][0] * r[0][j] + a[3][1] * r[1][j] + a[3][2] * r[2][j]);
  }
  r[0][3] = r[1][3] = r[2][3] = 0.0f;
  r[3][3] = 1.0f;
  return true;
}

}  // namespace

struct BakeLoop::State {
  State(READ_MODEL& model, const MODEL_RIG& rig, BAKE_WORK& work, READ_ANIMSET& anim_set,
        uint32_t length, const PHYSICS_BAKE_INFO* physics, BAKE_PROGRESS* progress,
        BAKE_STREAM* stream)
      : model_(model),
        rig_(rig),
        work_(work),
        set_(anim_set),
        length_(length),
        physics_(physics),
        progress_(progress),
        stream_(stream),
        prefix_(rig.pmx ? "PMX Load Error : " : "PMD Load Error : "),
        timing_(BakeTiming()) {}

  int Begin() {
    BakeStopwatch setup(timing_);
    if (PrepareBakeWork(rig_, work_) != 0 || SetUp() != 0) return -1;
    if (stream_ && LayOutStream() != 0) return -1;
    setup.Lap(&BAKE_TIMING::setup);
    return 0;
  }

  int RunPasses() {
    BakeStopwatch setup(timing_);
    // The world starts from the rest pose the set-up left in the matrices.
    if (physics_ && BeginBakePhysics(physics_bake_, rig_, work_, physics_->gravity, physics_->loop,
                                     physics_->passes, length_) != 0) {
      return -1;
    }
    physics_bake_.progress = progress_;
    // A stream shows the first pass of a looping motion, so the physics
    // records it too (the last pass writes every frame again).
    physics_bake_.record_first_pass = stream_ != nullptr;
    if (physics_) physics_bake_.hold_when_still = physics_->hold_when_still && !AnyBoneMoves();
    setup.Lap(&BAKE_TIMING::setup);
    const int passes = physics_ ? physics_bake_.passes : 1;
    for (int pass = 0; pass < passes; ++pass) {
      // The physics world goes with physics_bake_ when the loop ends early.
      if (!RunPass(pass, passes)) return kLoadCancelled;
    }
    return 0;
  }

  int Finish() {
    BakeStopwatch conversion(timing_);
    if (MakePhysicsKeys(physics_bake_, model_, set_, length_) != 0) return -1;
    if (ConvertMatrixKeys() != 0) return -1;
    if (timing_) {
      timing_->physics_steps += physics_bake_.step_seconds;
      timing_->held_steps += physics_bake_.steps_skipped;
    }
    EndBakePhysics(physics_bake_);
    conversion.Lap(&BAKE_TIMING::setup);
    return 0;
  }

  int Fail(const char* text) {
    plat::LogAdd("%s%s", prefix_, text);
    return -1;
  }

  int64_t HalfFrames() const { return 2 * static_cast<int64_t>(length_) + 1; }

  // Some bone has keys of its own in this motion (animations the bake made
  // hold the rest pose in the first pass).
  bool AnyBoneMoves() const {
    for (const BAKE_BONE_WORK& w : work_.bones) {
      if (w.anim && !w.created_by_bake) return true;
    }
    return false;
  }

  // Step 1 of the loop: cursors, rest poses, the animations of whole-motion
  // bones without keys in this motion, the matrix-key buffers, and the bone
  // lists the half frames walk (made here so the loop allocates nothing).
  int SetUp() {
    try {
      animated_.clear();
      animated_.reserve(work_.bones.size());
      partial_.clear();
      partial_.reserve(work_.bones.size());
      whole_.clear();
      whole_.reserve(work_.bones.size());
      matrix_keyed_.clear();
      matrix_keyed_.reserve(work_.bones.size());
      below_chains_.clear();
      below_chains_.reserve(work_.bones.size());
    } catch (const std::bad_alloc&) {
      return Fail("アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    }
    for (size_t i = 0; i < work_.bones.size(); ++i) {
      const BAKE_BONE& bone = rig_.bones[i];
      BAKE_BONE_WORK& w = work_.bones[i];
      w.created_by_bake = 0;
      if (w.anim) {
        w.key_cursor = w.vmd_keyset ? w.vmd_keyset->first_bone_key : nullptr;
      } else if (!w.whole_motion) {
        w.translation = bone.rest_translation;
        w.rotation = IdentityQuaternion();
      } else if (CreateAnimation(i) != 0) {
        return -1;
      }
      w.sample_count = SampleCount(w);
      // A bone whose rigid body the physics drives gets its keys from the
      // physics instead.
      if (bone.matrix_keys && !(physics_ && bone.has_rigid_body)) {
        if (SizeMatrixKeys(w) != 0) return -1;
        matrix_keyed_.push_back(static_cast<int32_t>(i));
      }
      if (w.anim) animated_.push_back(static_cast<int32_t>(i));
      if (w.anim && !w.whole_motion) partial_.push_back(static_cast<int32_t>(i));
      if (w.whole_motion) whole_.push_back(static_cast<int32_t>(i));
      if (!bone.full_length && BelowFullLengthBone(i))
        below_chains_.push_back(static_cast<int32_t>(i));
    }
    UpdateBakeWorldMatrices(rig_, work_, kBakeRestPose, false);
    return 0;
  }

  // The arrays a matrix-keys bone's keys are recorded into, L + 1 keys
  // each (sized here so that the loop allocates nothing).
  int SizeMatrixKeys(BAKE_BONE_WORK& w) {
    if (!SizeMatrixKeyArrays(w.matrix_keys, length_, w.anim != nullptr)) {
      return Fail("行列アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    }
    return 0;
  }

  // Some ancestor of bone i is an IK link or effector (a parent chain
  // longer than the rig is a loop and ends the walk).
  bool BelowFullLengthBone(size_t i) const {
    int32_t at = work_.bones[i].parent;
    for (size_t steps = 0; at >= 0 && steps < work_.bones.size(); ++steps) {
      if (rig_.bones[static_cast<size_t>(at)].full_length) return true;
      at = work_.bones[static_cast<size_t>(at)].parent;
    }
    return false;
  }

  static int32_t SampleCount(const BAKE_BONE_WORK& w) {
    const READ_KEYSET* tk = w.anim ? w.anim->first_keyset : nullptr;
    const READ_KEYSET* rk = tk ? tk->next_in_anim : nullptr;
    if (!rk) return 0;
    return tk->key_count < rk->key_count ? tk->key_count : rk->key_count;
  }

  // A whole-motion bone the motion has no keys for: an animation with a
  // sample on every whole frame that the first pass fills (odd half frames
  // leave whole-motion bones alone).
  int CreateAnimation(size_t i) {
    BAKE_BONE_WORK& w = work_.bones[i];
    const READ_FRAME& frame = *rig_.bones[i].frame;
    READ_ANIM* anim = AddReadAnim(model_, &set_);
    if (!anim) return Fail("アニメーションの追加に失敗しました\n");
    anim->target_name = AddReadString(model_, frame.name);
    if (!anim->target_name) return Fail("アニメーションの追加に失敗しました\n");
    anim->target_frame_index = frame.index;
    anim->max_time = static_cast<float>(length_);
    READ_KEYSET* tk = AddReadKeySet(model_, anim);
    READ_KEYSET* rk = tk ? AddReadKeySet(model_, anim) : nullptr;
    if (!rk) return Fail("アニメーションキーセットの追加に失敗しました\n");
    tk->key_type = kKeyTypeVector;
    tk->data_type = kDataTypeTranslation;
    tk->time_type = kTimeTypeExplicit;
    rk->key_type = kKeyTypeQuaternion;
    rk->data_type = kDataTypeRotation;
    rk->time_type = kTimeTypeExplicit;
    // Only whole frames are recorded, so an animation the bake makes holds
    // one sample per whole frame even where SampleStep keeps a keyed bone's
    // half frames: a sample on a half frame would never be written.
    w.sample_step = 2;
    const int64_t count = static_cast<int64_t>(length_) + 1;
    constexpr const char* kTimes =
        "アニメーションキータイムを格納するメモリ領域の確保に失敗しました\n";
    constexpr const char* kValues = "アニメーションキーを格納するメモリ領域の確保に失敗しました\n";
    if (!KeyDataFits(model_, kBoneSampleBytes * count)) return FailKeyDataLimit(prefix_, length_);
    const size_t n = static_cast<size_t>(count);
    if (!TryResizeForOverwrite(tk->times, n)) return Fail(kTimes);
    if (!TryResizeForOverwrite(tk->values, 3 * n)) return Fail(kValues);
    if (!TryResizeForOverwrite(rk->times, n)) return Fail(kTimes);
    if (!TryResizeForOverwrite(rk->values, 4 * n)) return Fail(kValues);
    AddReadKeyDataBytes(model_, kBoneSampleBytes * count);  // fits: checked above
    tk->key_count = rk->key_count = static_cast<int32_t>(count);
    w.anim = anim;
    w.translation_values = reinterpret_cast<VECTOR3F*>(tk->values.data());
    w.rotation_values = reinterpret_cast<QUATERNION*>(rk->values.data());
    w.translation_times = tk->times.data();
    w.rotation_times = rk->times.data();
    w.created_by_bake = 1;
    return 0;
  }

  // One pass over the half frames; false when the progress hook stopped it.
  bool RunPass(int pass, int passes) {
    for (int32_t i : partial_) {
      BAKE_BONE_WORK& w = work_.bones[static_cast<size_t>(i)];
      w.key_cursor = w.vmd_keyset ? w.vmd_keyset->first_bone_key : nullptr;
    }
    const bool solve = pass == 0 && !work_.iks.empty();
    const int64_t count = HalfFrames();
    const double all_half_frames = static_cast<double>(count) * passes;
    // Only the physics world steps on odd half frames; without it they
    // record nothing and leave nothing the next whole frame reads.
    const int64_t step = physics_bake_.world.parts ? 1 : 2;
    BakeStopwatch watch(timing_);
    for (int64_t h = 0; h < count; h += step) {
      if (progress_ && h % kBakeProgressHalfFrames == 0 && h > 0 &&
          ReportBakeProgress(progress_, static_cast<float>((static_cast<double>(count) * pass + h) /
                                                           all_half_frames))) {
        return false;
      }
      const bool whole_frame = (h & 1) == 0;
      for (int32_t i : whole_frame ? animated_ : partial_) {
        EvaluateBakePose(rig_.bones[static_cast<size_t>(i)], work_.bones[static_cast<size_t>(i)], h,
                         pass);
      }
      watch.Lap(&BAKE_TIMING::pose);
      UpdateBakeWorldMatrices(rig_, work_, kBakeCurrentPose, !whole_frame);
      watch.Lap(&BAKE_TIMING::matrices);
      if (whole_frame && solve) {
        rig_.pmx ? SolvePmxIk(work_) : SolvePmdIk(work_);
        watch.Lap(&BAKE_TIMING::ik);
        // The solvers move only the chains; the bones hanging below them
        // would keep the places they had before the IK, and their recorded
        // local matrices (and the bodies that follow them) would undo it.
        for (int32_t i : below_chains_) UpdateBakeWorldMatrix(work_, static_cast<size_t>(i));
        watch.Lap(&BAKE_TIMING::matrices);
      }

      // The physics steps after the poses, world matrices and IK of the half
      // frame; it replaces the world matrices of the bones its bodies drive.
      if (physics_) StepBakePhysics(physics_bake_, static_cast<int32_t>(h), pass);
      if (physics_bake_.stopped) return false;
      watch.Lap(&BAKE_TIMING::physics);

      if (whole_frame && pass == 0) {
        Record(h);
        if (stream_) PublishStreamFrame(h);
        watch.Lap(&BAKE_TIMING::recording);
      }
    }
    if (timing_) timing_->half_frames += count;
    return true;
  }

  // Whole frame h / 2 of the first pass: the poses of whole-motion bones go
  // into their sample arrays (inherited parts mixed in), the local matrices
  // of matrix-keys bones into their key arrays. Nothing that is not finite is
  // stored: such a pose is stored as the rest pose.
  void Record(int64_t h) {
    const float time = static_cast<float>(static_cast<double>(h) * 0.5);
    for (int32_t i : whole_) {
      const BAKE_BONE& bone = rig_.bones[static_cast<size_t>(i)];
      BAKE_BONE_WORK& w = work_.bones[static_cast<size_t>(i)];
      const size_t at = static_cast<size_t>(h / w.sample_step);
      if (at >= static_cast<size_t>(w.sample_count)) continue;
      VECTOR3F t = w.translation;
      QUATERNION q = w.rotation;
      if (bone.inherit) MixInheritedPose(rig_, work_, static_cast<size_t>(i), t, q);
      if (!IsFiniteVector(t)) t = bone.rest_translation;
      if (!IsFiniteQuaternion(q)) q = IdentityQuaternion();
      w.translation_times[at] = time;
      w.rotation_times[at] = time;
      w.translation_values[at] = t;
      w.rotation_values[at] = q;
    }
    const size_t frame = static_cast<size_t>(h / 2);
    for (int32_t i : matrix_keyed_) {
      BAKE_BONE_WORK& w = work_.bones[static_cast<size_t>(i)];
      MATRIX44 local = w.world;
      if (w.parent >= 0) {
        MATRIX44 inverse;
        if (InverseAffine(work_.bones[static_cast<size_t>(w.parent)].world, inverse)) {
          MultiplyAffine(w.world, inverse, local);
        }
      }
      if (!IsFiniteMatrix(local)) {
        local = QuaternionMatrix(IdentityQuaternion(),
                                 rig_.bones[static_cast<size_t>(i)].rest_translation);
      }
      StoreMatrixKey(w.matrix_keys, frame, local);
    }
  }

  // Step 4: the recorded keys become the bones' keys, one per whole frame.
  int ConvertMatrixKeys() {
    for (int32_t i : matrix_keyed_) {
      const BAKE_BONE& bone = rig_.bones[static_cast<size_t>(i)];
      BAKE_BONE_WORK& w = work_.bones[static_cast<size_t>(i)];
      const int result = w.anim ? ConvertAnimatedBone(w) : AddMatrixAnimation(bone, w);
      if (result != 0) return -1;
    }
    return 0;
  }

  // A bone with keys of its own: L + 1 translation keys and L + 1 rotation
  // matrix keys replace its samples.
  int ConvertAnimatedBone(BAKE_BONE_WORK& w) {
    if (w.matrix_keys.matrix_times.empty()) return 0;  // not recorded: the keys stay as sampled
    if (ConvertToMatrixKeys(model_, *w.anim, length_, w.matrix_keys, prefix_) != 0) return -1;
    // The sample views no longer name the key sets' arrays.
    w.translation_values = nullptr;
    w.rotation_values = nullptr;
    w.translation_times = w.rotation_times = nullptr;
    w.sample_count = 0;
    return 0;
  }

  // A bone without keys: one matrix key set of L + 1 keys.
  int AddMatrixAnimation(const BAKE_BONE& bone, BAKE_BONE_WORK& w) {
    if (w.matrix_keys.matrix_times.empty()) return 0;  // not recorded
    if (::AddMatrixAnimation(model_, set_, *bone.frame, length_, w.matrix_keys, prefix_) != 0) {
      return -1;
    }
    w.anim = set_.last_anim;
    return 0;
  }

  // ------------------------------------------------------------ stream

  // The bones the finished keys animate, each with the source of its
  // values: the bones bodies drive (their physics keys), the matrix-keys
  // bones (their recorded matrices), the other bones with an animation
  // (their samples, which the recording rewrites for whole-motion bones).
  int LayOutStream() {
    BAKE_STREAM& stream = *stream_;
    stream.length = length_;
    stream.frames.store(0, std::memory_order_relaxed);
    std::vector<uint8_t> driven(work_.bones.size(), 0);
    if (physics_) {
      for (size_t b = 0; b < rig_.bodies.size(); ++b) {
        const int32_t bone = PhysicsDrivenBone(rig_, b);
        if (bone >= 0 && static_cast<size_t>(bone) < driven.size()) {
          driven[static_cast<size_t>(bone)] = 1;
        }
      }
    }
    std::vector<uint8_t> matrix_keyed(work_.bones.size(), 0);
    for (int32_t i : matrix_keyed_) matrix_keyed[static_cast<size_t>(i)] = 1;
    try {
      stream.bones.clear();
      stream.bones.reserve(work_.bones.size());
      for (size_t i = 0; i < work_.bones.size(); ++i) {
        const BAKE_BONE_WORK& w = work_.bones[i];
        BAKE_STREAM_BONE bone;
        bone.bone = static_cast<int32_t>(i);
        bone.frame_index = rig_.bones[i].frame ? rig_.bones[i].frame->index : -1;
        if (driven[i]) {
          bone.source = kStreamFromPhysics;
        } else if (matrix_keyed[i]) {
          bone.source = kStreamFromMatrixKeys;
        } else if (w.anim) {
          bone.source = kStreamFromSamples;
          bone.step = w.sample_step;
        } else {
          continue;
        }
        bone.sample_base = SampleBase(w);
        if (bone.frame_index >= 0) AddStreamBone(stream, bone);
      }
    } catch (const std::bad_alloc&) {
      return Fail("アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    }
    if (!SizeBakeStream(stream)) {
      return Fail("アニメーションキーを格納するメモリ領域の確保に失敗しました\n");
    }
    return 0;
  }

  // The half frame the bone's sample 0 stands for: the first key's frame
  // for a bone posed only over its keys, else 0.
  static int64_t SampleBase(const BAKE_BONE_WORK& w) {
    if (w.whole_motion || !w.vmd_keyset) return 0;
    return 2 * static_cast<int64_t>(w.vmd_keyset->first_frame);
  }

  // The sampled pose of a bone at half frame h: the sample that stands for
  // it, or the first or the last before or after the samples.
  static void SampledPose(const BAKE_BONE_WORK& w, int64_t base, int64_t h, float* t, float* q) {
    int64_t at = (h - base) / (w.sample_step > 0 ? w.sample_step : 2);
    if (at < 0) at = 0;
    if (at >= w.sample_count) at = w.sample_count - 1;
    const VECTOR3F& v = w.translation_values[at];
    const QUATERNION& r = w.rotation_values[at];
    t[0] = v.x;
    t[1] = v.y;
    t[2] = v.z;
    q[0] = r.x;
    q[1] = r.y;
    q[2] = r.z;
    q[3] = r.w;
  }

  // A recorded local matrix as the finished keys hold it: the translation
  // row, and the rotation rows with each column brought to unit length as a
  // quaternion on the hemisphere of the key before it.
  static void MatrixPose(const float rows_in[3][3], const float* translation, const float* before,
                         float* t, float* q) {
    float rows[3][3];
    for (int c = 0; c < 3; ++c) {
      const float length = std::sqrt(rows_in[0][c] * rows_in[0][c] + rows_in[1][c] * rows_in[1][c] +
                                     rows_in[2][c] * rows_in[2][c]);
      for (int r = 0; r < 3; ++r)
        rows[r][c] = length > 0.0f ? rows_in[r][c] / length : rows_in[r][c];
    }
    QUATERNION r = QuaternionFromRotationRows(rows);
    if (before && r.x * before[0] + r.y * before[1] + r.z * before[2] + r.w * before[3] < 0.0f) {
      r = QUATERNION{-r.x, -r.y, -r.z, -r.w};
    }
    t[0] = translation[0];
    t[1] = translation[1];
    t[2] = translation[2];
    q[0] = r.x;
    q[1] = r.y;
    q[2] = r.z;
    q[3] = r.w;
  }

  // Key k of one streamed bone from its source.
  void WriteStreamKey(const BAKE_STREAM_BONE& sb, int32_t k) {
    BAKE_STREAM& stream = *stream_;
    const BAKE_BONE_WORK& w = work_.bones[static_cast<size_t>(sb.bone)];
    float* t = stream.values.data() + sb.translations + 3 * static_cast<size_t>(k);
    float* q = stream.values.data() + sb.rotations + 4 * static_cast<size_t>(k);
    const float* before = k > 0 ? q - 4 : nullptr;
    const int64_t h = static_cast<int64_t>(k) * sb.step;
    const size_t frame = static_cast<size_t>(h / 2);
    float rows[3][3];
    if (sb.source == kStreamFromPhysics && frame < w.physics_buffer.size()) {
      const MATRIX44& m = w.physics_buffer[frame];
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rows[r][c] = m.m[r][c];
      MatrixPose(rows, m.m[3], before, t, q);
    } else if (sb.source == kStreamFromMatrixKeys && frame < w.matrix_keys.matrix_times.size()) {
      const MATRIX_KEY_ARRAYS& a = w.matrix_keys;
      const bool split = !a.translations.empty();
      const float* m = a.matrices.data() + (split ? 9 : 12) * frame;
      std::memcpy(rows, m, sizeof rows);
      MatrixPose(rows, split ? a.translations.data() + 3 * frame : m + 9, before, t, q);
    } else if (w.translation_values && w.rotation_values && w.sample_count > 0) {
      SampledPose(w, sb.sample_base, h, t, q);
    } else {
      // A body that could not be made: the bone keeps its rest pose.
      const VECTOR3F& rest = rig_.bones[static_cast<size_t>(sb.bone)].rest_translation;
      t[0] = rest.x;
      t[1] = rest.y;
      t[2] = rest.z;
      q[0] = q[1] = q[2] = 0.0f;
      q[3] = 1.0f;
    }
  }

  // Whole frame h / 2 of the first pass is recorded: every streamed key up
  // to half frame h is written, then the frame is published.
  void PublishStreamFrame(int64_t h) {
    BAKE_STREAM& stream = *stream_;
    const int32_t frames = static_cast<int32_t>(h / 2 + 1);
    for (const BAKE_STREAM_BONE& sb : stream.bones) {
      const int32_t from = StreamKeysWritten(sb, frames - 1);
      const int32_t to = StreamKeysWritten(sb, frames);
      for (int32_t k = from; k < to; ++k) WriteStreamKey(sb, k);
    }
    stream.frames.store(frames, std::memory_order_release);
  }

  READ_MODEL& model_;
  const MODEL_RIG& rig_;
  BAKE_WORK& work_;
  READ_ANIMSET& set_;
  const uint32_t length_;
  const PHYSICS_BAKE_INFO* physics_;
  BAKE_PROGRESS* progress_;    // null: no reports
  BAKE_STREAM* stream_;        // null: nothing streamed
  PHYSICS_BAKE physics_bake_;  // world and bodies of this motion (with physics_ only)
  const char* prefix_;
  BAKE_TIMING* timing_;
  // Bone lists of the half frames, in bone order.
  std::vector<int32_t> animated_;      // bones with an animation: posed on whole frames
  std::vector<int32_t> partial_;       // of those, the ones not posed over the whole motion
  std::vector<int32_t> whole_;         // whole-motion bones: recorded on whole frames
  std::vector<int32_t> matrix_keyed_;  // matrix-keys bones whose keys the recording makes
  std::vector<int32_t> below_chains_;  // bones below IK links and effectors, not in a chain
};

BakeLoop::BakeLoop(READ_MODEL& model, const MODEL_RIG& rig, BAKE_WORK& work, READ_ANIMSET& anim_set,
                   uint32_t length, const PHYSICS_BAKE_INFO* physics, BAKE_PROGRESS* progress,
                   BAKE_STREAM* stream)
    : state_(
          std::make_unique<State>(model, rig, work, anim_set, length, physics, progress, stream)) {}

BakeLoop::~BakeLoop() = default;

int BakeLoop::Begin() { return state_->Begin(); }
int BakeLoop::RunPasses() { return state_->RunPasses(); }
int BakeLoop::Finish() { return state_->Finish(); }

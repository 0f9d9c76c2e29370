/*
 * Plays animation sets on model instances. AttachAnimation takes a free slot in the model's
 * attachment table, growing it four slots at a time. It builds an ANIM_STATE whose entries are
 * paired with instance frames by tree position or by name, and points each frame's per-slot link
 * at its entry. SetAnimationTime moves a state's time, finds each key set's current key and clears
 * the model's evaluated and matrix-valid flags. EvaluateAnimations, registered through
 * SetAnimationEvaluator, then interpolates every unevaluated state and writes frame pose matrices
 * and shape weights, blending where several slots drive one frame. Detaching or rebuilding a slot
 * re-derives the affected frames from the remaining links.
 */
#include "runtime/animation_playback.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "math/matrix34.h"
#include "math/quaternion.h"
#include "readmodel/read_model.h"
#include "runtime/anim_state.h"
#include "runtime/frame_matrices.h"
#include "runtime/change_bits.h"
#include "runtime/instance_records.h"
#include "runtime/model_table.h"

namespace {

constexpr int kAttachGrowth = 4;
// The smallest change in a shape weight that counts as a change, so that the frame's shape weights
// are summed again.
constexpr float kShapeWeightChange = 0.0000001f;
// An Euler key pair that turns further than this in one component is
// interpolated through matrices (only camera keys do).
constexpr float kEulerJumpLimit = 1.5707964f;

// ------------------------------------------------------------ the table

FRAME_ANIM_LINK& Link(MODEL& model, size_t frame, int slot) {
  // Links are stored frame-major with stride attach_capacity, so any change of capacity moves
  // every link.
  return model
      .frame_links[frame * static_cast<size_t>(model.attach_capacity) + static_cast<size_t>(slot)];
}

size_t FrameIndex(const MODEL& model, const FRAME* frame) {
  // Precondition: frame points into model.frames.
  return static_cast<size_t>(frame - model.frames.data());
}

ANIM_ATTACH* UsedSlot(MODEL& model, int slot) {
  if (slot < 0 || slot >= model.attach_capacity) return nullptr;
  ANIM_ATTACH& a = model.attachments[static_cast<size_t>(slot)];
  // A slot counts as used only when it also holds a state.
  return a.used && a.state ? &a : nullptr;
}

// Four more slots; the links move to their places under the new stride.
// False, with nothing changed, when memory ran out.
bool GrowAttachTable(MODEL& model) {
  const size_t old_capacity = static_cast<size_t>(model.attach_capacity);
  const size_t capacity = old_capacity + kAttachGrowth;
  const size_t frames = model.frames.size();
  std::vector<ANIM_ATTACH> slots;
  std::vector<FRAME_ANIM_LINK> links;
  try {
    // Both new vectors are allocated before the model is touched, so a failure here leaves the old
    // table as it was.
    slots.resize(capacity);
    links.resize(frames * capacity);
  } catch (const std::exception&) {
    return false;
  }
  // Existing slots keep their numbers. The four new ones at the end stay default, that is, unused.
  for (size_t a = 0; a < old_capacity; ++a) slots[a] = std::move(model.attachments[a]);
  for (size_t f = 0; f < frames; ++f) {
    // Example: growing from 4 to 8 slots moves link (frame 2, slot 1) from index 2*4+1=9 to
    // 2*8+1=17.
    for (size_t a = 0; a < old_capacity; ++a)
      links[f * capacity + a] = model.frame_links[f * old_capacity + a];
  }
  model.attachments = std::move(slots);
  model.frame_links = std::move(links);
  model.attach_capacity = static_cast<int32_t>(capacity);
  return true;
}

// ------------------------------------------------------------ key search

}  // namespace

int FindKeyIndex(const KEYSET_BASE& k, float time) {
  const int n = k.key_count;
  // With zero or one key, or no values, key 0 is current.
  if (n <= 1 || !k.values) return 0;
  if (k.time_type != kTimeTypeExplicit) {
    // Evenly spaced keys: the index is the elapsed time divided by the step, clamped to 0..n-1. A
    // non-positive or NaN step, or a time before the start, gives 0. Example: start 0, step 0.5
    // and time 1.2 give f=2.4, which is key 2.
    if (!(k.step > 0.0f)) return 0;
    const float f = (time - k.start_time) / k.step;
    if (!(f >= 0.0f)) return 0;
    if (f >= static_cast<float>(n - 1)) return n - 1;
    return static_cast<int>(f);
  }
  const float* times = k.times;
  // Explicit times without a times array also give key 0.
  if (!times) return 0;
  // One key per frame is the common case: the proportional guess is then
  // usually the key itself.
  const float end = times[n - 1];
  int i = 0;
  if (end > 0.0f) {
    // Example: 10 keys at times 0..9 and time 4.5 give a guess of 10*4.5/9=5. Since times[5]=5 is
    // above 4.5, the walk back below stops at key 4.
    const float guess = static_cast<float>(n) * time / end;
    i = guess >= static_cast<float>(n - 1) ? n - 1 : (guess > 0.0f ? static_cast<int>(guess) : 0);
  }
  // A guess that is too far steps back to the last key not above the time, or to 0 when the time
  // precedes the first key. Otherwise the search steps forward, four keys at a time and then one,
  // to the last key whose time is not above the time.
  if (time < times[i]) {
    while (i > 0 && times[i] > time) --i;
    return i;
  }
  while (i + 4 < n && times[i + 4] <= time) i += 4;
  while (i + 1 < n && times[i + 1] <= time) ++i;
  return i;
}

namespace {

void SetStateTime(MODEL& model, ANIM_STATE& state, float time) {
  // Clearing these flags makes the next evaluation recompute this state and the model's matrices.
  state.evaluated = 0;
  model.animations_evaluated = 0;
  model.matrices_valid = 0;
  const float total = state.anim_set->max_time;
  // The time is clamped to [0, max_time], and a NaN time becomes 0.
  if (time > total) {
    time = total;
  } else if (!(time >= 0.0f)) {
    time = 0.0f;
  }
  state.time = time;
  // The current key is searched only here, so evaluation only interpolates from the key it finds.
  for (KEYSET_STATE& ks : state.keysets) ks.key = FindKeyIndex(*ks.keyset, time);
}

// ------------------------------------------------------------ evaluation

const float* KeyValue(const KEYSET_BASE& k, int key) {
  // Each key takes KeyValueBytes/4 floats, so key k starts k times that many floats into values.
  return k.values + static_cast<size_t>(key) * static_cast<size_t>(KeyValueBytes(k.key_type) / 4);
}

// The interpolation factor between the current key e and the next one.
float KeyFactor(const KEYSET_BASE& k, int e, float time) {
  float t;
  if (k.time_type == kTimeTypeExplicit) {
    // Requires e+1 < key_count, which EvaluateEntry ensures by never calling this for the last
    // key. Example: key times 1.0 and 3.0 at time 2.5 give t=0.75.
    t = (time - k.times[e]) / (k.times[e + 1] - k.times[e]);
  } else {
    t = (time - (static_cast<float>(e) * k.step + k.start_time)) / k.step;
  }
  // The factor is clamped to [0, 1], and a NaN factor becomes 0.
  if (!(t > 0.0f)) return 0.0f;
  return t < 1.0f ? t : 1.0f;
}

float Lerp(float a, float b, float t) { return a + (b - a) * t; }

float& Component(VECTOR3F& v, int c) { return c == 0 ? v.x : (c == 1 ? v.y : v.z); }

bool IsZero(VECTOR3F v) { return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f; }

// What one entry's evaluation collects besides the pose.
struct EVALUATION {
  uint8_t quaternion_key_type = kKeyTypeQuaternion;
  bool matrix_path = false;
  VECTOR3F rotation_from{0, 0, 0}, rotation_to{0, 0, 0};
  float rotation_t = 0.0f;
  bool shapes_changed = false;
};

// An Euler rotation key pair: a turn of more than a quarter in one step goes
// through the matrix path, remembered with both ends.
void EulerKeys(ANIM_ENTRY& e, EVALUATION& ev, VECTOR3F from, VECTOR3F to, float t) {
  // When any component jumps beyond the limit, both ends and t are recorded so SetPoseFlags can
  // slerp between them. The linear Euler value is still stored in e.rotation.
  const VECTOR3F d = Sub(to, from);
  if (std::fabs(d.x) > kEulerJumpLimit || std::fabs(d.y) > kEulerJumpLimit ||
      std::fabs(d.z) > kEulerJumpLimit) {
    ev.matrix_path = true;
    ev.rotation_from = from;
    ev.rotation_to = to;
    ev.rotation_t = t;
  }
  e.rotation = VECTOR3F{Lerp(from.x, to.x, t), Lerp(from.y, to.y, t), Lerp(from.z, to.z, t)};
}

void ApplyVectorKeys(ANIM_ENTRY& e, EVALUATION& ev, const KEYSET_BASE& k, const float* a,
                     const float* b, float t) {
  const VECTOR3F from{a[0], a[1], a[2]}, to{b[0], b[1], b[2]};
  const VECTOR3F v{Lerp(from.x, to.x, t), Lerp(from.y, to.y, t), Lerp(from.z, to.z, t)};
  switch (k.data_type) {
    case kDataTypeTranslation: e.translation = v; break;
    case kDataTypeScale: e.scale = v; break;
    case kDataTypeRotation: EulerKeys(e, ev, from, to, t); break;
    default: break;
  }
}

void ApplyScalarKeys(ANIM_ENTRY& e, EVALUATION& ev, KEYSET_STATE& ks, float a, float b, float t) {
  const float value = Lerp(a, b, t);
  const int type = ks.keyset->data_type;
  // Single-component rotation, scale and translation key sets each write one axis. The data type
  // minus the group's first type gives 0, 1 or 2 for x, y or z.
  if (type >= kDataTypeRotationX && type < kDataTypeRotationX + 3) {
    const int c = type - kDataTypeRotationX;
    // For a single-axis rotation key, the jump test holds the other two axes at their current
    // values, so only this axis can choose the matrix path.
    VECTOR3F from = e.rotation, to = e.rotation;
    Component(from, c) = a;
    Component(to, c) = b;
    EulerKeys(e, ev, from, to, t);
    Component(e.rotation, c) = value;
  } else if (type >= kDataTypeScaleX && type < kDataTypeScaleX + 3) {
    Component(e.scale, type - kDataTypeScaleX) = value;
  } else if (type >= kDataTypeTranslationX && type < kDataTypeTranslationX + 3) {
    Component(e.translation, type - kDataTypeTranslationX) = value;
  } else if (type == kDataTypeShapeWeight && ks.shape_index >= 0 &&
             ks.shape_index < e.weight_count) {
    float& slot = e.weights[ks.shape_index];
    if (std::fabs(value - slot) >= kShapeWeightChange) ev.shapes_changed = true;
    slot = value;
  }
  ks.last_value = value;
}

// The rotation of Euler angles as a quaternion (for the matrix path).
QUATERNION EulerQuaternion(VECTOR3F angles, int order) {
  const MATRIX34 m = EulerOrderMatrix34(angles, order);
  float rows[3][3];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) rows[r][c] = m.m[c][r];
  return QuaternionFromRotationRows(rows);
}

// Scale first, then the rotation, then the translation.
MATRIX34 PoseMatrix(const MATRIX34& rotation, VECTOR3F scale, bool scaled, VECTOR3F translation) {
  MATRIX34 m = rotation;
  if (scaled) {
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m.m[r][c] *= s[c];
  }
  m.m[0][3] = translation.x;
  m.m[1][3] = translation.y;
  m.m[2][3] = translation.z;
  return m;
}

void ComposeEntry(ANIM_ENTRY& e) {
  // Composed at most once per evaluation. SetPoseFlags clears the flag unless it has already set a
  // ready matrix.
  if (e.composed) return;
  MATRIX34 rotation = IdentityMatrix34();
  // Euler and quaternion flags are never both set by SetPoseFlags, because a quaternion flag
  // clears the Euler flag.
  if (e.pose_flags & kPoseEuler) {
    rotation = EulerOrderMatrix34(e.rotation, e.rotation_order);
  } else if (e.pose_flags & (kPoseQuaternionKey0 | kPoseQuaternionKey7)) {
    rotation = QuaternionMatrix34(e.quaternion);
  }
  const VECTOR3F translation =
      (e.pose_flags & kPoseTranslation) ? e.translation : VECTOR3F{0, 0, 0};
  e.local = PoseMatrix(rotation, e.scale, (e.pose_flags & kPoseScale) != 0, translation);
  e.composed = 1;
}

void SetPoseFlags(ANIM_ENTRY& e, const EVALUATION& ev) {
  uint32_t flags = 0;
  // Only components that differ from identity get a flag, so ComposeEntry leaves the others out.
  if (!IsZero(e.translation)) flags |= kPoseTranslation;
  if (e.scale.x != 1.0f || e.scale.y != 1.0f || e.scale.z != 1.0f) flags |= kPoseScale;
  if (!IsZero(e.rotation)) flags |= kPoseEuler;
  const QUATERNION& q = e.quaternion;
  // A non-identity quaternion overrides the Euler angles. The key type that last wrote it picks
  // flag 8 or 32, and kKeyTypeQuaternion applies when no quaternion key set ran.
  if (q.x != 0.0f || q.y != 0.0f || q.z != 0.0f || q.w != 1.0f) {
    flags |= ev.quaternion_key_type == 0 ? kPoseQuaternionKey0 : kPoseQuaternionKey7;
    flags &= ~kPoseEuler;
  }
  e.pose_flags = flags;
  e.composed = 0;
  if (ev.matrix_path) {
    // The rotation between the two Euler keys, interpolated on the sphere.
    const QUATERNION q0 = EulerQuaternion(ev.rotation_from, e.rotation_order);
    const QUATERNION q1 = EulerQuaternion(ev.rotation_to, e.rotation_order);
    const MATRIX34 rotation = QuaternionMatrix34(SlerpQuaternion(q0, q1, ev.rotation_t));
    e.local = PoseMatrix(rotation, e.scale, (flags & kPoseScale) != 0, e.translation);
    // Marked ready and composed, so ComposeEntry keeps this slerped matrix instead of rebuilding
    // it from the linear Euler angles.
    e.pose_flags |= kPoseReadyMatrix;
    e.composed = 1;
  }
}

// Evaluates one entry at the state's time; true when it moved a shape
// weight. The caller then refreshes the frame, which marks its change run.
bool EvaluateEntry(const ANIM_STATE& state, ANIM_ENTRY& e) {
  const FRAME_BASE& rest = *e.frame->base;
  // Each evaluation starts from the frame's rest pose, so components that no key set touches keep
  // their rest values.
  e.translation = rest.translation;
  e.scale = rest.scale;
  e.rotation = rest.rotation;
  e.rotation_order = rest.rotation_order;
  e.quaternion = rest.quaternion;
  EVALUATION ev;
  const float time = state.time;
  for (int s = 0; s < e.anim->keyset_count; ++s) {
    KEYSET_STATE& ks = e.keysets[s];
    const KEYSET_BASE& k = *ks.keyset;
    if (k.key_count <= 0 || !k.values) continue;
    // The stored key is clamped into [0, key_count-1].
    int key = ks.key < k.key_count ? ks.key : k.key_count - 1;
    if (key < 0) key = 0;
    // At or past the last key, both ends are the last key and t is 0, so the value holds there.
    const bool last = key >= k.key_count - 1;
    const float t = last ? 0.0f : KeyFactor(k, key, time);
    const float* a = KeyValue(k, key);
    const float* b = last ? a : KeyValue(k, key + 1);
    switch (k.key_type) {
      // Key type 0 and kKeyTypeQuaternion both slerp four floats per key. The type is kept only to
      // choose the pose flag.
      case 0:
      case kKeyTypeQuaternion:
        e.quaternion = SlerpQuaternion(QUATERNION{a[0], a[1], a[2], a[3]},
                                       QUATERNION{b[0], b[1], b[2], b[3]}, t);
        ev.quaternion_key_type = k.key_type;
        break;
      case kKeyTypeVector: ApplyVectorKeys(e, ev, k, a, b, t); break;
      case kKeyTypeFloat: ApplyScalarKeys(e, ev, ks, a[0], b[0], t); break;
      default: break;  // matrices and flags are not played
    }
  }
  SetPoseFlags(e, ev);
  return ev.shapes_changed;
}

// ------------------------------------------------------------ frames

MATRIX34 RestLocal(const FRAME& frame) {
  return frame.base->local_kind == 0 ? IdentityMatrix34() : frame.base->local_matrix;
}

// Several attachments drive the frame: the rest matrix plus the rate-weighted
// differences, with the rotation axes brought back to unit length.
MATRIX34 BlendLinks(MODEL& model, size_t f, const MATRIX34& rest) {
  MATRIX34 m = rest;
  for (int a = 0; a < model.attach_capacity; ++a) {
    FRAME_ANIM_LINK& link = Link(model, f, a);
    // Links without an entry, or with rate 0, add nothing to the blend.
    if (!link.used || !link.entry || link.rate == 0.0f) continue;
    ComposeEntry(*link.entry);
    // Example: rest x translation 0 and two links of rate 0.5 whose entries have x 2 and 4 give
    // 0+0.5*2+0.5*4=3.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        m.m[r][c] += link.rate * (link.entry->local.m[r][c] - rest.m[r][c]);
  }
  // Each of the three axis columns is divided by its length, so the blended rotation part has
  // unit-length axes. A zero-length column is left as it is.
  for (int c = 0; c < 3; ++c) {
    const float length =
        std::sqrt(m.m[0][c] * m.m[0][c] + m.m[1][c] * m.m[1][c] + m.m[2][c] * m.m[2][c]);
    if (length > 0.0f)
      for (int r = 0; r < 3; ++r) m.m[r][c] /= length;
  }
  return m;
}

// The frame's animated local matrix from its links: none leaves the rest
// pose, one takes that entry's matrix whatever its rate, several blend.
void RefreshFramePose(MODEL& model, FRAME& frame) {
  const size_t f = FrameIndex(model, &frame);
  ANIM_ENTRY* single = nullptr;
  int count = 0;
  for (int a = 0; a < model.attach_capacity; ++a) {
    const FRAME_ANIM_LINK& link = Link(model, f, a);
    // Only links with an entry and a non-zero rate count, and with exactly one such link its rate
    // is not applied.
    if (link.used && link.entry && link.rate != 0.0f) {
      single = link.entry;
      ++count;
    }
  }
  if (count == 0) {
    frame.pose_used = 0;
  } else if (count == 1) {
    ComposeEntry(*single);
    frame.pose_local = single->local;
    frame.pose_used = 1;
  } else {
    frame.pose_local = BlendLinks(model, f, RestLocal(frame));
    frame.pose_used = 1;
  }
  // Reported after every refresh, including a fall back to the rest pose.
  MarkFrameMatrixChanged(model, frame);
}

// The frame's shape weights: per shape the rate-weighted sum over the
// attachments that drive the frame; the shapes are applied again.
void SumShapeWeights(MODEL& model, FRAME& frame) {
  const FRAME_BASE& fb = *frame.base;
  if (fb.shape_count <= 0 || !fb.shapes) return;
  const size_t f = FrameIndex(model, &frame);
  // The frame's shapes are a contiguous run in the model base's shape array, and
  // model.shape_weights is indexed the same way.
  const size_t first = static_cast<size_t>(fb.shapes - model.base->shapes.data());
  for (int s = 0; s < fb.shape_count; ++s) {
    float sum = 0.0f;
    for (int a = 0; a < model.attach_capacity; ++a) {
      const FRAME_ANIM_LINK& link = Link(model, f, a);
      // No normalisation is done: rates 0.5 and 0.5 over weights 1 and 0 give 0.5.
      if (link.used && link.entry && s < link.entry->weight_count)
        sum += link.rate * link.entry->weights[s];
    }
    if (first + static_cast<size_t>(s) < model.shape_weights.size())
      model.shape_weights[first + static_cast<size_t>(s)] = sum;
  }
  MarkShapeWeightsChanged(model, frame);
}

// ------------------------------------------------------------ attaching

// Pairs the instance's frames with the source model base's frames: by
// position in the two trees (walked together, child by child), or by name.
// pairs[source frame] = instance frame index or -1.
std::vector<int> PairFrames(const MODEL& model, const MODEL_BASE& source, bool by_name) {
  // Source frames without a partner keep -1.
  std::vector<int> pairs(source.frames.size(), -1);
  const MODEL_BASE& own = *model.base;
  if (by_name) {
    std::unordered_map<std::string_view, int> by;
    // Null names are keyed as empty strings. Because emplace keeps the first of any duplicate
    // names, such a name pairs with the first instance frame that carries it.
    for (const FRAME_BASE& fb : own.frames) by.emplace(fb.name ? fb.name : "", fb.index);
    for (const FRAME_BASE& sb : source.frames) {
      const auto it = by.find(sb.name ? sb.name : "");
      if (it != by.end()) pairs[static_cast<size_t>(sb.index)] = it->second;
    }
    return pairs;
  }
  // Position matching walks both trees in step. Sibling lists are paired only until the shorter
  // one ends, so extra frames on either side stay unpaired.
  std::vector<std::pair<const FRAME_BASE*, const FRAME_BASE*>> stack;
  for (const FRAME_BASE *a = own.first_top_frame, *b = source.first_top_frame; a && b;
       a = a->next_sibling, b = b->next_sibling) {
    stack.emplace_back(a, b);
  }
  while (!stack.empty()) {
    const auto [a, b] = stack.back();
    stack.pop_back();
    if (b->index >= 0 && static_cast<size_t>(b->index) < pairs.size())
      pairs[static_cast<size_t>(b->index)] = a->index;
    for (const FRAME_BASE *ca = a->first_child, *cb = b->first_child; ca && cb;
         ca = ca->next_sibling, cb = cb->next_sibling) {
      stack.emplace_back(ca, cb);
    }
  }
  return pairs;
}

// The weight slot of a shape-weight key set: the shape's index within the
// target frame, taken over as it is or found by the source shape's name.
int MapShape(const KEYSET_BASE& k, const FRAME_BASE* source_frame, const FRAME_BASE& target,
             bool by_name) {
  const int index = k.target_index;
  // Without name matching the source index is kept when the target frame has that many shapes.
  if (!by_name) return index >= 0 && index < target.shape_count ? index : -1;
  if (!source_frame || index < 0 || index >= source_frame->shape_count) return -1;
  const char* name = source_frame->shapes[index].name;
  for (int s = 0; s < target.shape_count; ++s) {
    // The first target shape with an equal name wins, and a null name never matches.
    if (name && target.shapes[s].name && std::strcmp(name, target.shapes[s].name) == 0) return s;
  }
  return -1;
}

// The state of a set with its entries linked to the instance frames that
// the set animates.
std::unique_ptr<ANIM_STATE> BuildState(MODEL& model, const MODEL_BASE& source,
                                       const ANIMSET_BASE& set, bool by_name, int* driven) {
  const std::vector<int> pairs = PairFrames(model, source, by_name);
  auto state = std::make_unique<ANIM_STATE>();
  state->anim_set = &set;
  // A negative anim_count is treated as 0.
  const size_t anim_count = static_cast<size_t>(set.anim_count > 0 ? set.anim_count : 0);
  std::vector<FRAME*> targets(anim_count, nullptr);
  size_t keysets = 0, weights = 0;
  // anim_lookup holds one row of source-frame slots per animation set. This set must therefore be
  // an element of source.anim_sets for the row offset to hold.
  const size_t set_row = static_cast<size_t>(&set - source.anim_sets.data()) * source.frames.size();
  for (size_t i = 0; i < anim_count; ++i) {
    const ANIM_BASE& anim = set.anims[i];
    keysets += static_cast<size_t>(anim.keyset_count > 0 ? anim.keyset_count : 0);
    const int sf = anim.target_frame_index;
    // Only the animation the model base's lookup names for its frame drives it.
    if (sf < 0 || static_cast<size_t>(sf) >= pairs.size() || pairs[static_cast<size_t>(sf)] < 0)
      continue;
    // An animation that the lookup does not name for its target frame stays unlinked, so one set
    // drives each frame with at most one entry.
    if (source.anim_lookup[set_row + static_cast<size_t>(sf)] != &anim) continue;
    FRAME* frame = &model.frames[static_cast<size_t>(pairs[static_cast<size_t>(sf)])];
    targets[i] = frame;
    weights += static_cast<size_t>(frame->base->shape_count > 0 ? frame->base->shape_count : 0);
  }
  // All three vectors are sized before any pointer is taken into them, because entries keep raw
  // pointers into keysets and weights that a later resize would invalidate.
  state->entries.resize(anim_count);
  state->keysets.resize(keysets);
  state->weights.assign(weights, 0.0f);
  size_t next_keyset = 0, next_weight = 0;
  *driven = 0;
  for (size_t i = 0; i < anim_count; ++i) {
    const ANIM_BASE& anim = set.anims[i];
    ANIM_ENTRY& e = state->entries[i];
    e.anim = &anim;
    e.keysets = state->keysets.data() + next_keyset;
    // Every animation gets its key set records, linked or not, so e.keysets always has
    // keyset_count entries.
    for (int s = 0; s < anim.keyset_count; ++s)
      state->keysets[next_keyset++].keyset = &anim.keysets[s];
    FRAME* frame = targets[i];
    if (!frame) continue;
    e.frame = frame;
    e.weight_count = frame->base->shape_count > 0 ? frame->base->shape_count : 0;
    e.weights = state->weights.data() + next_weight;
    next_weight += static_cast<size_t>(e.weight_count);
    for (int s = 0; s < anim.keyset_count; ++s) {
      if (anim.keysets[s].data_type == kDataTypeShapeWeight) {
        e.keysets[s].shape_index =
            MapShape(anim.keysets[s], anim.target_frame, *frame->base, by_name);
      }
    }
    // Counts the entries that drive an instance frame.
    ++*driven;
  }
  return state;
}

// The source model base of an attachment and, for another model's base, its
// handle (which the attachment holds a reference on).
const MODEL_BASE* SourceBase(MODEL& model, int source_model, int* base_handle) {
  *base_handle = -1;
  if (source_model < 0) return model.base;
  MODEL* source = LookupModel(source_model);
  if (!source || !source->base) return nullptr;
  // A handle is returned only for a base other than the instance's own, so attaching an own set
  // takes no reference.
  if (source->base != model.base) *base_handle = source->base_handle;
  return source->base;
}

// Points every frame's link of the slot at its entry (or at none).
void LinkFrames(MODEL& model, int slot, ANIM_STATE& state) {
  for (size_t f = 0; f < model.frames.size(); ++f)
    Link(model, f, slot) = FRAME_ANIM_LINK{1, 1.0f, nullptr};
  for (ANIM_ENTRY& e : state.entries) {
    if (e.frame) Link(model, FrameIndex(model, e.frame), slot).entry = &e;
  }
}

void FreeSlot(MODEL& model, int slot) {
  ANIM_ATTACH& a = model.attachments[static_cast<size_t>(slot)];
  std::vector<FRAME*> driven;
  if (a.state) {
    for (ANIM_ENTRY& e : a.state->entries) {
      if (e.frame) driven.push_back(e.frame);
    }
  }
  // The slot's links are cleared before the refresh, so the refresh no longer counts this slot.
  for (size_t f = 0; f < model.frames.size(); ++f) Link(model, f, slot) = FRAME_ANIM_LINK{};
  // The frames fall back to what the other attachments (or the rest pose) say.
  for (FRAME* frame : driven) {
    RefreshFramePose(model, *frame);
    if (frame->base->shape_count > 0) SumShapeWeights(model, *frame);
  }
  a.state.reset();
  // Releases the reference that AttachAnimation recorded in source_base.
  if (a.source_base >= 0) ReleaseModelBase(a.source_base);
  a = ANIM_ATTACH{};
  --model.attach_count;
}

}  // namespace

void EvaluateAnimations(MODEL& model) {
  for (int slot = 0; slot < model.attach_capacity; ++slot) {
    ANIM_ATTACH& a = model.attachments[static_cast<size_t>(slot)];
    // Only states whose time moved since their last evaluation are evaluated, because SetStateTime
    // clears evaluated.
    if (!a.used || !a.state || a.state->evaluated) continue;
    ANIM_STATE& state = *a.state;
    for (ANIM_ENTRY& e : state.entries) {
      if (!e.frame) continue;
      if (EvaluateEntry(state, e)) SumShapeWeights(model, *e.frame);
    }
    // Poses are refreshed in a second pass, after every entry of the state holds its new pose.
    for (ANIM_ENTRY& e : state.entries) {
      if (e.frame) RefreshFramePose(model, *e.frame);
    }
    state.evaluated = 1;
  }
  // Set even when no slot needed work.
  model.animations_evaluated = 1;
}

void InstallAnimationEvaluator() { SetAnimationEvaluator(EvaluateAnimations); }

void ReleaseAnimationAttachments(MODEL& model) {
  for (ANIM_ATTACH& a : model.attachments) {
    a.state.reset();
    // Only used slots return their base reference.
    if (a.used && a.source_base >= 0) ReleaseModelBase(a.source_base);
    a = ANIM_ATTACH{};
  }
  model.attachments.clear();
  model.frame_links.clear();
  model.attach_capacity = 0;
  model.attach_count = 0;
}

int AttachAnimation(int model_handle, int animset_index, int source_model, int match_by_name) {
  MODEL* model = LookupModel(model_handle);
  if (!model || !model->base) return -1;
  int source_base = -1;
  const MODEL_BASE* source = SourceBase(*model, source_model, &source_base);
  // An invalid model, source or set index gives -1.
  if (!source || animset_index < 0 ||
      static_cast<size_t>(animset_index) >= source->anim_sets.size())
    return -1;
  // Another base's set whose keys are still streamed: its keys go when the
  // finished ones take over, and only the base's own instances follow them.
  if (source != model->base && source->anim_sets[static_cast<size_t>(animset_index)].streaming) {
    return -1;
  }
  // Registered on every attach, before anything can be evaluated.
  InstallAnimationEvaluator();
  try {
    // A full table grows by four slots, and if that allocation fails the call gives -1.
    if (model->attach_count >= model->attach_capacity && !GrowAttachTable(*model)) return -1;
    int slot = 0;
    // The first unused slot is taken.
    while (slot < model->attach_capacity && model->attachments[static_cast<size_t>(slot)].used)
      ++slot;
    if (slot >= model->attach_capacity) return -1;
    int driven = 0;
    std::unique_ptr<ANIM_STATE> state =
        BuildState(*model, *source, source->anim_sets[static_cast<size_t>(animset_index)],
                   match_by_name != 0, &driven);
    ANIM_ATTACH& a = model->attachments[static_cast<size_t>(slot)];
    a.used = 1;
    a.source_model = source_model;
    a.set_index = animset_index;
    a.match_by_name = match_by_name != 0 ? 1 : 0;
    a.driven_frames = driven;
    a.state = std::move(state);
    // The reference is recorded only when AddRefModelBase succeeds, so FreeSlot releases only what
    // was taken.
    if (source_base >= 0 && AddRefModelBase(source_base) >= 0) a.source_base = source_base;
    LinkFrames(*model, slot, *a.state);
    ++model->attach_count;
    // Starting at time 0 also finds each key set's first key and marks the model for evaluation.
    SetStateTime(*model, *a.state, 0.0f);
    return slot;
  } catch (const std::bad_alloc&) {
    return -1;
  }
}

// Rebuilds the state of every slot that plays this set, keeping the slot's time and per-frame link
// rates.
void RefreshAnimationSet(MODEL& model, const ANIMSET_BASE& set) {
  for (int slot = 0; slot < model.attach_capacity; ++slot) {
    ANIM_ATTACH& a = model.attachments[static_cast<size_t>(slot)];
    if (!a.used || !a.state || a.state->anim_set != &set) continue;
    int base_handle = -1;
    const MODEL_BASE* source = SourceBase(model, a.source_model, &base_handle);
    if (!source) continue;
    const float time = a.state->time;
    std::vector<float> rates;
    std::vector<FRAME*> driven;
    std::unique_ptr<ANIM_STATE> state;
    int count = 0;
    try {
      // The rates are saved because LinkFrames resets every link of the slot to rate 1.
      rates.resize(model.frames.size());
      for (ANIM_ENTRY& e : a.state->entries) {
        if (e.frame) driven.push_back(e.frame);
      }
      state = BuildState(model, *source, set, a.match_by_name != 0, &count);
    } catch (const std::bad_alloc&) {
      // The old state points at animations that are about to go.
      FreeSlot(model, slot);
      continue;
    }
    // The rates are read only after BuildState succeeded, while the links still hold their old
    // values.
    for (size_t f = 0; f < model.frames.size(); ++f) rates[f] = Link(model, f, slot).rate;
    a.state = std::move(state);
    a.driven_frames = count;
    LinkFrames(model, slot, *a.state);
    for (size_t f = 0; f < model.frames.size(); ++f) Link(model, f, slot).rate = rates[f];
    // Frames the set no longer drives fall back to the rest of the links.
    for (FRAME* frame : driven) RefreshFramePose(model, *frame);
    SetStateTime(model, *a.state, time);
  }
}

int DetachAnimation(int model_handle, int slot) {
  MODEL* model = LookupModel(model_handle);
  if (!model || slot < 0 || slot >= model->attach_capacity) return -1;
  // Detaching an unused slot still succeeds and marks the model for re-evaluation.
  if (model->attachments[static_cast<size_t>(slot)].used) FreeSlot(*model, slot);
  model->animations_evaluated = 0;
  model->matrices_valid = 0;
  return 0;
}

int SetAnimationTime(int model_handle, int slot, float time) {
  MODEL* model = LookupModel(model_handle);
  if (!model) return -1;
  ANIM_ATTACH* a = UsedSlot(*model, slot);
  if (!a) return -1;
  // The time is clamped, not rejected, so any value returns 0 for a used slot.
  SetStateTime(*model, *a->state, time);
  return 0;
}

float GetAnimationLength(int model_handle, int slot) {
  MODEL* model = LookupModel(model_handle);
  if (!model) return -1.0f;
  const ANIM_ATTACH* a = UsedSlot(*model, slot);
  // The length is the set's max_time, and -1 stands for an invalid model or slot.
  return a ? a->state->anim_set->max_time : -1.0f;
}

int GetAnimationSetIndex(int model_handle, int slot) {
  MODEL* model = LookupModel(model_handle);
  if (!model) return -1;
  const ANIM_ATTACH* a = UsedSlot(*model, slot);
  return a ? a->set_index : -1;
}

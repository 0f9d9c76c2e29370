/*
 * Bakes bone morphs into a motion's bone keys. ApplyBoneMorphKeys builds a BoneMorphKeys over the
 * motion and rig. Prepare orders the group and flip morphs, finds which morphs reach bones, and
 * picks the keyed morph sets and the bones they move. Rewrite then builds a new key array: per
 * whole frame it spreads the morph weights, adds their offsets to each moved bone's keyed pose,
 * and finally relinks every bone key set into that array. Both cursor types only move forward, so
 * frames must be asked in ascending order.
 */
#include "motion/bone_morph_keys.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "math/quaternion.h"
#include "readmodel/read_model.h"
#include "motion/vmd_curves.h"
#include "platform/log.h"

namespace {

bool IsGroupLike(const RIG_MORPH& m) {
  return m.kind == kShapeKindGroup || m.kind == kShapeKindFlip;
}

// Group and flip morphs, each before the groups it contains (Kahn's order;
// morphs on a loop are left out).
std::vector<int32_t> GroupOrder(const std::vector<RIG_MORPH>& morphs) {
  // Only edges from a group-like morph to a group-like member count; a member listed twice is
  // counted and later released twice, so the counts still reach zero.
  const size_t n = morphs.size();
  std::vector<int32_t> incoming(n, 0);
  auto member_group = [&](const RIG_MORPH_MEMBER& m) {
    return m.morph >= 0 && static_cast<size_t>(m.morph) < n &&
           IsGroupLike(morphs[static_cast<size_t>(m.morph)]);
  };
  for (const RIG_MORPH& g : morphs) {
    if (!IsGroupLike(g)) continue;
    for (const RIG_MORPH_MEMBER& m : g.members)
      if (member_group(m)) ++incoming[static_cast<size_t>(m.morph)];
  }
  std::vector<int32_t> order;
  for (size_t i = 0; i < n; ++i)
    if (IsGroupLike(morphs[i]) && incoming[i] == 0) order.push_back(static_cast<int32_t>(i));
  // order grows while it is walked. A group on a loop, or one reachable only through a loop, never
  // drops to zero and is never appended.
  for (size_t next = 0; next < order.size(); ++next) {
    for (const RIG_MORPH_MEMBER& m : morphs[static_cast<size_t>(order[next])].members) {
      if (member_group(m) && --incoming[static_cast<size_t>(m.morph)] == 0)
        order.push_back(m.morph);
    }
  }
  return order;
}

// Morphs whose weight reaches some bone: bone morphs, and groups with such a
// member (members come after their groups in order, so walk it backwards).
std::vector<char> ReachesBones(const std::vector<RIG_MORPH>& morphs,
                               const std::vector<int32_t>& order) {
  std::vector<char> reach(morphs.size(), 0);
  for (size_t i = 0; i < morphs.size(); ++i) reach[i] = morphs[i].bones.empty() ? 0 : 1;
  // Members follow their groups in order, so walking it backwards settles every member before its
  // group. A group left out of order reaches bones only through its own bone entries.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    for (const RIG_MORPH_MEMBER& m : morphs[static_cast<size_t>(*it)].members) {
      if (m.morph >= 0 && static_cast<size_t>(m.morph) < morphs.size() &&
          reach[static_cast<size_t>(m.morph)])
        reach[static_cast<size_t>(*it)] = 1;
    }
  }
  return reach;
}

// The weight of a morph key list at a whole frame, as playback has it:
// linear between keys, the first key's before it and the last key's after.
struct MORPH_CURSOR {
  int32_t morph = -1;
  const VMD_MORPH_KEY* key = nullptr;
  // The cursor only advances, so calls must come with non-decreasing frames. Example: keys at
  // frame 0 weight 0 and frame 10 weight 1 give 0.4 at frame 4.
  float At(uint32_t frame) {
    while (key->next && key->next->frame <= frame) key = key->next;
    if (frame < key->frame || !key->next) return key->weight;
    const float t =
        static_cast<float>(frame - key->frame) / static_cast<float>(key->next->frame - key->frame);
    return key->weight + (key->next->weight - key->weight) * t;
  }
};

// The keyed pose of one bone at whole frames, in ascending order.
struct BONE_CURSOR {
  const VMD_BONE_KEY* key = nullptr;
  void At(uint32_t frame, VECTOR3F& translation, QUATERNION& rotation) {
    translation = VECTOR3F{0, 0, 0};
    rotation = IdentityQuaternion();
    // A bone with no keys of its own gets the rest pose: zero translation and identity rotation.
    if (!key) return;
    while (key->next && key->next->frame <= frame) key = key->next;
    // At or before the first key, and after the last, the key's pose is held. The rotation still
    // goes through BlendVmdRotation, like the in-between frames.
    if (frame <= key->frame || !key->next) {
      translation = key->translation;
      rotation = BlendVmdRotation(key->rotation, key->rotation, 0.0f);
      return;
    }
    // Whole frame f is half frame 2f. The rest translation is zero, so the result is the keyed
    // offset alone, like the held case above.
    SampleBoneSegment(*key, *key->next, 2 * static_cast<int64_t>(frame), VECTOR3F{0, 0, 0},
                      translation, rotation);
  }
};

// Passes group and flip weights on to their members (as the drawing does).
void Spread(const std::vector<RIG_MORPH>& morphs, const std::vector<int32_t>& order,
            std::vector<float>& w) {
  // Because order puts each group before its group members, a nested group has its whole weight
  // before it is spread in turn.
  for (int32_t g : order) {
    const float weight = w[static_cast<size_t>(g)];
    if (weight == 0.0f) continue;
    const RIG_MORPH& m = morphs[static_cast<size_t>(g)];
    if (m.kind == kShapeKindGroup) {
      for (const RIG_MORPH_MEMBER& e : m.members)
        w[static_cast<size_t>(e.morph)] += weight * e.factor;
      continue;
    }
    const float n = static_cast<float>(m.members.size());
    // A flip picks one member by weight and adds its full factor. Example with 3 members: weight
    // 0.5 gives floor(2) - 1 = 1, the second member; weight 1.0 gives 3, clamped to 2; weight 0.2
    // gives -1 and picks nothing, as does a weight that is not a number.
    float pick = std::floor((n + 1.0f) * weight) - 1.0f;
    if (pick >= n) pick = n - 1.0f;
    if (!(pick >= 0.0f && pick < n)) continue;
    const RIG_MORPH_MEMBER& e = m.members[static_cast<size_t>(pick)];
    w[static_cast<size_t>(e.morph)] += e.factor;
  }
}

class BoneMorphKeys {
 public:
  BoneMorphKeys(VMD_DATA& vmd, const MODEL_RIG& rig) : vmd_(vmd), rig_(rig) {}

  // False when the motion keys no morph that reaches a bone.
  bool Prepare() {
    order_ = GroupOrder(rig_.morphs);
    const std::vector<char> reach = ReachesBones(rig_.morphs, order_);
    std::unordered_map<std::string_view, int32_t> by_name;
    for (size_t i = 0; i < rig_.morphs.size(); ++i)
      by_name.try_emplace(rig_.morphs[i].name, static_cast<int32_t>(i));
    for (const VMD_KEYSET& set : vmd_.morph_sets) {
      const auto it = by_name.find(std::string_view(set.name));
      // A keyed set is skipped when its morph is unknown, moves no bone, or has no keys. Two sets
      // naming one morph both get a cursor, and their weights add up.
      if (it == by_name.end() || !reach[static_cast<size_t>(it->second)] || !set.first_morph_key)
        continue;
      cursors_.push_back(MORPH_CURSOR{it->second, set.first_morph_key});
    }
    if (cursors_.empty()) return false;
    // moved keeps each bone once, in the order the reaching morphs first name it.
    std::vector<char> moved(rig_.bones.size(), 0);
    for (size_t i = 0; i < rig_.morphs.size(); ++i) {
      if (!reach[i]) continue;
      for (const RIG_MORPH_BONE& b : rig_.morphs[i].bones) {
        if (b.bone >= 0 && static_cast<size_t>(b.bone) < moved.size() &&
            !moved[static_cast<size_t>(b.bone)] &&
            std::strlen(rig_.bones[static_cast<size_t>(b.bone)].frame->name) < 16) {
          moved[static_cast<size_t>(b.bone)] = 1;
          bones_.push_back(b.bone);
        }
      }
    }
    return !bones_.empty();
  }

  // The new key storage: the keys of the sets left alone, then one key per
  // whole frame for every moved bone; every set relinked. False (nothing
  // changed) when the keys would pass what a bake can hold.
  bool Rewrite() {
    // One key per whole frame from 0 to last_frame inclusive.
    const size_t frames = static_cast<size_t>(vmd_.last_frame) + 1;
    constexpr size_t kMaxKeys = 0x7FFFFFFF / sizeof(VMD_BONE_KEY);
    // Checked by division first so the product cannot overflow. The bound counts all current keys
    // and keeps the array's byte size under 0x7FFFFFFF.
    if (frames > kMaxKeys / bones_.size() ||
        frames * bones_.size() > kMaxKeys - vmd_.bone_keys.size())
      return false;
    std::vector<int32_t> set_of(bones_.size(), -1);
    for (size_t b = 0; b < bones_.size(); ++b) {
      const char* name = rig_.bones[static_cast<size_t>(bones_[b])].frame->name;
      // No break, so with duplicate names the last matching set is used.
      for (size_t s = 0; s < vmd_.bone_sets.size(); ++s)
        if (std::strcmp(vmd_.bone_sets[s].name, name) == 0) set_of[b] = static_cast<int32_t>(s);
      // A moved bone with no key set gets a new one. Its null first key makes the pose cursor
      // return the rest pose.
      if (set_of[b] < 0) {
        VMD_KEYSET set;
        std::memcpy(set.name, name, std::strlen(name));
        vmd_.bone_sets.push_back(set);
        set_of[b] = static_cast<int32_t>(vmd_.bone_sets.size() - 1);
      }
    }
    std::vector<char> rewritten(vmd_.bone_sets.size(), 0);
    for (int32_t s : set_of) rewritten[static_cast<size_t>(s)] = 1;
    size_t kept = 0;
    for (size_t s = 0; s < vmd_.bone_sets.size(); ++s)
      if (!rewritten[s]) kept += vmd_.bone_sets[s].key_count;
    std::vector<VMD_BONE_KEY> keys;
    keys.reserve(kept + frames * bones_.size());
    std::vector<std::pair<size_t, size_t>> ranges(vmd_.bone_sets.size());
    for (size_t s = 0; s < vmd_.bone_sets.size(); ++s) {
      if (rewritten[s]) continue;
      // The kept sets' keys are copied in list order into the front of the new array, and ranges
      // records where each set now lies.
      ranges[s].first = keys.size();
      for (const VMD_BONE_KEY* k = vmd_.bone_sets[s].first_bone_key; k; k = k->next)
        keys.push_back(*k);
      ranges[s].second = keys.size();
    }
    std::vector<BONE_CURSOR> poses(bones_.size());
    for (size_t b = 0; b < bones_.size(); ++b) {
      const size_t s = static_cast<size_t>(set_of[b]);
      // These pointers still point into the old vmd_.bone_keys. That array is replaced only after
      // the frame loop, so it must stay in place until then.
      poses[b].key = vmd_.bone_sets[s].first_bone_key;
      // keys.size() equals kept here, so bone b owns the block from kept + b * frames, one key per
      // frame.
      ranges[s] = {keys.size() + b * frames, keys.size() + (b + 1) * frames};
    }
    keys.resize(kept + frames * bones_.size());
    std::vector<float> w(rig_.morphs.size(), 0.0f);
    std::vector<VECTOR3F> move(rig_.bones.size());
    std::vector<QUATERNION> turn(rig_.bones.size());
    for (uint32_t f = 0; f < frames; ++f) {
      std::fill(w.begin(), w.end(), 0.0f);
      // Cursor weights are summed before Spread, so group members receive their groups' weights on
      // top of their own keys.
      for (MORPH_CURSOR& c : cursors_) w[static_cast<size_t>(c.morph)] += c.At(f);
      Spread(rig_.morphs, order_, w);
      for (int32_t b : bones_) {
        move[static_cast<size_t>(b)] = VECTOR3F{0, 0, 0};
        turn[static_cast<size_t>(b)] = IdentityQuaternion();
      }
      for (size_t m = 0; m < rig_.morphs.size(); ++m) {
        if (w[m] == 0.0f) continue;
        for (const RIG_MORPH_BONE& e : rig_.morphs[m].bones) {
          if (e.bone < 0 || static_cast<size_t>(e.bone) >= move.size()) continue;
          VECTOR3F& t = move[static_cast<size_t>(e.bone)];
          // Example: weight 0.5 on a morph offset of (0, 2, 0) adds (0, 1, 0). Several morphs on
          // one bone add their offsets, and their turns multiply in morph order.
          t = Add(t, Scale(e.translation, w[m]));
          QUATERNION& q = turn[static_cast<size_t>(e.bone)];
          q = MultiplyQuaternion(q, BlendVmdRotation(IdentityQuaternion(), e.rotation, w[m]));
        }
      }
      for (size_t b = 0; b < bones_.size(); ++b) {
        VMD_BONE_KEY& k = keys[ranges[static_cast<size_t>(set_of[b])].first + f];
        k = VMD_BONE_KEY{};
        k.frame = f;
        // Every channel is linear, so the baked keys play back without easing between whole
        // frames.
        for (int c = 0; c < 4; ++c) k.linear[c] = 1;
        QUATERNION keyed;
        poses[b].At(f, k.translation, keyed);
        const size_t bone = static_cast<size_t>(bones_[b]);
        k.translation = Add(k.translation, move[bone]);
        // The morph's turn first, then the keyed one.
        k.rotation = MultiplyQuaternion(keyed, turn[bone]);
      }
    }
    // The pointers Link takes are into the moved array, which keeps the buffer the keys were
    // written to.
    vmd_.bone_keys = std::move(keys);
    for (size_t s = 0; s < vmd_.bone_sets.size(); ++s) Link(vmd_.bone_sets[s], ranges[s]);
    return true;
  }

 private:
  void Link(VMD_KEYSET& set, std::pair<size_t, size_t> range) {
    set.key_count = static_cast<uint32_t>(range.second - range.first);
    // A set left with no keys gets a null first key. Its first and last frame stay as they were.
    set.first_bone_key = set.key_count ? &vmd_.bone_keys[range.first] : nullptr;
    for (size_t i = range.first; i < range.second; ++i) {
      VMD_BONE_KEY& k = vmd_.bone_keys[i];
      // prev and next never cross the set's range, so each set stays its own list within the
      // shared array.
      k.prev = i > range.first ? &vmd_.bone_keys[i - 1] : nullptr;
      k.next = i + 1 < range.second ? &vmd_.bone_keys[i + 1] : nullptr;
    }
    if (set.key_count) {
      set.first_frame = vmd_.bone_keys[range.first].frame;
      set.last_frame = vmd_.bone_keys[range.second - 1].frame;
    }
  }

  VMD_DATA& vmd_;
  const MODEL_RIG& rig_;
  std::vector<int32_t> order_;
  std::vector<MORPH_CURSOR> cursors_;
  std::vector<int32_t> bones_;
};

}  // namespace

int ApplyBoneMorphKeys(VMD_DATA& vmd, const MODEL_RIG& rig, const char* prefix) {
  // Nothing to bake: the motion stays as it is and the call succeeds.
  if (rig.morphs.empty() || vmd.morph_sets.empty() || rig.bones.empty()) return 0;
  constexpr const char* kMessage = "アニメーションキーを格納するメモリ領域の確保に失敗しました";
  try {
    BoneMorphKeys keys(vmd, rig);
    // Prepare returning false is not an error: no keyed morph moves a bone, and the motion is left
    // alone.
    if (keys.Prepare() && !keys.Rewrite()) {
      plat::LogAdd("%s%s\n", prefix, kMessage);
      return -1;
    }
  } catch (const std::exception&) {  // bad_alloc or length_error
    plat::LogAdd("%s%s\n", prefix, kMessage);
    return -1;
  }
  return 0;
}

// Key-set preparation: matrix keys become translation, quaternion and scale
// keys; vector keys are split and merged back; reductions keep every value
// within 0.00001; the read model's key-data total stays exact.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "math/quaternion.h"
#include "convert/key_sets.h"
#include "tests/support/read_model_builder.h"

namespace {

int64_t KeySetBytes(const READ_KEYSET& k) {
  return static_cast<int64_t>(k.key_count) *
         (KeyValueBytes(k.key_type) + (k.time_type == kTimeTypeExplicit ? 4 : 0));
}

// Sum over the read model's key-set list, which the running total must equal.
int64_t ListedKeyBytes(const READ_MODEL& rm) {
  int64_t total = 0;
  for (const READ_KEYSET* k = rm.keysets.first; k; k = k->next) total += KeySetBytes(*k);
  return total;
}

std::vector<float> Times(int n) {
  std::vector<float> t(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<size_t>(i)] = static_cast<float>(i);
  return t;
}

// A value that is nowhere on a straight line with its neighbours.
float Bumpy(int i) {
  return 0.01f * static_cast<float>(i * i) + 0.3f * std::sin(static_cast<float>(i));
}

class KeySetsTest : public ::testing::Test {
 protected:
  KeySetsTest() {
    b_.Frame("bone");
    set_ = AddReadAnimSet(b_.rm, "Anim000");
    anim_ = AddReadAnim(b_.rm, set_);
  }

  // A key set with explicit times 0 .. n-1 (or the given ones) whose bytes
  // are added to the running total, as the motion code does.
  READ_KEYSET* Add(uint8_t key_type, uint8_t data_type, std::vector<float> values,
                   std::vector<float> times = {}) {
    READ_KEYSET* k = AddReadKeySet(b_.rm, anim_);
    k->key_type = key_type;
    k->data_type = data_type;
    const size_t floats = static_cast<size_t>(KeyValueBytes(key_type)) / 4;
    k->key_count = static_cast<int32_t>(values.size() / floats);
    if (times.empty()) times = Times(k->key_count);
    k->times.assign(times.begin(), times.end());
    k->total_time = k->times.back();
    k->values.assign(values.begin(), values.end());
    b_.rm.key_data_bytes += static_cast<int32_t>(KeySetBytes(*k));
    return k;
  }

  std::vector<READ_KEYSET*> AnimKeySets() const {
    std::vector<READ_KEYSET*> out;
    for (READ_KEYSET* k = anim_->first_keyset; k; k = k->next_in_anim) out.push_back(k);
    return out;
  }

  void ExpectTotalsExact() const {
    EXPECT_EQ(b_.rm.key_data_bytes, ListedKeyBytes(b_.rm));
    EXPECT_EQ(b_.rm.keysets.count, anim_->keyset_count);
  }

  ReadModelBuilder b_;
  READ_ANIMSET* set_ = nullptr;
  READ_ANIM* anim_ = nullptr;
};

// Three rotation rows and a translation row per key.
void PushMatrixKey(std::vector<float>& v, const float rows[3][3], VECTOR3F t) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) v.push_back(rows[r][c]);
  v.insert(v.end(), {t.x, t.y, t.z});
}

void RotationXRows(float angle, float sx, float rows[3][3]) {
  const float c = std::cos(angle), s = std::sin(angle);
  const float m[3][3] = {{sx, 0, 0}, {0, c, s}, {0, -s, c}};
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) rows[r][k] = m[r][k];
}

TEST_F(KeySetsTest, ConstantTranslationCollapsesToOneEqualStepKey) {
  READ_KEYSET* k = Add(kKeyTypeVector, kDataTypeTranslation, {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3});
  k->total_time = 30.0f;
  PrepareKeySets(b_.rm);
  ASSERT_EQ(AnimKeySets().size(), 1u);
  EXPECT_EQ(k->key_count, 1);
  EXPECT_EQ(k->key_type, kKeyTypeVector);
  EXPECT_EQ(k->time_type, kTimeTypeEqualSteps);
  EXPECT_EQ(k->start_time, 0.0f);
  EXPECT_EQ(k->step, 30.0f);
  EXPECT_EQ(k->values[2], 3.0f);
  EXPECT_EQ(b_.rm.key_data_bytes, 12);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, BoneThatOnlyTurnsKeepsItsRotationKeys) {
  std::vector<float> translation, rotation;
  for (int i = 0; i < 20; ++i) {
    translation.insert(translation.end(), {0.5f, 1.0f, 0.0f});
    const float a = Bumpy(i);
    rotation.insert(rotation.end(), {std::sin(a / 2), 0, 0, std::cos(a / 2)});
  }
  READ_KEYSET* moves = Add(kKeyTypeVector, kDataTypeTranslation, translation);
  READ_KEYSET* turns = Add(kKeyTypeQuaternion, kDataTypeRotation, rotation);
  // Pass 3 alone (collapse-only) already collapses the translation.
  ReduceKeySet(b_.rm, *moves, true);
  EXPECT_EQ(moves->key_count, 1);
  ReduceKeySet(b_.rm, *turns, true);
  EXPECT_EQ(turns->key_count, 20);
  PrepareKeySets(b_.rm);
  EXPECT_EQ(moves->key_count, 1);
  EXPECT_EQ(turns->key_count, 20);
  EXPECT_EQ(turns->key_type, kKeyTypeQuaternion);
  // Evenly spaced explicit times become equal steps.
  EXPECT_EQ(turns->time_type, kTimeTypeEqualSteps);
  EXPECT_EQ(turns->start_time, 0.0f);
  EXPECT_EQ(turns->step, 1.0f);
  EXPECT_TRUE(turns->times.empty());
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, VectorWithAStillComponentIsSplitAndStaysSplit) {
  std::vector<float> v;
  for (int i = 0; i < 12; ++i) v.insert(v.end(), {Bumpy(i), Bumpy(i + 3) * 2.0f, 0.0f});
  READ_KEYSET* k = Add(kKeyTypeVector, kDataTypeTranslation, v);
  PrepareKeySets(b_.rm);
  const std::vector<READ_KEYSET*> sets = AnimKeySets();
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0], k);
  const uint8_t types[3] = {11, 12, 13};
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(sets[c]->key_type, kKeyTypeFloat);
    EXPECT_EQ(sets[c]->data_type, types[c]);
  }
  EXPECT_EQ(sets[0]->key_count, 12);
  EXPECT_EQ(sets[1]->key_count, 12);
  EXPECT_EQ(sets[2]->key_count, 1);  // z collapses; the counts differ, no merge
  EXPECT_EQ(sets[1]->values[5], Bumpy(8) * 2.0f);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, TwoKeyVectorWhoseComponentsAllChangeStaysWhole) {
  READ_KEYSET* k = Add(kKeyTypeVector, kDataTypeScale, {1, 1, 1, 2, 3, 4}, {0, 7});
  const int32_t before = b_.rm.key_data_bytes;
  PrepareKeySets(b_.rm);
  ASSERT_EQ(AnimKeySets().size(), 1u);
  EXPECT_EQ(k->key_type, kKeyTypeVector);
  EXPECT_EQ(k->data_type, kDataTypeScale);
  EXPECT_EQ(k->key_count, 2);
  EXPECT_EQ(k->time_type, kTimeTypeExplicit);
  EXPECT_EQ(b_.rm.key_data_bytes, before);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, SplitTripleThatKeepsTheSameKeysMergesBack) {
  // x and y are straight lines, z drifts below the change threshold but ends
  // on other bits than it starts: all three keep their first and last key.
  std::vector<float> v;
  for (int i = 0; i < 5; ++i)
    v.insert(v.end(),
             {static_cast<float>(i), 2.0f * static_cast<float>(i), 1e-7f * static_cast<float>(i)});
  READ_KEYSET* k = Add(kKeyTypeVector, kDataTypeTranslation, v);
  PrepareKeySets(b_.rm);
  ASSERT_EQ(AnimKeySets().size(), 1u);
  EXPECT_EQ(k->key_type, kKeyTypeVector);
  EXPECT_EQ(k->data_type, kDataTypeTranslation);
  ASSERT_EQ(k->key_count, 2);
  EXPECT_EQ(k->time_type, kTimeTypeExplicit);
  EXPECT_EQ(k->times[1], 4.0f);
  EXPECT_EQ(k->values[3], 4.0f);
  EXPECT_EQ(k->values[4], 8.0f);
  EXPECT_EQ(k->values[5], 4e-7f);
  ExpectTotalsExact();
}

struct MergeCase {
  const char* name;
  uint8_t first_type;
  uint8_t merged_type;
  float z_start;  // start time of the z set; the others start at 0
  bool merges;
};

class MergeTest : public KeySetsTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTest, EqualStepTriples) {
  const MergeCase& c = GetParam();
  // With final keys there is no splitting: the scalar sets are given.
  b_.rm.final_keys = 1;
  READ_KEYSET* sets[3];
  for (int i = 0; i < 3; ++i) {
    std::vector<float> values;
    for (int j = 0; j < 6; ++j) values.push_back(Bumpy(j + i));
    sets[i] = Add(kKeyTypeFloat, static_cast<uint8_t>(c.first_type + i), values);
    sets[i]->time_type = kTimeTypeEqualSteps;
    sets[i]->times.clear();
    sets[i]->step = 2.0f;
    sets[i]->start_time = i == 2 ? c.z_start : 0.0f;
  }
  b_.rm.key_data_bytes = 3 * 6 * 4;
  PrepareKeySets(b_.rm);
  if (c.merges) {
    ASSERT_EQ(AnimKeySets().size(), 1u);
    EXPECT_EQ(sets[0]->key_type, kKeyTypeVector);
    EXPECT_EQ(sets[0]->data_type, c.merged_type);
    EXPECT_EQ(sets[0]->values[3 * 4 + 2], Bumpy(6));
    EXPECT_EQ(b_.rm.keysets.count, 1);
  } else {
    EXPECT_EQ(AnimKeySets().size(), 3u);
  }
  ExpectTotalsExact();
}

INSTANTIATE_TEST_SUITE_P(KeySets, MergeTest,
                         ::testing::Values(MergeCase{"translation", 11, 10, 0.0f, true},
                                           MergeCase{"scale", 6, 5, 0.0f, true},
                                           MergeCase{"rotation", 1, 0, 0.00000005f, true},
                                           MergeCase{"start_apart", 11, 10, 0.000001f, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeySetsTest, MatrixKeysWithScaleBecomeTranslationQuaternionAndScale) {
  std::vector<float> v;
  for (int i = 0; i < 8; ++i) {
    float rows[3][3];
    RotationXRows(Bumpy(i), 1.5f + 0.01f * Bumpy(i + 1), rows);
    PushMatrixKey(v, rows, VECTOR3F{Bumpy(i + 2), 1.0f, 2.0f * Bumpy(i)});
  }
  READ_KEYSET* k = Add(kKeyTypeMatrix4x3, kDataTypeMatrix, v);
  EXPECT_EQ(b_.rm.key_data_bytes, 8 * 52);
  KEY_SET_PASS_TOTALS totals;
  PrepareKeySets(b_.rm, &totals);
  // 52 bytes a key become 16 + 40, then 16 + 20 + 16 with the scale kept.
  EXPECT_EQ(totals[0].key_data_bytes, 8 * 52);
  EXPECT_EQ(totals[1].key_data_bytes, 8 * 56);
  EXPECT_EQ(totals[1].keysets, 2);
  EXPECT_EQ(totals[2].key_data_bytes, 8 * 52);
  EXPECT_EQ(totals[2].keysets, 3);
  EXPECT_EQ(totals[2].keys, 24);
  EXPECT_EQ(totals[7].key_data_bytes, b_.rm.key_data_bytes);
  std::vector<READ_KEYSET*> sets = AnimKeySets();
  // The translation is split (its y never changes), and stays split.
  READ_KEYSET* quaternion = nullptr;
  READ_KEYSET* scale = nullptr;
  for (READ_KEYSET* s : sets) {
    if (s->key_type == kKeyTypeQuaternion) quaternion = s;
    if (s->data_type == kDataTypeScale || s->data_type == 6) scale = s;
  }
  EXPECT_EQ(k->data_type, 11);
  ASSERT_NE(quaternion, nullptr);
  ASSERT_NE(scale, nullptr);
  EXPECT_EQ(quaternion->data_type, kDataTypeRotation);
  for (READ_KEYSET* s : {k, quaternion, scale}) {
    EXPECT_EQ(s->key_count, 8);
    EXPECT_EQ(s->time_type, kTimeTypeEqualSteps);
    EXPECT_EQ(s->start_time, 0.0f);
    EXPECT_EQ(s->step, 1.0f);
  }
  EXPECT_NEAR(scale->values[scale->key_type == kKeyTypeVector ? 3 * 3 : 3], 1.5f + 0.01f * Bumpy(4),
              1e-5f);
  // The quaternion of a turn about x by a: (sin a/2, 0, 0, cos a/2), up to sign.
  const float a = Bumpy(5);
  const float* q = &quaternion->values[5 * 4];
  const float sign = q[3] < 0 ? -1.0f : 1.0f;
  EXPECT_NEAR(sign * q[0], std::sin(a / 2), 1e-5f);
  EXPECT_NEAR(q[1], 0.0f, 1e-6f);
  EXPECT_NEAR(sign * q[3], std::cos(a / 2), 1e-5f);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, UnscaledRotationMatricesLeaveNoScaleKeys) {
  std::vector<float> v;
  for (int i = 0; i < 6; ++i) {
    float rows[3][3];
    RotationXRows(Bumpy(i) * 3.0f, 1.0f, rows);
    PushMatrixKey(v, rows, VECTOR3F{Bumpy(i), Bumpy(i + 1), Bumpy(i + 2)});
  }
  Add(kKeyTypeMatrix4x3, kDataTypeMatrix, v);
  PrepareKeySets(b_.rm);
  const std::vector<READ_KEYSET*> sets = AnimKeySets();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0]->data_type, kDataTypeTranslation);
  EXPECT_EQ(sets[1]->key_type, kKeyTypeQuaternion);
  // Successive keys stay on one hemisphere even across half turns.
  for (int j = 0; j + 1 < sets[1]->key_count; ++j) {
    const float* a = &sets[1]->values[static_cast<size_t>(j) * 4];
    EXPECT_GE(a[0] * a[4] + a[1] * a[5] + a[2] * a[6] + a[3] * a[7], 0.0f) << j;
  }
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, FinalKeysSkipTheConversionPasses) {
  b_.rm.final_keys = 1;
  std::vector<float> v;
  float rows[3][3];
  RotationXRows(0.3f, 1.0f, rows);
  for (int i = 0; i < 3; ++i) PushMatrixKey(v, rows, VECTOR3F{1, 2, 3});
  READ_KEYSET* matrix = Add(kKeyTypeMatrix4x3, kDataTypeMatrix, v);
  std::vector<float> still;
  for (int i = 0; i < 4; ++i) still.insert(still.end(), {Bumpy(i), 0.0f, 0.0f});
  READ_KEYSET* vector = Add(kKeyTypeVector, kDataTypeTranslation, still);
  PrepareKeySets(b_.rm);
  EXPECT_EQ(AnimKeySets().size(), 2u);
  EXPECT_EQ(matrix->key_type, kKeyTypeMatrix4x3);  // not a key type the reduction knows
  EXPECT_EQ(matrix->key_count, 3);
  EXPECT_EQ(vector->key_type, kKeyTypeVector);  // not split
  EXPECT_EQ(vector->key_count, 4);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, ReductionToleranceIsOneHundredThousandth) {
  const std::vector<float> times = {0, 1, 2, 3.5f};  // not evenly spaced
  READ_KEYSET* within = Add(kKeyTypeFloat, 20, {0.0f, 1.0f + 0.000009f, 2.0f, 2.5f}, times);
  READ_KEYSET* beyond = Add(kKeyTypeFloat, 20, {0.0f, 1.0f + 0.000012f, 2.0f, 2.5f}, times);
  ReduceKeySet(b_.rm, *within, false);
  ReduceKeySet(b_.rm, *beyond, false);
  ASSERT_EQ(within->key_count, 3);
  EXPECT_EQ(within->time_type, kTimeTypeExplicit);
  EXPECT_EQ(within->times[1], 2.0f);
  EXPECT_EQ(within->values[2], 2.5f);
  EXPECT_EQ(beyond->key_count, 4);
  EXPECT_EQ(beyond->time_type, kTimeTypeExplicit);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, EqualStepReductionInterpolatesByTime) {
  // From key 2 on the values lie on a line. Key 2 (value 1) is the midpoint
  // of keys 0 and 3 but lies at two thirds of their time span, where the line
  // between them gives 1.333: it stays.
  READ_KEYSET* k =
      Add(kKeyTypeFloat, 20, {0.0f, 0.5f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f});
  k->time_type = kTimeTypeEqualSteps;
  k->times.clear();
  k->start_time = 0.0f;
  k->step = 1.0f;
  b_.rm.key_data_bytes = 40;
  ReduceKeySet(b_.rm, *k, false);
  ASSERT_EQ(k->time_type, kTimeTypeExplicit);
  const std::vector<float> kept_times(k->times.begin(), k->times.begin() + k->key_count);
  EXPECT_EQ(kept_times, (std::vector<float>{0, 2, 9}));
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, StraightStretchAgainstTheSizeRule) {
  // Values bend at every key except on a straight line from time 10 to a.
  auto make = [&](int stretch_end) {
    std::vector<float> v;
    for (int i = 0; i < 100; ++i) {
      v.push_back(i >= 10 && i <= stretch_end ? 5.0f + 0.25f * static_cast<float>(i - 10)
                                              : Bumpy(i) + 100.0f);
    }
    return Add(kKeyTypeFloat, 20, v);
  };
  READ_KEYSET* short_stretch = make(50);
  READ_KEYSET* long_stretch = make(90);
  // Collapse-only: both keep their 100 keys; evenly spaced explicit times
  // become equal steps.
  ReduceKeySet(b_.rm, *short_stretch, true);
  ReduceKeySet(b_.rm, *long_stretch, true);
  EXPECT_EQ(short_stretch->key_count, 100);
  EXPECT_EQ(long_stretch->key_count, 100);
  EXPECT_EQ(short_stretch->time_type, kTimeTypeEqualSteps);
  // Full rule: dropping 39 keys (61 x 8 bytes) saves nothing against 100
  // equal-step keys (400 bytes); dropping 79 keys (21 x 8) does.
  ReduceKeySet(b_.rm, *short_stretch, false);
  ReduceKeySet(b_.rm, *long_stretch, false);
  EXPECT_EQ(short_stretch->key_count, 100);
  EXPECT_EQ(short_stretch->time_type, kTimeTypeEqualSteps);
  EXPECT_EQ(long_stretch->key_count, 21);
  EXPECT_EQ(long_stretch->time_type, kTimeTypeExplicit);
  EXPECT_EQ(long_stretch->times[10], 10.0f);
  EXPECT_EQ(long_stretch->times[11], 90.0f);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, UnevenStretchLosesItsInnerKeysUnderTheFullRuleOnly) {
  std::vector<float> times, values;
  for (int i = 0; i < 100; ++i) {
    times.push_back(static_cast<float>(i) + (i == 99 ? 0.5f : 0.0f));  // not evenly spaced
    values.push_back(i >= 10 && i <= 50 ? 0.5f * static_cast<float>(i) : Bumpy(i) + 100.0f);
  }
  READ_KEYSET* k = Add(kKeyTypeFloat, 20, values, times);
  const KeyFloats values_before = k->values;
  ReduceKeySet(b_.rm, *k, true);
  EXPECT_EQ(k->key_count, 100);
  EXPECT_EQ(k->time_type, kTimeTypeExplicit);
  EXPECT_EQ(k->values, values_before);
  ReduceKeySet(b_.rm, *k, false);
  EXPECT_EQ(k->key_count, 61);
  EXPECT_EQ(k->time_type, kTimeTypeExplicit);
  EXPECT_EQ(k->times[10], 10.0f);
  EXPECT_EQ(k->times[11], 50.0f);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, NonLinearKeysBecomeEqualStepsInTheCollapsePass) {
  std::vector<float> v;
  for (int i = 0; i < 100; ++i) v.push_back(Bumpy(i));
  READ_KEYSET* k = Add(kKeyTypeFloat, 20, v);
  ReduceKeySet(b_.rm, *k, true);
  EXPECT_EQ(k->key_count, 100);
  EXPECT_EQ(k->time_type, kTimeTypeEqualSteps);
  EXPECT_EQ(k->start_time, 0.0f);
  EXPECT_EQ(k->step, 1.0f);
  EXPECT_EQ(b_.rm.key_data_bytes, 400);
  ExpectTotalsExact();
}

TEST_F(KeySetsTest, OtherKeyTypesAndShortArraysAreLeftAlone) {
  READ_KEYSET* flag = Add(kKeyTypeFloat4, 20, {1, 1, 1, 1});
  READ_KEYSET* torn = Add(kKeyTypeFloat, 20, {1, 1, 1, 1});
  torn->key_count = 6;  // more keys than values
  b_.rm.key_data_bytes += 2 * 8;
  PrepareKeySets(b_.rm);
  EXPECT_EQ(flag->key_count, 4);
  EXPECT_EQ(torn->key_count, 6);
  ExpectTotalsExact();
}

}  // namespace

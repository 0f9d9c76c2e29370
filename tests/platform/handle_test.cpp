/*
 * Tests the plat handle tables, which keep one table per kind. OpenHandleKind gives a kind a
 * capacity, a label used in log lines and an optional delete action. NewHandle stores an owned
 * record and returns a packed handle, and LookupHandle and DeleteHandle resolve that handle again.
 * DeleteAllHandles or CloseHandleKind clear a kind. Tracked records and RecordingAction append to
 * g_events, so tests can compare the exact order of actions and destructions, including actions
 * that delete further handles.
 */
#include "platform/handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"

namespace {

// Kinds 13 and 14 belong to the model system; these tests keep to their own.
constexpr int kKindA = 20;
constexpr int kKindB = 21;
constexpr int kKindFull = 22;

// SetUp points this at events_, and TearDown clears it only after closing the kinds, so actions
// run by the closing are still recorded. The concurrent test sets it to null so its threads never
// push into the unsynchronised vector.
std::vector<std::string>* g_events = nullptr;

// A record that reports its own destruction by tag, so a test sees when the table destroys it
// relative to its delete action. Its handle and check fields are compared with the packed handle.
struct Tracked : plat::HANDLE_HEADER {
  explicit Tracked(std::string tag) : tag(std::move(tag)) {}
  ~Tracked() override {
    if (g_events) g_events->push_back("destroy " + tag);
  }
  std::string tag;
  int partner = -1;  // a handle of another kind released by the delete action
};

// The default empty tag is for tests that never look at events.
std::unique_ptr<plat::HANDLE_HEADER> Make(const std::string& tag = "") {
  return std::make_unique<Tracked>(tag);
}

// Delete action shared by several tests, run while the record still exists. It logs the tag and
// checks that the handle already fails lookup, taking the kind from the handle's own bits. It then
// deletes the partner handle if one is set, which may be of another kind or the record's own
// handle.
void RecordingAction(int handle, plat::HANDLE_HEADER* record) {
  auto* tracked = static_cast<Tracked*>(record);
  if (g_events) {
    g_events->push_back("action " + tracked->tag);
    // While its action runs, a handle no longer looks up.
    if (plat::LookupHandle(handle, (handle >> plat::kHandleKindShift) & 31) != nullptr) {
      g_events->push_back("still visible " + tracked->tag);
    }
  }
  // A partner of -1 means no nested delete. The nested DeleteHandle result is ignored, so a
  // failing self-delete leaves no trace in events.
  if (tracked->partner >= 0) plat::DeleteHandle(tracked->partner);
}

class HandleTest : public ::testing::Test {
 protected:
  // With echo off and an empty log, each test sees only its own log lines.
  void SetUp() override {
    plat::LogSetEcho(false);
    plat::LogClear();
    g_events = &events_;
  }
  // The open check skips kinds a test never opened or already closed. Closing a kind that still
  // holds handles runs their actions.
  void TearDown() override {
    for (int kind : {kKindA, kKindB, kKindFull}) {
      if (plat::IsHandleKindOpen(kind)) plat::CloseHandleKind(kind);
    }
    g_events = nullptr;
    plat::LogClear();
    plat::LogSetEcho(true);
  }
  std::vector<std::string> events_;
};

// The layout these tests expect: kind in bits 26 to 30, check value in bits 16 to 25, slot in bits
// 0 to 15. Bit 31 stays clear, so a valid handle is never negative.
int KindOf(int h) { return (h >> 26) & 31; }
int CheckOf(int h) { return (h >> 16) & 1023; }
int SlotOf(int h) { return h & 0xFFFF; }

// On a fresh table the first two handles take slots 0 and 1 with checks 1 and 2, e.g. h1 = (20 <<
// 26) | (2 << 16) | 1. The check counter advances once per new handle in the kind, not per slot.
TEST_F(HandleTest, LayoutPacksKindCheckAndSlot) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 8, "テスト", nullptr), 0);
  const int h0 = plat::NewHandle(kKindA, Make());
  const int h1 = plat::NewHandle(kKindA, Make());
  ASSERT_GE(h0, 0);
  ASSERT_GE(h1, 0);
  EXPECT_EQ(h0, (kKindA << 26) | (1 << 16) | 0);
  EXPECT_EQ(h1, (kKindA << 26) | (2 << 16) | 1);
  for (int h : {h0, h1}) {
    EXPECT_EQ(static_cast<unsigned>(h) >> 31, 0u);
    EXPECT_EQ(KindOf(h), kKindA);
    plat::HANDLE_HEADER* record = plat::LookupHandle(h, kKindA);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->handle, h);
    EXPECT_EQ(record->check, CheckOf(h));
  }
  EXPECT_EQ(plat::LiveHandleCount(kKindA), 2);
}

TEST_F(HandleTest, CheckValueRuns1To1022Then0AndStaleHandleFailsUntilItCycles) {
  // One slot: every new handle reuses it, so the check value alone tells
  // handles apart.
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 1, "single", nullptr), 0);
  const int first = plat::NewHandle(kKindA, Make());
  ASSERT_EQ(CheckOf(first), 1);
  ASSERT_EQ(plat::DeleteHandle(first), 0);

  std::vector<int> checks;
  int stale_visible_at = -1;
  // Round i gets check (i + 2) mod 1023, so 1022 is followed by 0, never 1023, and round 1022 gets
  // 1 again. In slot 0 with check 1, that handle equals first bit for bit.
  for (int i = 0; i < 1025; ++i) {
    const int h = plat::NewHandle(kKindA, Make());
    ASSERT_GE(h, 0) << i;
    ASSERT_EQ(SlotOf(h), 0);
    checks.push_back(CheckOf(h));
    // Only the first round in which first resolves is kept. It is looked up while h still occupies
    // slot 0.
    if (stale_visible_at < 0 && plat::LookupHandle(first, kKindA) != nullptr) {
      stale_visible_at = i;
    }
    ASSERT_EQ(plat::DeleteHandle(h), 0);
    // Once deleted, the slot is empty and a second delete of the same handle returns -1.
    EXPECT_EQ(plat::DeleteHandle(h), -1) << "deleted twice";
  }
  // After the first handle (1): 2 .. 1022, 0, 1, 2, 3.
  EXPECT_EQ(checks[0], 2);
  EXPECT_EQ(checks[1020], 1022);
  EXPECT_EQ(checks[1021], 0);
  EXPECT_EQ(checks[1022], 1);
  EXPECT_EQ(checks[1023], 2);
  for (int c : checks) EXPECT_LT(c, 1023);
  // The stale handle matches again only when the counter is back at 1.
  EXPECT_EQ(stale_visible_at, 1022);
}

// Filling 32768 slots logs nothing. The next NewHandle returns -1, leaves the count unchanged and
// logs one line naming the kind's label and its capacity.
TEST_F(HandleTest, FullTableLogsLimitLineAndFreedSlotIsReused) {
  ASSERT_EQ(plat::OpenHandleKind(kKindFull, 32768, "３Ｄモデル", nullptr), 0);
  std::vector<int> handles;
  handles.reserve(32768);
  for (int i = 0; i < 32768; ++i) {
    const int h = plat::NewHandle(kKindFull, Make());
    ASSERT_GE(h, 0) << i;
    handles.push_back(h);
  }
  EXPECT_EQ(plat::LiveHandleCount(kKindFull), 32768);
  EXPECT_TRUE(plat::LogLines().empty());

  EXPECT_EQ(plat::NewHandle(kKindFull, Make()), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0],
            "３Ｄモデルハンドルの数が限界数( 32768 )に達していて新たなハンドルを作成できません");
  EXPECT_EQ(plat::LiveHandleCount(kKindFull), 32768);

  // Freeing a slot makes room for exactly one more handle. That handle takes the freed slot with a
  // new check value, so freed stays dead though it names the same slot.
  const int freed = handles[12345];
  ASSERT_EQ(plat::DeleteHandle(freed), 0);
  const int again = plat::NewHandle(kKindFull, Make());
  ASSERT_GE(again, 0);
  EXPECT_EQ(SlotOf(again), SlotOf(freed));
  EXPECT_NE(again, freed);
  EXPECT_EQ(plat::LookupHandle(freed, kKindFull), nullptr);
  EXPECT_NE(plat::LookupHandle(again, kKindFull), nullptr);
  EXPECT_EQ(plat::NewHandle(kKindFull, Make()), -1);
  EXPECT_EQ(plat::LogLines().size(), 2u);
}

// A null record is refused with -1 and a memory-failure line naming the label, and nothing is
// counted.
TEST_F(HandleTest, MissingRecordLogsMemoryLine) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "３Ｄモデル", nullptr), 0);
  EXPECT_EQ(plat::NewHandle(kKindA, nullptr), -1);
  ASSERT_EQ(plat::LogLines().size(), 1u);
  EXPECT_EQ(plat::LogLines()[0],
            "３Ｄモデルハンドルのデータを格納するメモリ領域の確保に失敗しました");
  EXPECT_EQ(plat::LiveHandleCount(kKindA), 0);
}

TEST_F(HandleTest, LookupRejectsEveryKindOfBadHandle) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "a", nullptr), 0);
  ASSERT_EQ(plat::OpenHandleKind(kKindB, 4, "b", nullptr), 0);
  const int live = plat::NewHandle(kKindA, Make());
  const int stale = plat::NewHandle(kKindA, Make());
  ASSERT_EQ(plat::DeleteHandle(stale), 0);
  const int loading = plat::NewHandle(kKindA, Make());
  // Setting loading on a live record hides it from LookupHandle and makes DeleteHandle refuse it.
  plat::LookupHandle(loading, kKindA)->loading = 1;
  // The live handle's check, used to forge handles that differ from valid ones only in their slot.
  const int check = CheckOf(live);

  struct Case {
    const char* what;
    int handle;
    int kind;
  };
  // Each case breaks one part: the sign, kind bits against the kind argument, a kind above 31, a
  // kind never opened (25), slot 4 of four, slot 0xFFFF, an unused slot, a reused or altered check
  // value, or a loading record.
  const Case cases[] = {
      {"negative", -1, kKindA},
      {"most negative", INT_MIN, kKindA},
      {"kind bits of another kind", live, kKindB},
      {"kind argument out of range", live, 40},
      {"table not open", (25 << 26) | (1 << 16), 25},
      {"slot beyond capacity", (kKindA << 26) | (check << 16) | 4, kKindA},
      {"slot beyond any table", (kKindA << 26) | (check << 16) | 0xFFFF, kKindA},
      {"slot never used", (kKindA << 26) | (check << 16) | 3, kKindA},
      {"stale check value", stale, kKindA},
      {"wrong check value", live ^ (1 << 16), kKindA},
      {"loading", loading, kKindA},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::LookupHandle(c.handle, c.kind), nullptr) << c.what;
  }
  EXPECT_NE(plat::LookupHandle(live, kKindA), nullptr);
  EXPECT_EQ(plat::DeleteHandle(-1), -1);
  EXPECT_EQ(plat::DeleteHandle(stale), -1);
  EXPECT_EQ(plat::DeleteHandle(loading), -1) << "a loading handle is not deleted by handle";
  EXPECT_TRUE(plat::LogLines().empty()) << "lookups fail silently";
}

// The action runs first while the record still exists, then the record is destroyed and the count
// drops to 0.
TEST_F(HandleTest, DeleteRunsActionThenDestroysRecord) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "a", RecordingAction), 0);
  const int h = plat::NewHandle(kKindA, std::make_unique<Tracked>("x"));
  ASSERT_EQ(plat::DeleteHandle(h), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"action x", "destroy x"}));
  EXPECT_EQ(plat::LiveHandleCount(kKindA), 0);
}

TEST_F(HandleTest, ActionMayDeleteHandlesOfAnotherKind) {
  // As an instance releases its model base: the action of kind A deletes a
  // kind-B handle while the tables' lock is not held.
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "instance", RecordingAction), 0);
  ASSERT_EQ(plat::OpenHandleKind(kKindB, 4, "base", RecordingAction), 0);
  const int base = plat::NewHandle(kKindB, std::make_unique<Tracked>("base"));
  auto instance = std::make_unique<Tracked>("instance");
  instance->partner = base;
  const int inst = plat::NewHandle(kKindA, std::move(instance));
  ASSERT_EQ(plat::DeleteHandle(inst), 0);
  // The base deletion runs entirely inside the instance's action. Its action and destruction both
  // come before the instance's own record is destroyed.
  EXPECT_EQ(events_, (std::vector<std::string>{"action instance", "action base", "destroy base",
                                               "destroy instance"}));
  EXPECT_EQ(plat::LiveHandleCount(kKindA), 0);
  EXPECT_EQ(plat::LiveHandleCount(kKindB), 0);
}

TEST_F(HandleTest, ActionDeletingItsOwnHandleOrSiblingDoesNotDeadlock) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "a", RecordingAction), 0);
  const int sibling = plat::NewHandle(kKindA, std::make_unique<Tracked>("sibling"));
  auto self_deleting = std::make_unique<Tracked>("self");
  Tracked* raw = self_deleting.get();
  const int self = plat::NewHandle(kKindA, std::move(self_deleting));
  raw->partner = self;  // deleting itself again must simply fail
  ASSERT_EQ(plat::DeleteHandle(self), 0);
  // Inside its own action the handle is already unlisted, so the nested delete returns -1 and adds
  // no events. The record is destroyed once.
  EXPECT_EQ(events_, (std::vector<std::string>{"action self", "destroy self"}));
  events_.clear();
  // LookupHandleAs returns the record as Tracked. With partner -1, the sibling's action deletes
  // nothing further.
  plat::LookupHandleAs<Tracked>(sibling, kKindA)->partner = -1;
  EXPECT_EQ(plat::DeleteHandle(sibling), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"action sibling", "destroy sibling"}));
}

TEST_F(HandleTest, DeleteAllKeepsTableOpenAndCloseEndsIt) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 8, "a", RecordingAction), 0);
  ASSERT_EQ(plat::OpenHandleKind(kKindB, 8, "b", RecordingAction), 0);
  // Each A handle releases one B handle; DeleteAll of A must also empty B.
  std::vector<int> handles;
  for (int i = 0; i < 3; ++i) {
    const int base = plat::NewHandle(kKindB, std::make_unique<Tracked>("b" + std::to_string(i)));
    auto inst = std::make_unique<Tracked>("a" + std::to_string(i));
    inst->partner = base;
    handles.push_back(plat::NewHandle(kKindA, std::move(inst)));
  }
  EXPECT_EQ(plat::DeleteAllHandles(kKindA), 0);
  EXPECT_EQ(plat::LiveHandleCount(kKindA), 0);
  EXPECT_EQ(plat::LiveHandleCount(kKindB), 0);
  // Twelve events, four per A handle: action a, action b, destroy b from the nested delete, then
  // destroy a.
  EXPECT_EQ(events_.size(), 12u);
  EXPECT_TRUE(plat::IsHandleKindOpen(kKindA));
  for (int h : handles) EXPECT_EQ(plat::LookupHandle(h, kKindA), nullptr);

  // The table stays open after DeleteAllHandles, so new handles are still accepted.
  const int again = plat::NewHandle(kKindA, Make("z"));
  ASSERT_GE(again, 0);
  events_.clear();
  // Closing runs the action of each remaining handle. Every later call on the kind returns -1,
  // LiveHandleCount included.
  EXPECT_EQ(plat::CloseHandleKind(kKindA), 0);
  EXPECT_EQ(events_, (std::vector<std::string>{"action z", "destroy z"}));
  EXPECT_FALSE(plat::IsHandleKindOpen(kKindA));
  EXPECT_EQ(plat::LookupHandle(again, kKindA), nullptr);
  EXPECT_EQ(plat::NewHandle(kKindA, Make()), -1);
  EXPECT_EQ(plat::LiveHandleCount(kKindA), -1);
  EXPECT_EQ(plat::CloseHandleKind(kKindA), -1);
  EXPECT_EQ(plat::DeleteAllHandles(kKindA), -1);
}

// Refused without logging: kinds outside 0 to 31, capacities of 0 or 65537, a second open of an
// open kind, and NewHandle on kind 99.
TEST_F(HandleTest, OpenRejectsBadKindsCapacitiesAndReopening) {
  EXPECT_EQ(plat::OpenHandleKind(-1, 4, "x", nullptr), -1);
  EXPECT_EQ(plat::OpenHandleKind(32, 4, "x", nullptr), -1);
  EXPECT_EQ(plat::OpenHandleKind(kKindA, 0, "x", nullptr), -1);
  EXPECT_EQ(plat::OpenHandleKind(kKindA, 65537, "x", nullptr), -1);
  EXPECT_EQ(plat::OpenHandleKind(kKindA, 4, "x", nullptr), 0);
  EXPECT_EQ(plat::OpenHandleKind(kKindA, 4, "x", nullptr), -1);
  EXPECT_EQ(plat::NewHandle(99, Make()), -1);
  EXPECT_TRUE(plat::LogLines().empty());
}

// Closing resets the kind's check counter, so the first handle after reopening has check 1 again.
// old_handle fails lookup because the reopened table starts empty.
TEST_F(HandleTest, ReopenedKindStartsCountingAgain) {
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "a", nullptr), 0);
  const int old_handle = plat::NewHandle(kKindA, Make());
  ASSERT_EQ(plat::CloseHandleKind(kKindA), 0);
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 4, "a", nullptr), 0);
  EXPECT_EQ(plat::LookupHandle(old_handle, kKindA), nullptr);
  EXPECT_EQ(CheckOf(plat::NewHandle(kKindA, Make())), 1);
}

// Four threads each create, look up and delete 2000 handles. At most four are live at once in a
// 64-slot table, so every step must succeed and the count must end at 0.
TEST_F(HandleTest, ConcurrentNewAndDeleteKeepCountsConsistent) {
  // Threads must not append to events_, so RecordingAction skips its logging while the action
  // itself still runs.
  g_events = nullptr;
  ASSERT_EQ(plat::OpenHandleKind(kKindA, 64, "a", RecordingAction), 0);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&failures] {
      for (int i = 0; i < 2000; ++i) {
        const int h = plat::NewHandle(kKindA, Make());
        if (h < 0 || plat::LookupHandle(h, kKindA) == nullptr || plat::DeleteHandle(h) != 0) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(plat::LiveHandleCount(kKindA), 0);
}

}  // namespace

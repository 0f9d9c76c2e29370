// Handle tables: one table per kind, each a fixed number of slots holding
// records that derive from HANDLE_HEADER. A handle packs kind, check value and
// slot into one non-negative int; the check value lets a stale handle fail
// its lookup after the slot has been reused.
#include "platform/handle.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"

namespace plat {
namespace {

constexpr int kSlotBits = 16;
constexpr int kMaxCapacity = 1 << kSlotBits;
constexpr int kSlotMask = kMaxCapacity - 1;
constexpr int kCheckMask = (1 << (kHandleKindShift - kHandleCheckShift)) - 1;  // 10 bits
constexpr int kKindMask = kHandleMaxKinds - 1;
// The check counter runs 1, 2, ... 1022, 0, 1, ...: 1023 distinct values.
constexpr int kCheckCycle = 1023;

struct HandleTable {
  int kind = 0;
  int capacity = 0;
  std::string name;
  HandleDeleteAction on_delete = nullptr;
  int check_counter = 0;
  int live = 0;
  std::vector<std::unique_ptr<HANDLE_HEADER>> slots;
  std::vector<int> free_slots;  // a stack; the top is handed out next
};

std::mutex g_mutex;
// Shared so that a delete running outside the lock keeps its table alive even
// when the kind is closed meanwhile.
std::shared_ptr<HandleTable> g_tables[kHandleMaxKinds];

int MakeHandle(int kind, int check, int slot) {
  return (kind << kHandleKindShift) | (check << kHandleCheckShift) | slot;
}

// The live record of a handle, checked in this order: table exists, handle is
// non-negative, kind bits match, slot within capacity, slot occupied, check
// value matches, not loading, not being deleted. Caller holds g_mutex.
HANDLE_HEADER* FindLocked(int handle, int kind, std::shared_ptr<HandleTable>* table_out) {
  if (kind < 0 || kind >= kHandleMaxKinds) return nullptr;
  const std::shared_ptr<HandleTable>& table = g_tables[kind];
  if (!table) return nullptr;
  if (handle < 0) return nullptr;
  if (((handle >> kHandleKindShift) & kKindMask) != kind) return nullptr;
  const int slot = handle & kSlotMask;
  if (slot >= table->capacity) return nullptr;
  HANDLE_HEADER* record = table->slots[slot].get();
  if (record == nullptr) return nullptr;
  if (record->check != ((handle >> kHandleCheckShift) & kCheckMask)) return nullptr;
  if (record->loading != 0) return nullptr;
  if (record->deleting != 0) return nullptr;
  if (table_out != nullptr) *table_out = table;
  return record;
}

// Live handles of a kind at this moment.
std::vector<int> SnapshotHandles(int kind) {
  std::vector<int> handles;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (kind < 0 || kind >= kHandleMaxKinds || !g_tables[kind]) return handles;
  const HandleTable& table = *g_tables[kind];
  handles.reserve(static_cast<size_t>(table.live));
  for (const auto& record : table.slots) {
    if (record && record->deleting == 0) handles.push_back(record->handle);
  }
  return handles;
}

// Deletes handles until a pass finds none left (a delete action may create
// handles of its own kind; a pass that deletes nothing ends the loop).
void DeleteAllOfKind(int kind) {
  for (;;) {
    const std::vector<int> handles = SnapshotHandles(kind);
    if (handles.empty()) return;
    int deleted = 0;
    for (int handle : handles) {
      if (DeleteHandle(handle) == 0) ++deleted;
    }
    if (deleted == 0) return;
  }
}

}  // namespace

int OpenHandleKind(int kind, int capacity, const char* name_utf8, HandleDeleteAction on_delete) {
  if (kind < 0 || kind >= kHandleMaxKinds) return -1;
  if (capacity <= 0 || capacity > kMaxCapacity) return -1;
  auto table = std::make_shared<HandleTable>();
  table->kind = kind;
  table->capacity = capacity;
  table->name = name_utf8 != nullptr ? name_utf8 : "";
  table->on_delete = on_delete;
  table->slots.resize(static_cast<size_t>(capacity));
  table->free_slots.reserve(static_cast<size_t>(capacity));
  // Pushed in reverse so that slot 0 is handed out first.
  for (int slot = capacity - 1; slot >= 0; --slot) table->free_slots.push_back(slot);

  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_tables[kind]) return -1;
  g_tables[kind] = std::move(table);
  return 0;
}

int CloseHandleKind(int kind) {
  if (!IsHandleKindOpen(kind)) return -1;
  DeleteAllOfKind(kind);
  std::shared_ptr<HandleTable> closed;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    closed = std::move(g_tables[kind]);
  }
  // Records still left (only ones whose delete is running on another thread)
  // are destroyed by the last owner of the table, outside the lock.
  return closed ? 0 : -1;
}

bool IsHandleKindOpen(int kind) {
  if (kind < 0 || kind >= kHandleMaxKinds) return false;
  std::lock_guard<std::mutex> lock(g_mutex);
  return static_cast<bool>(g_tables[kind]);
}

int NewHandle(int kind, std::unique_ptr<HANDLE_HEADER> record) {
  std::string name;
  int capacity = 0;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (kind < 0 || kind >= kHandleMaxKinds || !g_tables[kind]) return -1;
    HandleTable& table = *g_tables[kind];
    if (!table.free_slots.empty() && record) {
      const int slot = table.free_slots.back();
      table.free_slots.pop_back();
      table.check_counter = (table.check_counter + 1) % kCheckCycle;
      const int handle = MakeHandle(kind, table.check_counter, slot);
      record->handle = handle;
      record->check = table.check_counter;
      record->loading = 0;
      record->deleting = 0;
      table.slots[static_cast<size_t>(slot)] = std::move(record);
      ++table.live;
      return handle;
    }
    name = table.name;
    capacity = table.capacity;
    if (!table.free_slots.empty()) {
      // Only the record is missing: the caller could not allocate it.
      capacity = -1;
    }
  }
  // Logged outside the lock: the log has its own.
  if (capacity >= 0) {
    LogAdd("%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", name.c_str(),
           capacity);
  } else {
    LogAdd("%sハンドルのデータを格納するメモリ領域の確保に失敗しました", name.c_str());
  }
  return -1;
}

HANDLE_HEADER* LookupHandle(int handle, int kind) {
  std::lock_guard<std::mutex> lock(g_mutex);
  return FindLocked(handle, kind, nullptr);
}

int DeleteHandle(int handle) {
  if (handle < 0) return -1;
  const int kind = (handle >> kHandleKindShift) & kKindMask;
  std::shared_ptr<HandleTable> table;
  HANDLE_HEADER* record = nullptr;
  HandleDeleteAction action = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    record = FindLocked(handle, kind, &table);
    if (record == nullptr) return -1;
    record->deleting = 1;
    action = table->on_delete;
  }
  // The action runs without the lock so that it may delete other handles
  // (an instance releasing its model base) or look them up.
  if (action != nullptr) action(handle, record);

  std::unique_ptr<HANDLE_HEADER> owned;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int slot = handle & kSlotMask;
    owned = std::move(table->slots[static_cast<size_t>(slot)]);
    table->free_slots.push_back(slot);
    --table->live;
  }
  // The record's destructor runs outside the lock as well.
  owned.reset();
  return 0;
}

int DeleteAllHandles(int kind) {
  if (!IsHandleKindOpen(kind)) return -1;
  DeleteAllOfKind(kind);
  return 0;
}

int LiveHandleCount(int kind) {
  if (kind < 0 || kind >= kHandleMaxKinds) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_tables[kind]) return -1;
  return g_tables[kind]->live;
}

}  // namespace plat

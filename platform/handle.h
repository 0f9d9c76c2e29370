#pragma once
#include <cstdint>
#include <memory>

namespace plat {

// Handle layout: bit 31 clear, bits 30..26 kind, bits 25..16 check value,
// bits 15..0 slot. -1 reports failure.
constexpr int kHandleKindShift = 26;
constexpr int kHandleCheckShift = 16;
constexpr int kHandleMaxKinds = 32;

// Every record kept in a handle table derives from this header.
struct HANDLE_HEADER {
  int handle = -1;
  int check = 0;
  int loading = 0;   // non-zero while an asynchronous load is pending
  int deleting = 0;  // set while the delete action runs
  virtual ~HANDLE_HEADER() = default;
};

// Runs before the slot is freed; the record is destroyed after it returns.
using HandleDeleteAction = void (*)(int handle, HANDLE_HEADER* record);

// Creates the table of a kind. 0, or -1 when the kind is out of range or
// already open.
int OpenHandleKind(int kind, int capacity, const char* name_utf8, HandleDeleteAction on_delete);
// Deletes every live handle of the kind (running its action), then closes it.
int CloseHandleKind(int kind);
bool IsHandleKindOpen(int kind);

// Stores the record under a new handle of the kind. On a full table logs
// "%sハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません";
// on a null record logs "%sハンドルのデータを格納するメモリ領域の確保に失敗しました".
// Returns the handle or -1.
int NewHandle(int kind, std::unique_ptr<HANDLE_HEADER> record);

// The record of a live handle of the given kind, or nullptr when the handle is
// negative, of another kind, out of range, free, stale, loading or being
// deleted.
HANDLE_HEADER* LookupHandle(int handle, int kind);

template <class T>
T* LookupHandleAs(int handle, int kind) {
  return static_cast<T*>(LookupHandle(handle, kind));
}

// Runs the kind's delete action and frees the slot. 0, or -1 when invalid.
int DeleteHandle(int handle);
// Deletes every live handle of the kind; the table stays open.
int DeleteAllHandles(int kind);
int LiveHandleCount(int kind);

}  // namespace plat

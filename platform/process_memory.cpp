#include "platform/process_memory.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace plat {
namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// The heap grows by at least this much at a time; what is not touched costs
// nothing but address space.
constexpr size_t kHeapStep = size_t{256} << 20;
// Blocks up to this size come from the heap (glibc's largest threshold);
// larger ones are mapped on their own, as before.
constexpr size_t kMapThreshold = size_t{32} << 20;
// Free memory at the heap's top is returned to the system past this size.
constexpr size_t kTrimThreshold = size_t{512} << 20;

}  // namespace

void PrepareProcessMemory() {
  mallopt(M_ARENA_MAX, 1);  // helper threads share the marked heap
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold));
  mallopt(M_TRIM_THRESHOLD, static_cast<int>(kTrimThreshold));
  mallopt(M_TOP_PAD, static_cast<int>(kHeapStep));
  // A block beyond what the heap has free makes it take a large step, which
  // is then marked for huge pages (a hint: without them nothing changes).
  void* first = std::malloc(kMapThreshold / 2);
  if (!first) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(first) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(first);
}

void ReturnFreedMemory() { malloc_trim(0); }

}  // namespace plat

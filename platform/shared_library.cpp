/*
 * Opens optional libraries with dlopen, unless an environment list makes them count as missing. It
 * fills entry-point pointers by searching several handles in order, and logs each missing library
 * name once, guarded by a mutex.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/log.h"
#include "platform/messages.h"

namespace plat {
namespace {

// True when TANDORIA_MISSING_LIBRARIES lists the name.
bool ListedAsMissing(std::string_view name) {
  const char* listed = std::getenv("TANDORIA_MISSING_LIBRARIES");
  if (!listed) return false;
  std::string_view rest = listed;
  while (!rest.empty()) {
    // find returns npos when no ':' is left, so end becomes the rest's length. For "a.so:b.so" the
    // first entry is "a.so".
    const size_t end = std::min(rest.find(':'), rest.size());
    if (rest.substr(0, end) == name) return true;
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
  }
  return false;
}

}  // namespace

void* OpenSharedLibrary(const char* name) {
  if (!name || ListedAsMissing(name)) return nullptr;
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

bool ResolveSharedSymbols(void* const* libraries, size_t library_count,
                          const SHARED_SYMBOL* symbols, size_t symbol_count) {
  for (size_t s = 0; s < symbol_count; ++s) {
    *symbols[s].slot = nullptr;
    // Earlier libraries win, and null handles are skipped.
    for (size_t l = 0; l < library_count && !*symbols[s].slot; ++l) {
      if (libraries[l]) *symbols[s].slot = dlsym(libraries[l], symbols[s].name);
    }
    // The search stops at the first name not found; the slots after it are left as they were.
    if (!*symbols[s].slot) return false;
  }
  return true;
}

void ReportMissingLibrary(const char* feature_library) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  const std::lock_guard<std::mutex> lock(mutex);
  // insert reports false for a name already logged.
  if (!reported.insert(feature_library).second) return;
  LogAdd(Msg(kMsgLibraryMissing), feature_library);
}

}  // namespace plat

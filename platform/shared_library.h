#pragma once
// Libraries the viewer loads on first use rather than at its start (the
// video and song codecs, the desktop's file chooser): the start links none
// of them, and a missing one costs only the feature that needs it.
#include <cstddef>

namespace plat {

// Opens a library by its file name (e.g. "libavcodec.so.59"); nullptr when
// it cannot be loaded. TANDORIA_MISSING_LIBRARIES (names separated by ':')
// makes the named ones count as missing, for tests of that path.
void* OpenSharedLibrary(const char* name);

// One entry point to look up: its name and the pointer to fill.
struct SHARED_SYMBOL {
  const char* name;
  void** slot;
};

// Fills every slot from the first of the libraries that has the symbol;
// false when one is found in none of them.
bool ResolveSharedSymbols(void* const* libraries, size_t library_count,
                          const SHARED_SYMBOL* symbols, size_t symbol_count);

// Logs, once per feature, the line that a library it needs is missing.
void ReportMissingLibrary(const char* feature_library);

}  // namespace plat

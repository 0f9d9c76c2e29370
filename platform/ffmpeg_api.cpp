/*
 * Loads FFmpeg's five shared libraries by the sonames that match the major versions of the headers
 * compiled against, then fills the global table of entry points from them. FfmpegReady runs the
 * load once through a function-local static and returns the cached result on every later call. Ff
 * hands out the table, which is only meant to be used after FfmpegReady has returned true.
 */
#include "platform/ffmpeg_api.h"

#include <string>

#include <libavcodec/version.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/version.h>
#include <libswresample/version.h>
#include <libswscale/version.h>

#include "platform/shared_library.h"

namespace plat {
namespace {

// Builds names such as "libavutil.so." followed by the header's major version, so the loaded
// library matches the ABI that was compiled against.
#define TANDORIA_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
constexpr const char* kLibraries[] = {TANDORIA_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
                                      TANDORIA_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
                                      TANDORIA_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
                                      TANDORIA_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
                                      TANDORIA_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR)};
#undef TANDORIA_SONAME
constexpr size_t kLibraryCount = sizeof kLibraries / sizeof kLibraries[0];

FFMPEG_API g_api;

bool LoadFfmpeg() {
  void* handles[kLibraryCount] = {};
  for (size_t i = 0; i < kLibraryCount; ++i) {
    handles[i] = OpenSharedLibrary(kLibraries[i]);
    if (!handles[i]) {
      ReportMissingLibrary((std::string("FFmpeg (") + kLibraries[i] + ")").c_str());
      return false;
    }
  }
  // Each entry pairs a function's name with the address of its slot in g_api, so resolution writes
  // each pointer straight into the table.
  const SHARED_SYMBOL symbols[] = {
#define TANDORIA_FFMPEG_SYMBOL(name) {#name, reinterpret_cast<void**>(&g_api.name)},
      TANDORIA_FFMPEG_FUNCTIONS(TANDORIA_FFMPEG_SYMBOL)
#undef TANDORIA_FFMPEG_SYMBOL
  };
  if (!ResolveSharedSymbols(handles, kLibraryCount, symbols, sizeof symbols / sizeof symbols[0])) {
    ReportMissingLibrary("FFmpeg");
    return false;
  }
  return true;
}

}  // namespace

bool FfmpegReady() {
  static const bool ready = LoadFfmpeg();
  return ready;
}

const FFMPEG_API& Ff() { return g_api; }

}  // namespace plat

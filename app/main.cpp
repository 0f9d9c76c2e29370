/*
 * Parses the command line, then either prints its text and exits, reports a usage error, or goes
 * on. In demo mode it looks for a demo model in the media folders before handing the options to
 * the viewer. The viewer's result becomes the exit status.
 */
#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/viewer.h"
#include "app/viewer_actions.h"
#include "platform/load_phases.h"
#include "platform/media_path.h"
#include "platform/process_memory.h"
#include "platform/messages.h"

namespace {

// Exit status: 0 success, 1 the work failed, 2 bad usage, 255 no display.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNoDisplay = 255;

std::string MediaFolderList() {
  std::string list;
  for (const std::string& folder : plat::MediaFolders())
    list += (list.empty() ? "" : ", ") + folder;
  // The folders are joined with ", ". An empty list shows as "-" so that the message never has a
  // blank in its place.
  return list.empty() ? std::string("-") : list;
}

}  // namespace

int main(int argc, char** argv) {
  plat::PrepareProcessMemory();
  plat::StartLoadPhaseFile();
  VIEWER_OPTIONS options;
  std::string output, error;
  // A result of 1 is help or similar text for standard output with status 0. A result of 2 is a
  // usage error with status 2. Anything else continues.
  switch (ParseCommandLine(argc, argv, options, output, error)) {
    case 1: std::fputs(output.c_str(), stdout); return 0;
    case 2: std::fprintf(stderr, "%s\n", error.c_str()); return kExitUsage;
    default: break;
  }
  if (options.demo) {
    options.model_path = FindDemoModel();
    if (options.model_path.empty()) {
      std::fprintf(stderr, plat::Msg(plat::kMsgNoDemo), MediaFolderList().c_str());
      std::fputc('\n', stderr);
      return kExitFailed;
    }
  }
  const int result = RunViewer(options);
  // RunViewer's -1 becomes 255. Every other result passes through unchanged.
  return result == -1 ? kExitNoDisplay : result;
}

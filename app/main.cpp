#include <cstdio>
#include <string>

#include "app/command_line.h"
#include "app/viewer.h"

int main(int argc, char** argv) {
  VIEWER_OPTIONS options;
  std::string output, error;
  switch (ParseCommandLine(argc, argv, options, output, error)) {
    case 1:
      std::fputs(output.c_str(), stdout);
      return 0;
    case 2:
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    default:
      break;
  }
  const int result = RunViewer(options);
  return result == -1 ? 255 : result;
}

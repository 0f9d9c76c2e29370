#include "app/drop_targets.h"

#include "platform/draw2d.h"
#include "platform/log.h"
#include "platform/messages.h"

namespace {

// Neither the camera nor the song is played by this viewer yet.
int NotPlayedYet(const std::string& path) {
  plat::LogAdd(plat::Msg(plat::kMsgFileNotPlayedYet), path.c_str());
  plat::ConsolePrintf(plat::Msg(plat::kMsgFileNotPlayedYet), path.c_str());
  return -1;
}

}  // namespace

int UseCameraFile(const std::string& path) { return NotPlayedYet(path); }

int UseSongFile(const std::string& path) { return NotPlayedYet(path); }

/*
 * Runs the readers in the chain's order, and is the tail that each reader calls with its read
 * model: motions are baked in by the rig's mode, then the model is converted. RunModelReaders
 * compares the log's length so that a file no reader accepted is named only when nothing else was
 * logged.
 */
#include "runtime/model_loader.h"

#include <exception>

#include "convert/convert_read_model.h"
#include "readmodel/model_rig.h"
#include "runtime/reader_chain.h"
#include "runtime/streamed_bake.h"
#include "motion/motion_bake.h"
#include "platform/file.h"
#include "platform/load_phases.h"
#include "platform/log.h"
#include "platform/messages.h"

int BakeAndConvertReadModel(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig) {
  // The streamed bake does the whole tail itself, so the phases below are skipped.
  if (param.settings.stream_bake && rig.motions == kRigSearchMotions) {
    return LoadWithStreamedBake(param, model, rig);
  }
  {
    plat::LoadPhaseScope phase(plat::kPhaseMotion);
    switch (rig.motions) {
      case kRigSearchMotions:
        // Only a cancelled search stops the load; any other result goes on to conversion.
        if (FindAndBakeMotions(param, model, rig) == kLoadCancelled) return kLoadCancelled;
        break;
      case kRigStandaloneMotion:
        if (BakeStandaloneMotion(model, rig.motion_image, rig.motion_size) != 0) return -1;
        break;
      case kRigNoMotions: break;
    }
  }
  plat::LoadPhaseScope phase(plat::kPhaseConversion);
  return ConvertReadModel(param.settings, model, param.directory.c_str());
}

int RunModelReaders(const MODEL_LOAD_PARAM& param) {
  const size_t lines_before = plat::LogLines().size();
  try {
    // The chain ends with a null entry; any negative result other than a cancel moves on to the
    // next reader.
    for (const ModelReaderFn* reader = ModelReaderChain(); *reader; ++reader) {
      plat::LoadPhaseScope phase(plat::kPhaseParse);
      const int base = (*reader)(param, BakeAndConvertReadModel);
      if (base >= 0) return base;
      if (base == kLoadCancelled) {
        // The file is fine: the user stopped its load.
        plat::LogAdd(plat::Msg(plat::kMsgLoadCancelled), plat::FullPath(param.path).c_str());
        return kLoadCancelled;
      }
    }
  } catch (const std::exception&) {
    // Readers catch their own allocation failures; this is the backstop so
    // that nothing escapes the model system.
    plat::LogAdd(plat::Msg(plat::kMsgModelOutOfMemory), plat::FullPath(param.path).c_str());
    return -1;
  }
  // Every reader declined without a word: say what the file is not.
  if (plat::LogLines().size() == lines_before) {
    plat::LogAdd(plat::Msg(plat::kMsgNotAModel), plat::FullPath(param.path).c_str());
  }
  return -1;
}

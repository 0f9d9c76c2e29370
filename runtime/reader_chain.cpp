#include "runtime/reader_chain.h"

#include "formats/mqo_reader.h"
#include "formats/pmd_reader.h"
#include "formats/pmx_reader.h"
#include "motion/motion_only_reader.h"

const ModelReaderFn* ModelReaderChain() {
  // The extension plays no part in the choice.
  static const ModelReaderFn chain[] = {LoadMqoModel, LoadPmxModel, LoadPmdModel,
                                        LoadMotionOnlyModel, nullptr};
  return chain;
}

#include "model/runtime/reader_chain.h"

#include "model/readers/mqo_reader.h"
#include "model/readers/pmd_reader.h"
#include "model/readers/pmx_reader.h"

// Readers are offered a file in this order: MQO, PMX, PMD, motion-only VMD.
// The extension plays no part in the choice.
const ModelReaderFn* ModelReaderChain() {
  static const ModelReaderFn chain[] = {LoadMqoModel, LoadPmxModel, LoadPmdModel, nullptr};
  return chain;
}

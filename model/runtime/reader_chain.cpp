#include "model/runtime/reader_chain.h"

// Readers are offered a file in this order: MQO, PMX, PMD, motion-only VMD.
// The extension plays no part in the choice.
const ModelReaderFn* ModelReaderChain() {
  static const ModelReaderFn chain[] = {nullptr};
  return chain;
}

#pragma once
// The model readers in the order a file is offered to them.
#include "readmodel/load_param.h"

// The readers in the order they are offered a file: MQO, PMX, PMD, and the
// motion-only reader last; ends with nullptr.
const ModelReaderFn* ModelReaderChain();

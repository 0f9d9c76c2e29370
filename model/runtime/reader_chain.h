#pragma once
#include "model/runtime/model_system.h"

// A model reader: recognises its format by content and returns a model base
// handle, or a negative value (silently, for a foreign format).
using ModelReaderFn = int (*)(const MODEL_LOAD_PARAM& param);

// The readers in the order they are offered a file; ends with nullptr.
const ModelReaderFn* ModelReaderChain();

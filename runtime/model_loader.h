#pragma once
// The loader's part between the file image and the model base: the readers
// in their fixed order, and the steps every reader ends with (the motion
// search and bake, then the conversion).
#include "readmodel/load_param.h"
#include "runtime/reader_chain.h"

// The tail every reader hands its filled read model and rig to: PMD and PMX
// models get their numbered motion files baked in, a motion file given as
// the model is baked as its only motion, then the read model is converted.
// The model base handle, or -1 (logged once; silently when a motion-only
// image cannot be baked, which the loader reports as an unknown format), or
// kLoadCancelled (silently) when the progress hook stopped the motion bake.
int BakeAndConvertReadModel(const MODEL_LOAD_PARAM& param, READ_MODEL& model, MODEL_RIG& rig);

// Offers the file image to every reader in turn; the first model base wins.
// A file that no reader accepts, or whose reading ran out of memory, gets
// one log line naming it, and so does a load whose progress hook stopped its
// motion bake (then no other reader is tried). The model base handle, -1, or
// kLoadCancelled.
int RunModelReaders(const MODEL_LOAD_PARAM& param);

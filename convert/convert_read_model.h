#pragma once
// The read-model conversion: the only producer of model bases.
#include "convert/material_texture.h"
#include "readmodel/read_model.h"

struct MODEL_LOAD_SETTINGS;

// Turns a filled read model into a model base (changing the read model on
// the way) and returns its handle, or -1 after logging one line. directory:
// the model file's directory (UTF-8) or null; reader: optional texture file
// reader (null reads from disk).
int ConvertReadModel(const MODEL_LOAD_SETTINGS& settings, READ_MODEL& model, const char* directory,
                     const TEXTURE_FILE_READER* reader = nullptr);

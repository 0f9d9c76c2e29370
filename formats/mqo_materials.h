#pragma once
// The materials of an MQO file (its Material chunk), read before the
// objects that name them by number.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "readmodel/read_model.h"

// Adds every material of the Material chunk to the read model, in file
// order, and appends it to materials; reading starts at start (past the
// header) and stops after the chunk or at the end of the data. 0, or -1
// after logging one line.
int ReadMqoMaterials(READ_MODEL& model, const uint8_t* image, size_t size, size_t start,
                     std::vector<READ_MATERIAL*>& materials);

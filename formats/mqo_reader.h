#pragma once
// The MQO reader: Metasequoia text models (the control panel's backdrop).
// One frame and one mesh per object, nested by the objects' depth; materials
// with diffuse, alpha-plane and bump textures; faces of three or four corners
// with per-corner UVs and colours; mirrored copies where an object asks for
// them. No bones, weights, morphs, physics or motions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "readmodel/read_model.h"
#include "readmodel/load_param.h"
#include "readmodel/model_rig.h"

// Most objects one object may name with "M" (different material numbers).
constexpr int kMqoMaxObjectMaterials = 1024;
// Deepest "depth" of an object the reader nests.
constexpr int kMqoMaxDepth = 256;

// True when the image starts with the format's first header line.
bool IsMqoImage(const uint8_t* image, size_t size);

// Fills an initialised read model from an MQO file image (size bytes; a
// terminating zero byte is allowed but not needed). Sets the model flags and
// the path and file name. 0 on success; -1 after logging one line. The image
// must pass IsMqoImage. The caller converts and terminates the read model.
int ReadMqoModel(READ_MODEL& model, const uint8_t* image, size_t size, const std::string& path,
                 const std::string& file_name);

// Reader entry of the loader's chain: -1 without a message for a file that
// is not MQO; else reads, hands the read model to tail (which converts it),
// frees it and returns what tail returned, or -1 after logging one line.
int LoadMqoModel(const MODEL_LOAD_PARAM& param, READ_MODEL_TAIL tail);

#pragma once
#include "platform/handle.h"
#include "platform/math_types.h"

struct MODEL_BASE;

// One drawable, animatable instance of a model base (the record of a model
// handle).
struct MODEL : plat::HANDLE_HEADER {
  int base_handle = -1;
  MODEL_BASE* base = nullptr;
  VECTOR3F translation{0, 0, 0};
  VECTOR3F scale{1, 1, 1};
  unsigned char matrices_valid = 0;
  unsigned char visible = 1;
};

// Builds the instance on a model base under an already taken model handle;
// the instance takes the model base's reference. 0 or -1.
int CreateModelInstance(MODEL* model, int base_handle);
// Releases what the instance owns, including its model base reference.
void DestroyModelInstance(MODEL* model);

int SetModelPosition(int handle, VECTOR3F position);
int SetModelScale(int handle, VECTOR3F scale);

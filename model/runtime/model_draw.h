#pragma once

// Draws one model instance with the current camera, lights and drawing area.
// 0, or -1 for an invalid handle or a failed draw.
int DrawModel(int handle);

#pragma once
// How the process takes memory from the system. A model load fills tens of
// megabytes of fresh arrays (the file, the read model, decoded textures and
// their mipmaps, the converted model, the GL driver's own copies); taken in
// 4 KiB pages, each first touch is a page fault, and on a virtual machine
// those faults cost more than the work. Called first thing in main, this
// makes the heap grow in large steps marked for transparent huge pages
// (2 MiB a fault where the system allows them) and keeps freed memory for
// the next load instead of returning and faulting it in again.
namespace plat {

void PrepareProcessMemory();
// Gives the heap's free memory back to the system: after a model goes (a
// model replaced or taken out of the scene), so that the process shrinks
// instead of keeping it for a load that may never come.
void ReturnFreedMemory();

}  // namespace plat

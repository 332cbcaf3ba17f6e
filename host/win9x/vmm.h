// Host controls of the VMM services: failure injection for the heap and the
// caller context that Map_Flat reads.
#pragma once
#include <cstdint>

#include "kernel/vmm.h"

namespace win9x {

// Makes the n-th _HeapAllocate from now fail (1 = the next one); 0 turns it off.
void SetHeapFailAt(uint32_t n);
// Blocks taken with _HeapAllocate and not yet freed.
uint32_t HeapBlocksInUse();

// The client register block Map_Flat reads (null: none).
void SetCurrentClientRegs(Client_Reg_Struc* regs);
// Host address that a segment (selector) value stands for; null removes it.
void SetSegmentBase(uint32_t selector, void* base);
void ClearSegments();

}  // namespace win9x

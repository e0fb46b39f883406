// The primitive slot table: 111 function-pointer slots, one per vector or FFT
// primitive, that the public entry points of vector.h and fft.h jump through.
//
// Contract:
// - From load every slot holds the generic form of its primitive (the slots
//   are constant-initialised, so primitives work even from static
//   initialisers). mrvInit switches every slot to the SSE2 form once per
//   process when mrvHasSse2() is 1 (an Intel or AMD processor with SSE2), and
//   leaves them generic otherwise.
// - Threading: each slot is an atomic pointer that always holds a complete,
//   valid form, so a primitive called during the switch runs one form or the
//   other. The started and done flags are atomic: a second mrvInit returns 1
//   at once, even while the first is still filling the slots.
#pragma once

namespace mrv {

inline constexpr int kMrvSlotCount = 111;
inline constexpr int kMrvColumnGeneric = 0;
inline constexpr int kMrvColumnSse2 = 1;

// Copies column 0 (generic) or 1 (SSE2) of every row into its slot, in slot
// order. 1 on success; 0 for a column that is not 0 or 1, or at the first
// row without an entry in that column (the slots written so far keep their
// new forms).
int mrvFillDispatchSlots(int column);

// One-time choice of the column from mrvHasSse2(): SSE2 first when it
// reports 1, then generic. 1 on success or when already done, 0 when no
// candidate column could be filled.
int mrvInitDispatch();

// One-time start-up of the signal primitives library. 1 on success or when
// already started (also while another thread is still starting it), 0 on
// failure; the primitives work in either case.
int mrvInit();

// --- Test seams -------------------------------------------------------------
// Which column slot `slot` holds now: 0 generic, 1 SSE2, -1 a bad slot number.
int mrvDispatchSlotColumn(int slot);
// The column mrvInitDispatch chose, or -1 before it has run.
int mrvDispatchChosenColumn();
// Puts every slot back to its generic form and clears the started and done
// flags, as at load. Tests only: not safe while primitives run elsewhere.
void mrvResetDispatchForTest();

} // namespace mrv

// SPDX-License-Identifier: MIT
// The launcher's bounded copy of a text into a buffer of fixed size. Window-free, so it
// builds and is tested on every platform.
#pragma once

#include <cstdint>

// The Windows status that CopyBounded returns when the destination is too small
// (STRSAFE_E_INSUFFICIENT_BUFFER): negative as a 32-bit value.
constexpr int32_t kCopyInsufficientBuffer = static_cast<int32_t>(0x8007007Au);

// Copies the zero-terminated source into destination, a buffer of capacity bytes. Returns 0
// once the terminating zero has been copied. When the capacity runs out first, the copy is
// cut, the destination's last byte becomes the terminating zero and the result is
// kCopyInsufficientBuffer; a capacity below 1 writes nothing and gives the same result.
int32_t CopyBounded(const char* source, int capacity, char* destination);

// One element of every transform: the same position of kLanes<T>
// sequences at once, one per lane, held as their real parts and then their
// imaginary parts, 64 bytes each: one AVX-512 register, two AVX2 or four
// SSE2 ones. Every transform runs on all lanes at once, so the butterflies
// need no shuffles and each lane sees exactly the operations a lone
// sequence would: the result does not depend on the lane, the batch, or
// the instruction set that ran it.
//
// T is float (sixteen lanes) or double (eight): the call transforms in
// float where its result allows it and in double where it does not
// (wiener_weight.h); both are one implementation.
#pragma once

namespace sorvel::dft {

template <class T>
inline constexpr int kLanes = 64 / static_cast<int>(sizeof(T));

template <class T>
struct alignas(64) Lanes {
    T re[kLanes<T>];
    T im[kLanes<T>];
};

// An entry of the tables: a root, a chirp or a kernel coefficient, the same
// for every lane.
template <class T>
struct Complex {
    T re, im;
};

}  // namespace sorvel::dft

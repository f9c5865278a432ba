// The vectors of the transform's kernels, in the compiler's generic vector
// types, so that one source serves every instruction set: the file that
// includes this one defines SORVEL_KERNEL_ISA (the namespace everything
// here lives in, so that no inline function is shared by files compiled
// for different sets) and SORVEL_VECTOR_BYTES (16 for SSE2, 32 for AVX2,
// 64 for AVX-512), and is compiled for that set. Only element-wise
// arithmetic, shuffles and exact conversions are used, and no file of the
// transforms contracts a multiply and an add into one FMA (the build
// compiles them with -ffp-contract=off), so every set gives the same bits.
//
// A Lanes element is kParts<T> vectors of each of its real and imaginary
// parts; a butterfly runs on one part at a time, which keeps a radix-8
// butterfly in the sixteen registers of SSE2 and AVX2.
#pragma once

#include <cstring>
#include <type_traits>
#include <utility>

#include "dft/lanes.h"

#if !defined(SORVEL_KERNEL_ISA) || !defined(SORVEL_VECTOR_BYTES)
#error "define SORVEL_KERNEL_ISA and SORVEL_VECTOR_BYTES first"
#endif

// The kernels' building blocks are always inlined: out of line, a
// butterfly's values would go through memory.
#define SORVEL_INLINE inline __attribute__((always_inline))

namespace sorvel::dft::SORVEL_KERNEL_ISA {

template <class T>
struct VectorsOf;

// The value vector, and the float, int and 16-bit sample vectors of as
// many elements.
template <>
struct VectorsOf<float> {
    typedef float value __attribute__((vector_size(SORVEL_VECTOR_BYTES)));
    typedef float floats __attribute__((vector_size(SORVEL_VECTOR_BYTES)));
    typedef int ints __attribute__((vector_size(SORVEL_VECTOR_BYTES)));
    typedef unsigned short samples __attribute__((vector_size(SORVEL_VECTOR_BYTES / 2)));
};

template <>
struct VectorsOf<double> {
    typedef double value __attribute__((vector_size(SORVEL_VECTOR_BYTES)));
    typedef float floats __attribute__((vector_size(SORVEL_VECTOR_BYTES / 2)));
    typedef int ints __attribute__((vector_size(SORVEL_VECTOR_BYTES / 2)));
    typedef unsigned short samples __attribute__((vector_size(SORVEL_VECTOR_BYTES / 4)));
};

template <class T>
using V = typename VectorsOf<T>::value;

// Elements per vector, and vectors per Lanes part.
template <class T>
inline constexpr int kWidth = SORVEL_VECTOR_BYTES / static_cast<int>(sizeof(T));
template <class T>
inline constexpr int kParts = kLanes<T> / kWidth<T>;

// Element 0 everywhere. (Not V<T>{} + v: adding zero is no no-op for -0,
// so the compiler keeps the addition.)
template <class T, std::size_t... I>
SORVEL_INLINE V<T> broadcastFirst(const V<T>& v, std::index_sequence<I...>)
{
    return __builtin_shufflevector(v, v, (I * 0)...);
}

template <class T>
SORVEL_INLINE V<T> setAll(T v)
{
    V<T> first{};
    first[0] = v;
    return broadcastFirst<T>(first, std::make_index_sequence<kWidth<T>>());
}

template <class T>
SORVEL_INLINE V<T> loadu(const T* p)
{
    V<T> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
SORVEL_INLINE void storeu(T* p, const V<T>& v)
{
    std::memcpy(p, &v, sizeof v);
}

// The bits of one vector as another of the same size.
template <class To, class From>
SORVEL_INLINE To bitCast(const From& from)
{
    static_assert(sizeof(To) == sizeof(From), "same size");
    To to;
    std::memcpy(&to, &from, sizeof to);
    return to;
}

// kWidth<T> floats, 16-bit samples or values widened to T, and values
// rounded to float; all exact but the last.
template <class T>
SORVEL_INLINE V<T> fromFloats(const float* p)
{
    typename VectorsOf<T>::floats f;
    std::memcpy(&f, p, sizeof f);
    return __builtin_convertvector(f, V<T>);
}

template <class T>
SORVEL_INLINE V<T> fromSamples(const unsigned short* p)
{
    typename VectorsOf<T>::samples s;
    std::memcpy(&s, p, sizeof s);
    // Through int: the compilers widen 16-bit lanes well, but convert them
    // to floating point one at a time.
    return __builtin_convertvector(__builtin_convertvector(s, typename VectorsOf<T>::ints), V<T>);
}

template <class T>
SORVEL_INLINE void toFloats(float* p, const V<T>& v)
{
    const auto f = __builtin_convertvector(v, typename VectorsOf<T>::floats);
    std::memcpy(p, &f, sizeof f);
}

// max(v, 0), 0 for NaN too (a NaN compares false).
template <class T>
SORVEL_INLINE V<T> clipped(const V<T>& v)
{
    return v > 0 ? v : V<T>{};
}

template <class T>
SORVEL_INLINE V<T> larger(const V<T>& a, const V<T>& b)
{
    return a > b ? a : b;
}

template <class T>
SORVEL_INLINE T largestElement(const V<T>& v)
{
    T top = v[0];
    for (int e = 1; e < kWidth<T>; ++e)
        top = v[e] > top ? v[e] : top;
    return top;
}

// The elements of a and b alternately, from the low halves or the high.
template <class T, std::size_t... I>
SORVEL_INLINE V<T> interleaveLow(const V<T>& a, const V<T>& b, std::index_sequence<I...>)
{
    return __builtin_shufflevector(a, b, (I % 2 ? kWidth<T> + I / 2 : I / 2)...);
}

template <class T, std::size_t... I>
SORVEL_INLINE V<T> interleaveHigh(const V<T>& a, const V<T>& b, std::index_sequence<I...>)
{
    constexpr int h = kWidth<T> / 2;
    return __builtin_shufflevector(a, b, (I % 2 ? kWidth<T> + h + I / 2 : h + I / 2)...);
}

// The even elements of a then of b, or the odd ones.
template <class T, std::size_t... I>
SORVEL_INLINE V<T> evens(const V<T>& a, const V<T>& b, std::index_sequence<I...>)
{
    return __builtin_shufflevector(a, b, (2 * I)...);
}

template <class T, std::size_t... I>
SORVEL_INLINE V<T> odds(const V<T>& a, const V<T>& b, std::index_sequence<I...>)
{
    return __builtin_shufflevector(a, b, (2 * I + 1)...);
}

template <class T>
using WidthSequence = std::make_index_sequence<kWidth<T>>;

// (re, im) pairs in two vectors into a vector of each part, and back.
template <class T>
SORVEL_INLINE void deinterleave(const V<T>& a, const V<T>& b, V<T>& re, V<T>& im)
{
    re = evens<T>(a, b, WidthSequence<T>());
    im = odds<T>(a, b, WidthSequence<T>());
}

template <class T>
SORVEL_INLINE void interleave(const V<T>& re, const V<T>& im, V<T>& a, V<T>& b)
{
    a = interleaveLow<T>(re, im, WidthSequence<T>());
    b = interleaveHigh<T>(re, im, WidthSequence<T>());
}

// Transposes kWidth<T> vectors, element j of vector i going to element i
// of vector j: each round interleaves vector i with vector i + width / 2,
// and log2(width) rounds make the transpose.
template <class T>
SORVEL_INLINE void transpose(V<T> (&v)[kWidth<T>])
{
    constexpr int w = kWidth<T>;
    for (int round = 1; round < w; round *= 2) {
        V<T> t[w];
        for (int i = 0; i < w / 2; ++i) {
            t[2 * i] = interleaveLow<T>(v[i], v[i + w / 2], WidthSequence<T>());
            t[2 * i + 1] = interleaveHigh<T>(v[i], v[i + w / 2], WidthSequence<T>());
        }
        for (int i = 0; i < w; ++i)
            v[i] = t[i];
    }
}

// Complex values of one part's lanes.
template <class T>
struct Pair {
    V<T> re, im;
};

template <class T>
SORVEL_INLINE Pair<T> operator+(const Pair<T>& a, const Pair<T>& b)
{
    return {a.re + b.re, a.im + b.im};
}

template <class T>
SORVEL_INLINE Pair<T> operator-(const Pair<T>& a, const Pair<T>& b)
{
    return {a.re - b.re, a.im - b.im};
}

template <class T>
SORVEL_INLINE Pair<T> scaled(const Pair<T>& a, const V<T>& s)
{
    return {a.re * s, a.im * s};
}

// A table entry broadcast to every lane.
template <class T>
struct Root {
    V<T> re, im;
};

template <class T>
SORVEL_INLINE Root<T> broadcast(const Complex<T>& w)
{
    return {setAll<T>(w.re), setAll<T>(w.im)};
}

// a * w, or a * conj(w) where Conjugate: the tables hold the forward
// roots exp(-2 pi i k / n), and the inverse transform uses their
// conjugates.
template <bool Conjugate, class T>
SORVEL_INLINE Pair<T> times(const Pair<T>& a, const Root<T>& w)
{
    if (!Conjugate)
        return {a.re * w.re - a.im * w.im, a.re * w.im + a.im * w.re};
    return {a.re * w.re + a.im * w.im, a.im * w.re - a.re * w.im};
}

// a * -i for Forward (the quarter turn of exp(-2 pi i / 4)), a * i otherwise.
template <bool Forward, class T>
SORVEL_INLINE Pair<T> quarterTurn(const Pair<T>& a)
{
    if (Forward)
        return {a.im, V<T>{} - a.re};
    return {V<T>{} - a.im, a.re};
}

// Part P of a Lanes element.
template <int P, class T>
SORVEL_INLINE Pair<T> load(const Lanes<T>& a)
{
    return {loadu(a.re + P * kWidth<T>), loadu(a.im + P * kWidth<T>)};
}

template <int P, class T>
SORVEL_INLINE void store(Lanes<T>& a, const Pair<T>& v)
{
    storeu(a.re + P * kWidth<T>, v.re);
    storeu(a.im + P * kWidth<T>, v.im);
}

// Calls f with each part's index as a compile-time constant.
template <class F, int... P>
SORVEL_INLINE void forEachPartOf(F& f, std::integer_sequence<int, P...>)
{
    (f(std::integral_constant<int, P>()), ...);
}

template <class T, class F>
SORVEL_INLINE void forEachPart(F&& f)
{
    forEachPartOf(f, std::make_integer_sequence<int, kParts<T>>());
}

}  // namespace sorvel::dft::SORVEL_KERNEL_ISA

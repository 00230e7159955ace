#pragma once
// Inner loops of the neural tagger: portable versions (Eigen) and, for x86-64
// processors that have AVX2, FMA and F16C, versions using them. Which one
// runs is the caller's choice (cpu_has_avx2() once at load), so a build for
// plain x86-64 still uses the wider instructions where they exist. Both give
// the same results up to float rounding, and the recurrent weights the AVX2
// loops read in half precision.

#include <cstdint>
#include <cstring>
#include <vector>

namespace core::kwnlp::kernels {

// Four floats with the compiler's generic vectors (SSE2, NEON, ...), for the
// portable loops; load4/store4 read and write them at any alignment.
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// True when this processor (and its operating system) supports AVX2, FMA and
// F16C (half-precision conversion).
bool cpu_has_avx2();

// out (n x m, row-major) = bias (m) + x (n x k, rows ldx floats apart) * w
// (k x m, row-major).
// `panels`, when given, is w as projection_panels() lays it out, which both
// kinds of loops read faster.
void project(const float* x, int n, int k, int ldx, const float* w, const float* bias, int m, float* out, bool avx2,
             const float* panels = nullptr);

// w (k x m) in panels of 16 columns, each panel's rows one after another;
// empty when m is not a multiple of 64.
std::vector<float> projection_panels(const float* w, int k, int m);

// One bidirectional LSTM layer over n steps, gates in the order input,
// forget, cell, output. pre: n x 8 hidden, each step's input share of the
// forward gates then of the backward ones (bias included); rec_forward /
// rec_backward: hidden x 4 hidden, the recurrent weights transposed; states:
// n x 2 hidden, forward then backward state of each step.
// panels_forward / panels_backward, when given, are the same weights as
// recurrent_panels() lays them out, which the AVX2 loop then reads instead.
void bilstm(const float* pre, int n, int hidden, const float* rec_forward, const float* rec_backward, float* states,
            bool avx2, const uint16_t* panels_forward = nullptr, const uint16_t* panels_backward = nullptr);
// The same over several sequences at once: sequence k takes the rows
// starts[k] to starts[k + 1] of `pre` and `states`. Each step reads the
// recurrent weights once for all sequences still running.
void bilstm(const float* pre, const int* starts, int count, int hidden, const float* rec_forward,
            const float* rec_backward, float* states, bool avx2, const uint16_t* panels_forward = nullptr,
            const uint16_t* panels_backward = nullptr);

// Recurrent weights (hidden x 4 hidden) rounded to half precision, in panels
// of 32 columns, each panel's rows one after another: a step streams all of
// them, and reads half the bytes in address order. Empty when hidden is not
// a multiple of 8 or the processor lacks the AVX2 loops.
std::vector<uint16_t> recurrent_panels(const float* w, int hidden);

// out (width) = the sum over rows[0..count) of scale[r] times the int8
// values of table row r (rows width bytes apart).
void sum_rows(const int8_t* table, const float* scale, const uint32_t* rows, int count, int width, float* out,
              bool avx2);

// x[i] = tanh(x[i]) for n values.
void tanh_inplace(float* x, int n, bool avx2);

}  // namespace core::kwnlp::kernels

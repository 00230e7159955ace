/*
 * Dense kernels for the neural tagger: projections (x times a weight matrix plus bias), a batched
 * bidirectional LSTM layer, scaled sums of int8 table rows and in-place tanh. Each public entry
 * point takes an `avx2` flag and runs an AVX2/FMA path when that flag is set and the build targets
 * x86-64 with GCC-style intrinsics, otherwise a portable Eigen or plain-loop path. Callers are
 * expected to pass cpu_has_avx2() as the flag. Weights can be pre-arranged once into panels
 * (projection_panels(), recurrent_panels()) so the hot loops read them in address order. The LSTM
 * keeps its running state in one scratch block, ordered longest sequence first.
 */
#include "core/kwnlp_kernels.h"

#include <eigen3/Eigen/Core>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
// Set only for x86-64 GCC-compatible compilers, because the AVX2 path needs cpuid.h, the
// intrinsics and the target attribute.
#define KW_HAVE_AVX2_KERNELS 1
#else
#define KW_HAVE_AVX2_KERNELS 0
#endif

namespace core::kwnlp::kernels {

namespace {

using RowMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using Strided = Eigen::Map<const RowMatrix, 0, Eigen::OuterStride<>>;

float sigmoid(float x) { return 1.0f / (1.0f + std::exp(-x)); }

// The gates of one direction at one step: g (4 hidden) in, c and h updated.
void cell_portable(const float* g, float* c, float* h, int H)
{
    using Array = Eigen::Map<Eigen::ArrayXf>;
    using ConstArray = Eigen::Map<const Eigen::ArrayXf>;
    // Gate layout inside g: input, forget, cell candidate and output, each H values long, in that
    // order.
    const ConstArray in(g, H), forget(g + H, H), cell(g + 2 * H, H), out(g + 3 * H, H);
    Array cs(c, H), hs(h, H);
    // c' = sigmoid(forget) * c + sigmoid(in) * tanh(cell). This is computed before h, which reads
    // the updated c.
    cs = forget.logistic() * cs + in.logistic() * cell.tanh();
    hs = out.logistic() * cs.tanh();
}

// x is n rows of k values with row stride ldx. w is k x m row-major. out is n x m with row stride
// m, and bias is added to every row.
void project_portable(const float* x, int n, int k, int ldx, const float* w, const float* bias, int m, float* out)
{
    const Strided xs(x, n, k, Eigen::OuterStride<>(ldx));
    const Eigen::Map<const RowMatrix> ws(w, k, m);
    Eigen::Map<RowMatrix> o(out, n, m);
    o.noalias() = xs * ws;
    o.rowwise() += Eigen::Map<const Eigen::RowVectorXf>(bias, m);
}

// R rows of out over NP panels of 16 columns (projection_panels()), the sums
// in registers: unlike a general product, nothing is repacked per call.
template <int R, int NP>
void project_panel_block_portable(const float* x, int k, int ldx, const float* panels, const float* bias, int m,
                                  float* out, int panel)
{
    // Each acc[r] covers 16 columns per panel in steps of four, and starts from the bias so no
    // separate add is needed.
    Float4 acc[R][4 * NP];
    const float* base[NP];
    for (int q = 0; q < NP; ++q) {
        // Panel q is k rows of 16 consecutive floats, hence the 16 * k stride between panels.
        base[q] = panels + static_cast<size_t>(panel + q) * 16 * k;
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < 4; ++c)
                acc[r][4 * q + c] = load4(bias + (panel + q) * 16 + 4 * c);
    }
    for (int kk = 0; kk < k; ++kk) {
        Float4 w[4 * NP];
        for (int q = 0; q < NP; ++q)
            for (int c = 0; c < 4; ++c)
                w[4 * q + c] = load4(base[q] + static_cast<size_t>(kk) * 16 + 4 * c);
        for (int r = 0; r < R; ++r) {
            const float xs = x[static_cast<size_t>(r) * ldx + kk];
            const Float4 xv = {xs, xs, xs, xs};
            for (int c = 0; c < 4 * NP; ++c)
                acc[r][c] += xv * w[c];
        }
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < NP; ++q)
            for (int c = 0; c < 4; ++c)
                store4(out + static_cast<size_t>(r) * m + (panel + q) * 16 + 4 * c, acc[r][4 * q + c]);
}

// project_portable() from panels; m a multiple of 64.
void project_panels_portable(const float* x, int n, int k, int ldx, const float* panels, const float* bias, int m,
                             float* out)
{
    // Example: m = 128 gives 8 panels. The single-row loop steps q by 2, so the count must be
    // even.
    const int count = m / 16;
    int i = 0;
    // Rows are taken two at a time with one panel each. A leftover odd row is then done one row at
    // a time over two panels.
    for (; i + 2 <= n; i += 2)
        for (int q = 0; q < count; ++q)
            project_panel_block_portable<2, 1>(x + static_cast<size_t>(i) * ldx, k, ldx, panels, bias, m,
                                               out + static_cast<size_t>(i) * m, q);
    for (; i < n; ++i)
        for (int q = 0; q < count; q += 2)
            project_panel_block_portable<1, 2>(x + static_cast<size_t>(i) * ldx, k, ldx, panels, bias, m,
                                               out + static_cast<size_t>(i) * m, q);
}

// Sequences in the order they run out: longest first, so that the ones
// still running at a step are always the first rows of the scratch space.
std::vector<int> longest_first(const int* starts, int count)
{
    // Sequence k spans tokens starts[k] to starts[k + 1]. Example: starts {0, 3, 8, 10} gives
    // lengths 3, 5, 2 and order {1, 0, 2}.
    std::vector<int> order(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k)
        order[static_cast<size_t>(k)] = k;
    // A stable sort keeps sequences of equal length in their input order, so the order is
    // deterministic.
    std::stable_sort(order.begin(), order.end(), [&](int x, int y) {
        return starts[x + 1] - starts[x] > starts[y + 1] - starts[y];
    });
    return order;
}

// The batched layer, parameterised by how gates are accumulated and applied.
template <typename Accumulate, typename Cell>
void bilstm_batch(const float* pre, const int* starts, int count, int H, float* states, Accumulate accumulate,
                  Cell cell)
{
    // With no sequences there is nothing to do, and `starts` is not read.
    if (count <= 0)
        return;
    const std::vector<int> order = longest_first(starts, count);
    auto length = [&](int r) { return starts[order[static_cast<size_t>(r)] + 1] - starts[order[static_cast<size_t>(r)]]; };
    // G is the four gates of one direction and S is one state. The scratch holds gates, cell and
    // hidden state for each direction and each sequence row.
    const size_t B = static_cast<size_t>(count), G = 4 * static_cast<size_t>(H), S = static_cast<size_t>(H);
    // Zero-filled, so every sequence starts with c = h = 0.
    std::vector<float> scratch(B * (2 * G + 4 * S), 0.0f);
    float* gf = scratch.data();
    float* gb = gf + B * G;
    float* cf = gb + B * G;
    float* cb = cf + B * S;
    float* hf = cb + B * S;
    float* hb = hf + B * S;
    // `active` counts scratch rows still running. Because the order is longest first, those rows
    // are always 0 to active - 1, and a finished row's c and h are never overwritten by a
    // still-running one.
    int active = count;
    for (int step = 0; active > 0; ++step) {
        // Drops finished rows from the end. Example: lengths {5, 3, 2} give active 3 at steps 0
        // and 1, 2 at step 2, 1 at steps 3 and 4, then the loop stops.
        while (active > 0 && length(active - 1) <= step)
            --active;
        if (active == 0)
            break;
        for (int r = 0; r < active; ++r) {
            const int first = starts[order[static_cast<size_t>(r)]];
            // Each token of `pre` holds 2G values, the forward gates first and then the backward
            // ones. The forward direction reads token `step`.
            const float* pf = pre + static_cast<size_t>(first + step) * 2 * G;
            // The backward direction walks the same sequence from its last token. Example: length
            // 5 at step 1 reads token first + 3.
            const float* pb = pre + static_cast<size_t>(first + length(r) - 1 - step) * 2 * G + G;
            std::copy(pf, pf + G, gf + r * G);
            std::copy(pb, pb + G, gb + r * G);
        }
        // At step 0 the previous h is all zeros, so the recurrent product would add nothing and is
        // skipped.
        if (step > 0)
            accumulate(hf, gf, hb, gb, active);
        for (int r = 0; r < active; ++r) {
            const int first = starts[order[static_cast<size_t>(r)]];
            cell(gf + r * G, cf + r * S, hf + r * S);
            cell(gb + r * G, cb + r * S, hb + r * S);
            // Each token of `states` holds 2S values: forward h, then backward h at the token the
            // backward pass just reached.
            std::copy(hf + r * S, hf + (r + 1) * S, states + static_cast<size_t>(first + step) * 2 * S);
            std::copy(hb + r * S, hb + (r + 1) * S, states + static_cast<size_t>(first + length(r) - 1 - step) * 2 * S + S);
        }
    }
}

// Portable recurrent product: one Eigen matrix product per direction over all active rows.
void bilstm_portable(const float* pre, const int* starts, int count, int H, const float* rec_f, const float* rec_b,
                     float* states)
{
    const Eigen::Map<const RowMatrix> wf(rec_f, H, 4 * H), wb(rec_b, H, 4 * H);
    auto accumulate = [&](const float* hf, float* gf, const float* hb, float* gb, int rows) {
        Eigen::Map<RowMatrix>(gf, rows, 4 * H).noalias() += Eigen::Map<const RowMatrix>(hf, rows, H) * wf;
        Eigen::Map<RowMatrix>(gb, rows, 4 * H).noalias() += Eigen::Map<const RowMatrix>(hb, rows, H) * wb;
    };
    bilstm_batch(pre, starts, count, H, states, accumulate,
                 [H](const float* g, float* c, float* h) { cell_portable(g, c, h, H); });
}

// out = sum over the listed rows of scale[row] * table[row], with table holding int8 values of
// `width` columns. A row listed twice counts twice, and count 0 gives zeros.
void sum_rows_portable(const int8_t* table, const float* scale, const uint32_t* rows, int count, int width,
                       float* out)
{
    std::fill(out, out + width, 0.0f);
    for (int k = 0; k < count; ++k) {
        const float s = scale[rows[k]];
        const int8_t* q = table + static_cast<size_t>(rows[k]) * width;
        for (int j = 0; j < width; ++j)
            out[j] += s * static_cast<float>(q[j]);
    }
}

#if KW_HAVE_AVX2_KERNELS

// These functions are compiled for AVX2, FMA and F16C whatever the build's base target. They may
// only be called once cpu_has_avx2() is true.
#define KW_AVX2 __attribute__((target("avx2,fma,f16c")))

// e^x to about a float's precision (Cephes' expf), eight at a time.
KW_AVX2 inline __m256 exp8(__m256 x)
{
    // The clamp keeps the power of two built below inside the normal float exponent range, so huge
    // inputs saturate instead of wrapping the exponent bits.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.0f)), _mm256_set1_ps(88.0f));
    // fx becomes the rounded base-2 exponent. The two fnmadd steps then take fx times a two-part
    // constant off x, which keeps the remainder accurate.
    __m256 fx = _mm256_fmadd_ps(x, _mm256_set1_ps(1.44269504088896341f), _mm256_set1_ps(0.5f));
    fx = _mm256_floor_ps(fx);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(0.693359375f), x);
    x = _mm256_fnmadd_ps(fx, _mm256_set1_ps(-2.12194440e-4f), x);
    __m256 y = _mm256_set1_ps(1.9875691500e-4f);
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.3981999507e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(8.3334519073e-3f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(4.1665795894e-2f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(1.6666665459e-1f));
    y = _mm256_fmadd_ps(y, x, _mm256_set1_ps(5.0000001201e-1f));
    // The polynomial approximates e to the power of the small remainder.
    y = _mm256_fmadd_ps(y, _mm256_mul_ps(x, x), _mm256_add_ps(x, _mm256_set1_ps(1.0f)));
    // Builds the power of two for fx directly from exponent bits and scales the polynomial by it.
    const __m256i e = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(fx), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(y, _mm256_castsi256_ps(e));
}

// 1 / (1 + e^-x), eight lanes at a time. exp8's clamp keeps the result finite for any input.
KW_AVX2 inline __m256 sigmoid8(__m256 x)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    return _mm256_div_ps(one, _mm256_add_ps(one, exp8(_mm256_sub_ps(_mm256_setzero_ps(), x))));
}

// 1 - 2 / (e^2x + 1): exact at both ends, absolute error near 0 ~1e-7.
KW_AVX2 inline __m256 tanh8(__m256 x)
{
    const __m256 one = _mm256_set1_ps(1.0f);
    // Large positive x saturates e, so 2 / (e + 1) goes to 0 and the result to 1. Large negative x
    // sends e to 0 and the result to -1.
    const __m256 e = exp8(_mm256_add_ps(x, x));
    return _mm256_sub_ps(one, _mm256_div_ps(_mm256_set1_ps(2.0f), _mm256_add_ps(e, one)));
}

// R rows of out = bias + x * w, 8 C columns at a time in registers (R x C
// accumulators), so that each row of w read serves R rows of x.
// With `bias` null, the sums start from what is in `out` instead.
template <int R, int C>
KW_AVX2 int project_block(const float* x, int k, int ldx, const float* w, const float* bias, int m, float* out, int j)
{
    // Handles 8 * C columns per pass and returns the first column it did not reach, for the next,
    // narrower block.
    for (; j + 8 * C <= m; j += 8 * C) {
        __m256 acc[R][C];
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                acc[r][c] = _mm256_loadu_ps(bias ? bias + j + 8 * c : out + static_cast<size_t>(r) * m + j + 8 * c);
        for (int kk = 0; kk < k; ++kk) {
            const float* wr = w + static_cast<size_t>(kk) * m + j;
            __m256 wv[C];
            for (int c = 0; c < C; ++c)
                wv[c] = _mm256_loadu_ps(wr + 8 * c);
            for (int r = 0; r < R; ++r) {
                const __m256 xv = _mm256_broadcast_ss(x + static_cast<size_t>(r) * ldx + kk);
                for (int c = 0; c < C; ++c)
                    acc[r][c] = _mm256_fmadd_ps(xv, wv[c], acc[r][c]);
            }
        }
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < C; ++c)
                _mm256_storeu_ps(out + static_cast<size_t>(r) * m + j + 8 * c, acc[r][c]);
    }
    // Example: m = 100 with C = 2 stops at j = 96.
    return j;
}

// Projects R rows of x: wide blocks first, then 8-column blocks, then single columns. The
// bias-null accumulate rule holds for every part.
template <int R>
KW_AVX2 void project_rows(const float* x, int k, int ldx, const float* w, const float* bias, int m, float* out)
{
    // Four rows use two column registers and fewer rows use four, so each block keeps at most
    // eight accumulators.
    int j = project_block<R, R >= 4 ? 2 : 4>(x, k, ldx, w, bias, m, out, 0);
    j = project_block<R, 1>(x, k, ldx, w, bias, m, out, j);
    // Scalar tail for the last m % 8 columns. Example: m = 100, R = 4 gives six 16-column blocks,
    // no 8-column block and columns 96 to 99 here.
    for (; j < m; ++j)
        for (int r = 0; r < R; ++r) {
            float v = bias ? bias[j] : out[static_cast<size_t>(r) * m + j];
            for (int kk = 0; kk < k; ++kk)
                v += x[static_cast<size_t>(r) * ldx + kk] * w[static_cast<size_t>(kk) * m + j];
            out[static_cast<size_t>(r) * m + j] = v;
        }
}

// R rows of out over NP panels of 16 columns (projection_panels()).
template <int R, int NP>
KW_AVX2 void project_panel_block(const float* x, int k, int ldx, const float* panels, const float* bias, int m,
                                 float* out, int panel)
{
    // Two 8-lane registers cover one 16-column panel.
    __m256 acc[R][2 * NP];
    const float* base[NP];
    for (int q = 0; q < NP; ++q) {
        // Panels as laid out by projection_panels(): k rows of 16 floats, panel after panel.
        base[q] = panels + static_cast<size_t>(panel + q) * 16 * k;
        for (int r = 0; r < R; ++r)
            for (int c = 0; c < 2; ++c)
                acc[r][2 * q + c] = _mm256_loadu_ps(bias + (panel + q) * 16 + 8 * c);
    }
    for (int kk = 0; kk < k; ++kk) {
        __m256 wv[2 * NP];
        for (int q = 0; q < NP; ++q)
            for (int c = 0; c < 2; ++c)
                wv[2 * q + c] = _mm256_loadu_ps(base[q] + static_cast<size_t>(kk) * 16 + 8 * c);
        for (int r = 0; r < R; ++r) {
            const __m256 xv = _mm256_broadcast_ss(x + static_cast<size_t>(r) * ldx + kk);
            for (int c = 0; c < 2 * NP; ++c)
                acc[r][c] = _mm256_fmadd_ps(xv, wv[c], acc[r][c]);
        }
    }
    for (int r = 0; r < R; ++r)
        for (int q = 0; q < NP; ++q)
            for (int c = 0; c < 2; ++c)
                _mm256_storeu_ps(out + static_cast<size_t>(r) * m + (panel + q) * 16 + 8 * c, acc[r][2 * q + c]);
}

// project_avx2() from panels; m a multiple of 64.
KW_AVX2 void project_panels_avx2(const float* x, int n, int k, int ldx, const float* panels, const float* bias, int m,
                                 float* out)
{
    // m % 64 == 0 makes count a multiple of 4, which the single-row loop's q += 4 needs.
    const int count = m / 16;
    int i = 0;
    // Four rows over one panel, two rows over two panels and one row over four panels each keep
    // eight accumulators.
    for (; i + 4 <= n; i += 4)
        for (int q = 0; q < count; ++q)
            project_panel_block<4, 1>(x + static_cast<size_t>(i) * ldx, k, ldx, panels, bias, m,
                                      out + static_cast<size_t>(i) * m, q);
    for (; i + 2 <= n; i += 2)
        for (int q = 0; q < count; q += 2)
            project_panel_block<2, 2>(x + static_cast<size_t>(i) * ldx, k, ldx, panels, bias, m,
                                      out + static_cast<size_t>(i) * m, q);
    // One row over four panels, for what is left after the pairs.
    for (; i < n; ++i)
        for (int q = 0; q < count; q += 4)
            project_panel_block<1, 4>(x + static_cast<size_t>(i) * ldx, k, ldx, panels, bias, m,
                                      out + static_cast<size_t>(i) * m, q);
}

// Rows in groups of four, then two, then one. Each group reads every row of w once for all of its
// rows.
KW_AVX2 void project_avx2(const float* x, int n, int k, int ldx, const float* w, const float* bias, int m, float* out)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        project_rows<4>(x + static_cast<size_t>(i) * ldx, k, ldx, w, bias, m, out + static_cast<size_t>(i) * m);
    for (; i + 2 <= n; i += 2)
        project_rows<2>(x + static_cast<size_t>(i) * ldx, k, ldx, w, bias, m, out + static_cast<size_t>(i) * m);
    for (; i < n; ++i)
        project_rows<1>(x + static_cast<size_t>(i) * ldx, k, ldx, w, bias, m, out + static_cast<size_t>(i) * m);
}

// g += h (1 x H) * w (H x 4H) for both directions at once, so that the two
// independent chains keep the multipliers busy.
KW_AVX2 void recurrent2(const float* hf, const float* wf, float* gf, const float* hb, const float* wb, float* gb,
                        int H)
{
    const int m = 4 * H;
    int j = 0;
    // 32 columns per pass use four registers per direction, then 8-column passes, then a scalar
    // tail for m % 8.
    for (; j + 32 <= m; j += 32) {
        __m256 af[4], ab[4];
        for (int c = 0; c < 4; ++c) {
            af[c] = _mm256_loadu_ps(gf + j + 8 * c);
            ab[c] = _mm256_loadu_ps(gb + j + 8 * c);
        }
        for (int kk = 0; kk < H; ++kk) {
            const float* rf = wf + static_cast<size_t>(kk) * m + j;
            const float* rb = wb + static_cast<size_t>(kk) * m + j;
            const __m256 xf = _mm256_broadcast_ss(hf + kk), xb = _mm256_broadcast_ss(hb + kk);
            for (int c = 0; c < 4; ++c) {
                af[c] = _mm256_fmadd_ps(xf, _mm256_loadu_ps(rf + 8 * c), af[c]);
                ab[c] = _mm256_fmadd_ps(xb, _mm256_loadu_ps(rb + 8 * c), ab[c]);
            }
        }
        for (int c = 0; c < 4; ++c) {
            _mm256_storeu_ps(gf + j + 8 * c, af[c]);
            _mm256_storeu_ps(gb + j + 8 * c, ab[c]);
        }
    }
    // Remaining whole groups of eight columns.
    for (; j + 8 <= m; j += 8) {
        __m256 af = _mm256_loadu_ps(gf + j), ab = _mm256_loadu_ps(gb + j);
        for (int kk = 0; kk < H; ++kk) {
            af = _mm256_fmadd_ps(_mm256_broadcast_ss(hf + kk), _mm256_loadu_ps(wf + static_cast<size_t>(kk) * m + j), af);
            ab = _mm256_fmadd_ps(_mm256_broadcast_ss(hb + kk), _mm256_loadu_ps(wb + static_cast<size_t>(kk) * m + j), ab);
        }
        _mm256_storeu_ps(gf + j, af);
        _mm256_storeu_ps(gb + j, ab);
    }
    // Scalar tail: for each leftover column the inner sum runs over all H rows of h.
    for (; j < m; ++j)
        for (int kk = 0; kk < H; ++kk) {
            gf[j] += hf[kk] * wf[static_cast<size_t>(kk) * m + j];
            gb[j] += hb[kk] * wb[static_cast<size_t>(kk) * m + j];
        }
}

// Eight weights of a half-precision panel as floats.
KW_AVX2 inline __m256 half8(const uint16_t* p)
{
    // Reads eight 16-bit values, possibly unaligned, and widens them to floats.
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// recurrent2() with the weights in half-precision panels of 32 columns
// (recurrent_panels()), read in address order.
KW_AVX2 void recurrent2_panels(const float* hf, const uint16_t* wf, float* gf, const float* hb, const uint16_t* wb,
                               float* gb, int H)
{
    const int m = 4 * H;
    for (int j = 0; j < m; j += 32) {
        // The 32-column block starting at j is H rows of 32 halves, so it begins 32 * H * (j / 32)
        // = j * H values in.
        const uint16_t* rf = wf + static_cast<size_t>(j) * H;
        const uint16_t* rb = wb + static_cast<size_t>(j) * H;
        __m256 af[4], ab[4];
        for (int c = 0; c < 4; ++c) {
            af[c] = _mm256_loadu_ps(gf + j + 8 * c);
            ab[c] = _mm256_loadu_ps(gb + j + 8 * c);
        }
        // Rows of the panel are consecutive, 32 halves apart.
        for (int kk = 0; kk < H; ++kk, rf += 32, rb += 32) {
            const __m256 xf = _mm256_broadcast_ss(hf + kk), xb = _mm256_broadcast_ss(hb + kk);
            for (int c = 0; c < 4; ++c) {
                af[c] = _mm256_fmadd_ps(xf, half8(rf + 8 * c), af[c]);
                ab[c] = _mm256_fmadd_ps(xb, half8(rb + 8 * c), ab[c]);
            }
        }
        for (int c = 0; c < 4; ++c) {
            _mm256_storeu_ps(gf + j + 8 * c, af[c]);
            _mm256_storeu_ps(gb + j + 8 * c, ab[c]);
        }
    }
}

// One direction's g (rows x 4 hidden) += h (rows x hidden) * w for several
// sequences: each panel, read once, serves all rows, two at a time, each
// weight converted once for both. Per value the same sums in the same order
// as recurrent2_panels(), so a sequence's states do not depend on the others.
KW_AVX2 void recurrent_rows_panels(const float* h, int rows, const uint16_t* w, float* g, int H)
{
    const int m = 4 * H;
    for (int j = 0; j < m; j += 32) {
        // Needs m to be a multiple of 32, which holds because recurrent_panels() only builds
        // panels when H % 8 == 0.
        const uint16_t* panel = w + static_cast<size_t>(j) * H;
        int r = 0;
        // Rows in pairs share each converted weight vector.
        for (; r + 2 <= rows; r += 2) {
            const float* h0 = h + static_cast<size_t>(r) * H;
            const float* h1 = h0 + H;
            float* g0 = g + static_cast<size_t>(r) * m + j;
            float* g1 = g0 + m;
            __m256 a0[4], a1[4];
            for (int c = 0; c < 4; ++c) {
                a0[c] = _mm256_loadu_ps(g0 + 8 * c);
                a1[c] = _mm256_loadu_ps(g1 + 8 * c);
            }
            const uint16_t* p = panel;
            for (int kk = 0; kk < H; ++kk, p += 32) {
                const __m256 x0 = _mm256_broadcast_ss(h0 + kk), x1 = _mm256_broadcast_ss(h1 + kk);
                for (int c = 0; c < 4; ++c) {
                    const __m256 wv = half8(p + 8 * c);
                    a0[c] = _mm256_fmadd_ps(x0, wv, a0[c]);
                    a1[c] = _mm256_fmadd_ps(x1, wv, a1[c]);
                }
            }
            for (int c = 0; c < 4; ++c) {
                _mm256_storeu_ps(g0 + 8 * c, a0[c]);
                _mm256_storeu_ps(g1 + 8 * c, a1[c]);
            }
        }
        // An odd row count leaves one row, done alone with the same sums in the same order.
        if (r < rows) {
            const float* h0 = h + static_cast<size_t>(r) * H;
            float* g0 = g + static_cast<size_t>(r) * m + j;
            __m256 a0[4];
            for (int c = 0; c < 4; ++c)
                a0[c] = _mm256_loadu_ps(g0 + 8 * c);
            const uint16_t* p = panel;
            for (int kk = 0; kk < H; ++kk, p += 32) {
                const __m256 x0 = _mm256_broadcast_ss(h0 + kk);
                for (int c = 0; c < 4; ++c)
                    a0[c] = _mm256_fmadd_ps(x0, half8(p + 8 * c), a0[c]);
            }
            for (int c = 0; c < 4; ++c)
                _mm256_storeu_ps(g0 + 8 * c, a0[c]);
        }
    }
}

// Same gate order and update as cell_portable(), eight units at a time. The last H % 8 units use
// the scalar std functions.
KW_AVX2 void cell_avx2(const float* g, float* c, float* h, int H)
{
    int j = 0;
    for (; j + 8 <= H; j += 8) {
        const __m256 in = sigmoid8(_mm256_loadu_ps(g + j));
        const __m256 forget = sigmoid8(_mm256_loadu_ps(g + H + j));
        const __m256 cell = tanh8(_mm256_loadu_ps(g + 2 * H + j));
        const __m256 out = sigmoid8(_mm256_loadu_ps(g + 3 * H + j));
        const __m256 cs = _mm256_fmadd_ps(forget, _mm256_loadu_ps(c + j), _mm256_mul_ps(in, cell));
        _mm256_storeu_ps(c + j, cs);
        _mm256_storeu_ps(h + j, _mm256_mul_ps(out, tanh8(cs)));
    }
    for (; j < H; ++j) {
        c[j] = sigmoid(g[H + j]) * c[j] + sigmoid(g[j]) * std::tanh(g[2 * H + j]);
        h[j] = sigmoid(g[3 * H + j]) * std::tanh(c[j]);
    }
}

// Panels are used only when both are given and H % 8 == 0. Otherwise the float weights are read
// directly.
KW_AVX2 void bilstm_avx2(const float* pre, const int* starts, int count, int H, const float* rec_f,
                         const float* rec_b, const uint16_t* panels_f, const uint16_t* panels_b, float* states)
{
    // One sequence: both directions' chains interleaved; several: each row
    // of weights read once for all of them.
    const bool panels = panels_f && panels_b && H % 8 == 0;
    // With a single row both directions run in one interleaved loop. With several rows each
    // direction is done separately over all rows. The float fallback reuses project_avx2() with a
    // null bias so the products add onto the pre-activations already in g.
    auto accumulate = [&](const float* hf, float* gf, const float* hb, float* gb, int rows) {
        if (panels) {
            if (rows == 1) {
                recurrent2_panels(hf, panels_f, gf, hb, panels_b, gb, H);
            } else {
                recurrent_rows_panels(hf, rows, panels_f, gf, H);
                recurrent_rows_panels(hb, rows, panels_b, gb, H);
            }
            return;
        }
        if (rows == 1) {
            recurrent2(hf, rec_f, gf, hb, rec_b, gb, H);
            return;
        }
        project_avx2(hf, rows, H, H, rec_f, nullptr, 4 * H, gf);
        project_avx2(hb, rows, H, H, rec_b, nullptr, 4 * H, gb);
    };
    bilstm_batch(pre, starts, count, H, states, accumulate, [H](const float* g, float* c, float* h) { cell_avx2(g, c, h, H); });
}

// Same sum as sum_rows_portable(), here eight columns per pass with the column sum kept in a
// register.
KW_AVX2 void sum_rows_avx2(const int8_t* table, const float* scale, const uint32_t* rows, int count, int width,
                           float* out)
{
    // Eight columns at a time over all rows, the sum staying in a register.
    int j = 0;
    for (; j + 8 <= width; j += 8) {
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < count; ++k) {
            const int8_t* q = table + static_cast<size_t>(rows[k]) * width + j;
            // Loads exactly eight int8 values and sign-extends them to eight floats.
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q));
            const __m256 v = _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(bytes));
            acc = _mm256_fmadd_ps(_mm256_broadcast_ss(scale + rows[k]), v, acc);
        }
        _mm256_storeu_ps(out + j, acc);
    }
    for (; j < width; ++j) {
        float v = 0.0f;
        for (int k = 0; k < count; ++k)
            v += scale[rows[k]] * static_cast<float>(table[static_cast<size_t>(rows[k]) * width + j]);
        out[j] = v;
    }
}

// In-place tanh, eight at a time with tanh8, then std::tanh for the last n % 8 values.
KW_AVX2 void tanh_avx2(float* x, int n)
{
    int j = 0;
    for (; j + 8 <= n; j += 8)
        _mm256_storeu_ps(x + j, tanh8(_mm256_loadu_ps(x + j)));
    for (; j < n; ++j)
        x[j] = std::tanh(x[j]);
}

#endif

}  // namespace

// Computed once per process through a function-local static. It is true only when AVX2, FMA and
// F16C are all present.
bool cpu_has_avx2()
{
#if KW_HAVE_AVX2_KERNELS
    // F16C from CPUID itself (leaf 1, ECX bit 29): clang's feature-string
    // builtin does not know it, and the fuzz build is made with clang.
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // __get_cpuid returns false when leaf 1 is unavailable, which then counts as no F16C.
        const bool f16c = __get_cpuid(1, &a, &b, &c, &d) && (c & (1u << 29)) != 0;
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && f16c;
    }();
    return has;
#else
    return false;
#endif
}

// Rearranges the k x m row-major w into 16-column panels, each k rows of 16 floats, so one panel's
// weights are contiguous.
std::vector<float> projection_panels(const float* w, int k, int m)
{
    // An empty result when m is not a multiple of 64. project() then uses w itself.
    if (m % 64 != 0)
        return {};
    std::vector<float> out(static_cast<size_t>(k) * m);
    float* o = out.data();
    for (int j = 0; j < m; j += 16)
        for (int kk = 0; kk < k; ++kk, o += 16)
            std::copy(w + static_cast<size_t>(kk) * m + j, w + static_cast<size_t>(kk) * m + j + 16, o);
    return out;
}

// Dispatch order: AVX2 panels, AVX2 plain, portable panels, Eigen. Panels are used only when given
// and m % 64 == 0, so an empty projection_panels() result passed as a null pointer falls back to
// w.
void project(const float* x, int n, int k, int ldx, const float* w, const float* bias, int m, float* out, bool avx2,
             const float* panels)
{
    // With no rows, out is left untouched and no kernel runs.
    if (n <= 0)
        return;
#if KW_HAVE_AVX2_KERNELS
    if (avx2 && panels && m % 64 == 0)
        return project_panels_avx2(x, n, k, ldx, panels, bias, m, out);
    if (avx2)
        return project_avx2(x, n, k, ldx, w, bias, m, out);
#endif
    (void)avx2;
    if (panels && m % 64 == 0)
        return project_panels_portable(x, n, k, ldx, panels, bias, m, out);
    project_portable(x, n, k, ldx, w, bias, m, out);
}

#if KW_HAVE_AVX2_KERNELS
namespace {

// Round to nearest half precision (the processor's own conversion).
__attribute__((target("f16c"))) void to_half(const float* in, uint16_t* out, int n)
{
    int i = 0;
    // Rounding mode 0 in both conversions is round to nearest.
    for (; i + 8 <= n; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm256_cvtps_ph(_mm256_loadu_ps(in + i), 0));
    for (; i < n; ++i)
        out[i] = _cvtss_sh(in[i], 0);
}

}  // namespace
#endif

// Half-precision copy of the H x 4H recurrent weights in 32-column panels, each H rows of 32. It
// is empty when hidden is not a positive multiple of 8 or the processor lacks the needed features,
// which makes bilstm() use the float weights.
std::vector<uint16_t> recurrent_panels(const float* w, int hidden)
{
#if KW_HAVE_AVX2_KERNELS
    const int m = 4 * hidden;
    // hidden % 8 == 0 makes m a multiple of 32, so every panel is full.
    if (hidden <= 0 || hidden % 8 != 0 || !cpu_has_avx2())
        return {};
    std::vector<uint16_t> out(static_cast<size_t>(m) * hidden);
    uint16_t* o = out.data();
    for (int j = 0; j < m; j += 32)
        for (int kk = 0; kk < hidden; ++kk, o += 32)
            to_half(w + static_cast<size_t>(kk) * m + j, o, 32);
    return out;
#else
    (void)w;
    (void)hidden;
    return {};
#endif
}

// Runs both directions over `count` sequences packed in `pre` by `starts`. It writes `states` for
// every token of every sequence, each token holding forward then backward hidden state.
void bilstm(const float* pre, const int* starts, int count, int hidden, const float* rec_forward,
            const float* rec_backward, float* states, bool avx2, const uint16_t* panels_forward,
            const uint16_t* panels_backward)
{
#if KW_HAVE_AVX2_KERNELS
    // The panel pointers are used only on this path. The portable layer always reads the float
    // weights.
    if (avx2)
        return bilstm_avx2(pre, starts, count, hidden, rec_forward, rec_backward, panels_forward, panels_backward,
                           states);
#endif
    (void)panels_forward;
    (void)panels_backward;
    (void)avx2;
    bilstm_portable(pre, starts, count, hidden, rec_forward, rec_backward, states);
}

// A single sequence of n tokens.
void bilstm(const float* pre, int n, int hidden, const float* rec_forward, const float* rec_backward, float* states,
            bool avx2, const uint16_t* panels_forward, const uint16_t* panels_backward)
{
    // A negative n becomes an empty sequence, so nothing is read or written.
    const int starts[2] = {0, std::max(n, 0)};
    bilstm(pre, starts, 1, hidden, rec_forward, rec_backward, states, avx2, panels_forward, panels_backward);
}

// Both paths compute the same sum, so the AVX2 path changes speed only, apart from rounding of the
// fused multiply-adds.
void sum_rows(const int8_t* table, const float* scale, const uint32_t* rows, int count, int width, float* out,
              bool avx2)
{
#if KW_HAVE_AVX2_KERNELS
    if (avx2)
        return sum_rows_avx2(table, scale, rows, count, width, out);
#endif
    (void)avx2;
    sum_rows_portable(table, scale, rows, count, width, out);
}

// Applies tanh to n floats in place. With n <= 0 nothing is touched.
void tanh_inplace(float* x, int n, bool avx2)
{
    if (n <= 0)
        return;
#if KW_HAVE_AVX2_KERNELS
    if (avx2)
        return tanh_avx2(x, n);
#endif
    (void)avx2;
    Eigen::Map<Eigen::ArrayXf> a(x, n);
    a = a.tanh();
}

}  // namespace core::kwnlp::kernels

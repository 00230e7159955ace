// The neural tagger's inner loops, portable and AVX2 versions, against a
// plain double-precision LSTM written out step by step, on sizes that do and
// do not fill whole vector registers.

#include "core/kwnlp_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using namespace core::kwnlp;

namespace {

// Deterministic test inputs in [-0.6, 0.6], a sine of the index shifted by phase so each array
// differs; e.g. i=0 with phase 0.3 gives 0.6*sin(0.3), about 0.177.
std::vector<float> values(size_t n, double phase)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<float>(0.6 * std::sin(0.731 * static_cast<double>(i) + phase));
    return v;
}

// Logistic sigmoid in double precision, used for every LSTM gate in the reference.
double sig(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// v rounded to the nearest half-precision value (ties to even), as the
// recurrent panels store it.
float half_rounded(float v)
{
    // Half precision has no normal values below 2^-14, so these round to whole multiples of 2^-24;
    // e.g. 3e-8 * 2^24 is about 0.503, which rounds to 1, giving 2^-24.
    if (std::fabs(v) < std::ldexp(1.0f, -14))  // below the normal range: steps of 2^-24
        return static_cast<float>(std::nearbyint(std::ldexp(static_cast<double>(v), 24)) * std::ldexp(1.0, -24));
    int e = 0;
    // frexp splits v into m * 2^e with 0.5 <= |m| < 1; e.g. 0.3 gives m=0.6, e=-1.
    const double m = std::frexp(static_cast<double>(v), &e);  // 0.5 <= |m| < 1: 11 significant bits
    // Scaling by 2048 keeps 11 significant bits, and nearbyint rounds in the default
    // to-nearest-even mode; for 0.3, 0.6*2048=1228.8 becomes 1229, and 1229/2048 * 2^-1 is about
    // 0.300049.
    return static_cast<float>(std::ldexp(std::nearbyint(m * 2048.0) / 2048.0, e));
}

std::vector<float> half_rounded(std::vector<float> w)
{
    for (float& v : w)
        v = half_rounded(v);
    return w;
}

// pre (n x 8H), recurrent weights transposed (H x 4H) per direction.
std::vector<double> reference_bilstm(const std::vector<float>& pre, int n, int H, const std::vector<float>& rf,
                                     const std::vector<float>& rb)
{
    // Row i holds the forward state (H values) and then the backward state (H values).
    std::vector<double> states(static_cast<size_t>(n) * 2 * H);
    for (int dir = 0; dir < 2; ++dir) {
        const std::vector<float>& w = dir == 0 ? rf : rb;
        // Each direction starts from zero hidden and cell state.
        std::vector<double> h(static_cast<size_t>(H), 0.0), c(static_cast<size_t>(H), 0.0), g(4 * static_cast<size_t>(H));
        for (int step = 0; step < n; ++step) {
            // The backward direction visits rows from last to first, so its state at row i has
            // seen rows i..n-1.
            const int i = dir == 0 ? step : n - 1 - step;
            for (int j = 0; j < 4 * H; ++j) {
                // Each pre row is 8H wide: the forward direction's 4H gate inputs, then the
                // backward direction's.
                double v = pre[static_cast<size_t>(i) * 8 * H + dir * 4 * H + j];
                for (int k = 0; k < H; ++k)
                    v += h[k] * w[static_cast<size_t>(k) * 4 * H + j];
                g[j] = v;
            }
            for (int j = 0; j < H; ++j) {
                // Gate blocks by position: [0,H) input, [H,2H) forget, [2H,3H) candidate, [3H,4H)
                // output.
                c[j] = sig(g[H + j]) * c[j] + sig(g[j]) * std::tanh(g[2 * H + j]);
                h[j] = sig(g[3 * H + j]) * std::tanh(c[j]);
                states[static_cast<size_t>(i) * 2 * H + dir * H + j] = h[j];
            }
        }
    }
    return states;
}

}  // namespace

// Checks project, and then bilstm on its output, against the double-precision loops above for
// every case, on each available path, with and without panels.
TEST(KwnlpKernels, ProjectionAndLstmMatchAPlainComputation)
{
    // n rows of input, k input columns, hidden units per direction; the projection width is
    // 8*hidden.
    struct Case {
        int n, k, hidden;
    };
    // 64: the shipped width; 2, 5, 13: tails after whole registers.
    const std::vector<Case> cases = {{1, 3, 2}, {3, 7, 5}, {13, 82, 64}, {4, 130, 13}, {2, 16, 8}, {7, 5, 16}};
    // The portable path is always checked; the AVX2 path only when the processor reports it.
    std::vector<bool> paths = {false};
    if (kernels::cpu_has_avx2())
        paths.push_back(true);
    else
        std::printf("this processor has no AVX2/FMA: only the portable kernels are checked\n");
    for (const Case& c : cases) {
        // With a stride of k+3, a kernel that assumed tightly packed rows would read the wrong
        // values.
        const int m = 8 * c.hidden, ldx = c.k + 3;  // rows of x further apart than their width
        const std::vector<float> x = values(static_cast<size_t>(c.n) * ldx, 0.3);
        const std::vector<float> w = values(static_cast<size_t>(c.k) * m, 1.1);
        const std::vector<float> bias = values(static_cast<size_t>(m), 2.0);
        const std::vector<float> rf = values(static_cast<size_t>(c.hidden) * 4 * c.hidden, 0.7);
        const std::vector<float> rb = values(static_cast<size_t>(c.hidden) * 4 * c.hidden, 1.9);
        for (bool avx2 : paths) {
            const std::string what = "n=" + std::to_string(c.n) + " k=" + std::to_string(c.k) +
                                     " hidden=" + std::to_string(c.hidden) + (avx2 ? " avx2" : " portable");
            // Filled with -99 so any output the kernel fails to write shows up as a mismatch.
            std::vector<float> pre(static_cast<size_t>(c.n) * m, -99.0f);
            const std::vector<float> in_panels = kernels::projection_panels(w.data(), c.k, m);
            // Projection panels exist exactly when m is a multiple of 64, that is hidden a
            // multiple of 8: 64, 8 and 16 here, but not 2, 5 or 13.
            ASSERT_EQ(in_panels.empty(), m % 64 != 0);
            // Without panels both passes use the plain layout. The last pass is always the plain
            // one, and its pre feeds the LSTM below.
            for (bool panels : {!in_panels.empty(), false}) {
                kernels::project(x.data(), c.n, c.k, ldx, w.data(), bias.data(), m, pre.data(), avx2,
                                 panels ? in_panels.data() : nullptr);
                for (int i = 0; i < c.n; ++i)
                    for (int j = 0; j < m; ++j) {
                        double v = bias[j];
                        for (int kk = 0; kk < c.k; ++kk)
                            v += static_cast<double>(x[static_cast<size_t>(i) * ldx + kk]) * w[static_cast<size_t>(kk) * m + j];
                        ASSERT_NEAR(pre[static_cast<size_t>(i) * m + j], v, 1e-4)
                            << what << (panels ? " panels" : "") << " at " << i << "," << j;
                    }
            }
            // The recurrent weights as given, and in half-precision panels
            // where the width and the processor allow them: the AVX2 loop
            // then computes with exactly the rounded weights.
            const std::vector<float> pf_values = half_rounded(rf), pb_values = half_rounded(rb);
            // Recurrent panels need hidden divisible by 8 and AVX2; otherwise they come back
            // empty.
            const std::vector<uint16_t> pf = kernels::recurrent_panels(rf.data(), c.hidden);
            const std::vector<uint16_t> pb = kernels::recurrent_panels(rb.data(), c.hidden);
            ASSERT_EQ(pf.empty(), c.hidden % 8 != 0 || !kernels::cpu_has_avx2());
            // The unpanelled run comes first; when no panels exist it simply runs twice.
            for (bool panels : {false, !pf.empty()}) {
                // Only AVX2 with panels computes with the rounded weights, so the portable path
                // handed panels is still compared against the exact weights.
                const bool half = panels && avx2;
                const std::vector<double> expected =
                    reference_bilstm(pre, c.n, c.hidden, half ? pf_values : rf, half ? pb_values : rb);
                // Sentinel fill, as for pre, so unwritten states fail.
                std::vector<float> states(static_cast<size_t>(c.n) * 2 * c.hidden, -99.0f);
                kernels::bilstm(pre.data(), c.n, c.hidden, rf.data(), rb.data(), states.data(), avx2,
                                panels ? pf.data() : nullptr, panels ? pb.data() : nullptr);
                for (size_t i = 0; i < states.size(); ++i)
                    ASSERT_NEAR(states[i], expected[i], 2e-6) << what << (panels ? " panels" : "") << " state " << i;
            }
        }
    }
}

TEST(KwnlpKernels, SequencesRunTogetherGiveTheirStatesAlone)
{
    // Unequal lengths (one empty) in an order that is not longest first; an
    // odd number of them running at some steps.
    const int H = 16, G = 8 * H;
    // The starts prefix sums are {0,5,5,14,15,24,27}, so n=27, and the empty sequence shares its
    // start with the next one.
    const std::vector<int> lengths = {5, 0, 9, 1, 9, 3};
    std::vector<int> starts = {0};
    for (int len : lengths)
        starts.push_back(starts.back() + len);
    const int n = starts.back();
    const std::vector<float> pre = values(static_cast<size_t>(n) * G, 0.4);
    const std::vector<float> rf = values(static_cast<size_t>(H) * 4 * H, 1.3);
    const std::vector<float> rb = values(static_cast<size_t>(H) * 4 * H, 2.6);
    const std::vector<uint16_t> pf = kernels::recurrent_panels(rf.data(), H);
    const std::vector<uint16_t> pb = kernels::recurrent_panels(rb.data(), H);
    // Without AVX2 both passes run the portable kernel.
    for (bool avx2 : {false, kernels::cpu_has_avx2()}) {
        std::vector<float> together(static_cast<size_t>(n) * 2 * H, -99.0f);
        // This overload takes every sequence at once, each given by its start row in pre and
        // states; starts holds one entry more than the count.
        kernels::bilstm(pre.data(), starts.data(), static_cast<int>(lengths.size()), H, rf.data(), rb.data(),
                        together.data(), avx2, pf.empty() ? nullptr : pf.data(), pf.empty() ? nullptr : pb.data());
        for (size_t k = 0; k < lengths.size(); ++k) {
            // The empty sequence yields an empty vector, so only the call itself is exercised for
            // it.
            std::vector<float> alone(static_cast<size_t>(lengths[k]) * 2 * H);
            // Offsetting pre by the start row makes each sequence a standalone input of its own
            // length.
            kernels::bilstm(pre.data() + static_cast<size_t>(starts[k]) * G, lengths[k], H, rf.data(), rb.data(),
                            alone.data(), avx2, pf.empty() ? nullptr : pf.data(), pf.empty() ? nullptr : pb.data());
            for (size_t i = 0; i < alone.size(); ++i)
                ASSERT_NEAR(together[static_cast<size_t>(starts[k]) * 2 * H + i], alone[i], 1e-6)
                    << "sequence " << k << " value " << i << (avx2 ? " avx2" : "");
        }
    }
}

TEST(KwnlpKernels, FeatureRowsSumTheirScaledValues)
{
    // Widths with and without a tail after whole registers; repeated rows.
    for (const int width : {3, 8, 45, 77}) {
        // 50 rows of int8 values, each row scaled by its own float.
        std::vector<int8_t> table(static_cast<size_t>(50) * width);
        for (size_t i = 0; i < table.size(); ++i)
            table[i] = static_cast<int8_t>(static_cast<int>((i * 37) % 255) - 127);
        const std::vector<float> scale = values(50, 0.9);
        // Row 3 appears twice, so repeated rows must be added twice.
        const std::vector<uint32_t> rows = {3, 49, 0, 17, 3, 25};
        for (bool avx2 : {false, kernels::cpu_has_avx2()}) {
            std::vector<float> out(static_cast<size_t>(width), -99.0f);
            kernels::sum_rows(table.data(), scale.data(), rows.data(), static_cast<int>(rows.size()), width, out.data(),
                              avx2);
            for (int j = 0; j < width; ++j) {
                double v = 0;
                for (uint32_t r : rows)
                    v += static_cast<double>(scale[r]) * table[static_cast<size_t>(r) * width + j];
                ASSERT_NEAR(out[static_cast<size_t>(j)], v, 1e-4) << "width " << width << " column " << j;
            }
            // out still holds the previous sum, so an empty row list must overwrite it with zeros
            // rather than add to it.
            kernels::sum_rows(table.data(), scale.data(), rows.data(), 0, width, out.data(), avx2);
            for (float v : out)
                ASSERT_EQ(v, 0.0f) << "no rows, width " << width;
        }
    }
}

// The kernel's tanh is checked against the double-precision library tanh with an absolute
// tolerance of 1e-6.
TEST(KwnlpKernels, TanhIsAccurateOverTheWholeRange)
{
    std::vector<float> xs;
    // A step of 0.37 from -100 to 100 covers the near-linear middle and both saturated ends.
    for (double v = -100.0; v <= 100.0; v += 0.37)
        xs.push_back(static_cast<float>(v));
    // Signed zeros, tiny inputs, and large magnitudes up to 1e30, where the result must settle at
    // exactly plus or minus 1 within tolerance.
    for (float v : {0.0f, -0.0f, 1e-6f, -1e-6f, 9.0f, -9.0f, 88.5f, -88.5f, 1e30f, -1e30f})
        xs.push_back(v);
    for (bool avx2 : {false, kernels::cpu_has_avx2()}) {
        std::vector<float> got = xs;
        kernels::tanh_inplace(got.data(), static_cast<int>(got.size()), avx2);
        for (size_t i = 0; i < xs.size(); ++i)
            ASSERT_NEAR(got[i], std::tanh(static_cast<double>(xs[i])), 1e-6) << xs[i] << (avx2 ? " avx2" : "");
    }
}

/*
 * Builds distributional word classes. For each frequent form that contains a letter, it counts the
 * forms beside it, using the 400 most frequent forms as context. The counts are reweighted by
 * positive pointwise mutual information and normalised to sparse unit vectors. Spherical k-means
 * then splits all rows into coarse classes, and each coarse class into fine ones. Frequency order
 * with code-point tie-breaks, fixed seeds and a fixed iteration count make the output depend only
 * on the input sentences.
 */
#include "core/kwnlp_word_classes.h"

#include "core/kwnlp_tokenizer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

namespace core::kwnlp {

namespace {

constexpr int CONTEXT_WORDS = 400;  // the most frequent forms, as left or right neighbours
// The highest id is 1 + 8 * 29 + 7 = 240, so every class fits in a uint8_t.
constexpr int COARSE = 30;
constexpr int FINE = 8;
// A fixed number of rounds with no convergence test.
constexpr int ITERATIONS = 12;

// Parallel arrays of dimension and value; indices are ascending because they are added in
// dimension order.
struct Sparse {
    std::vector<int> index;
    std::vector<float> value;
};

// Spherical k-means: members (unit vectors) go to the centroid nearest in
// angle; the first centroids are the k most frequent members.
std::vector<int> cluster(const std::vector<const Sparse*>& members, int dims, int k)
{
    const int n = static_cast<int>(members.size());
    // Asking for more classes than members clamps k. With one member or none, every assignment is
    // 0 (an empty vector for no members).
    k = std::min(k, n);
    std::vector<int> assignment(static_cast<size_t>(n), 0);
    if (k <= 1)
        return assignment;
    std::vector<float> centroids(static_cast<size_t>(k) * dims, 0.f);
    // The seeds are the first k members; callers pass them most frequent first.
    for (int c = 0; c < k; ++c)
        for (size_t j = 0; j < members[c]->index.size(); ++j)
            centroids[static_cast<size_t>(c) * dims + members[c]->index[j]] = members[c]->value[j];
    for (int it = 0; it < ITERATIONS; ++it) {
        for (int m = 0; m < n; ++m) {
            int best = 0;
            // Dots are at least 0, so the first centroid always beats the start value; ties keep
            // the lower index because the test is strict.
            float best_dot = -1.f;
            for (int c = 0; c < k; ++c) {
                const float* cen = centroids.data() + static_cast<size_t>(c) * dims;
                float dot = 0.f;
                for (size_t j = 0; j < members[m]->index.size(); ++j)
                    dot += cen[members[m]->index[j]] * members[m]->value[j];
                if (dot > best_dot) {
                    best_dot = dot;
                    best = c;
                }
            }
            assignment[m] = best;
        }
        std::vector<float> sums(centroids.size(), 0.f);
        std::vector<int> sizes(static_cast<size_t>(k), 0);
        for (int m = 0; m < n; ++m) {
            float* s = sums.data() + static_cast<size_t>(assignment[m]) * dims;
            ++sizes[assignment[m]];
            for (size_t j = 0; j < members[m]->index.size(); ++j)
                s[members[m]->index[j]] += members[m]->value[j];
        }
        for (int c = 0; c < k; ++c) {
            if (sizes[c] == 0)
                continue;  // an empty class keeps its centroid
            float* s = sums.data() + static_cast<size_t>(c) * dims;
            double norm = 0;
            for (int d = 0; d < dims; ++d)
                norm += static_cast<double>(s[d]) * s[d];
            // A class whose summed vector is zero gets a zero centroid instead of dividing by
            // zero.
            const float inv = norm > 0 ? static_cast<float>(1.0 / std::sqrt(norm)) : 0.f;
            for (int d = 0; d < dims; ++d)
                centroids[static_cast<size_t>(c) * dims + d] = s[d] * inv;
        }
    }
    return assignment;
}

}  // namespace

std::map<std::u32string, uint8_t> word_classes(const std::vector<std::vector<std::u32string>>& sentences,
                                               int min_count)
{
    // Every form gets an id; sentences become id sequences.
    std::unordered_map<std::u32string, int> ids;
    std::vector<std::u32string> forms;
    std::vector<long> counts;
    std::vector<std::vector<int>> text;
    for (const std::vector<std::u32string>& s : sentences) {
        std::vector<int> seq;
        for (const std::u32string& w : s) {
            const auto [it, added] = ids.emplace(w, static_cast<int>(forms.size()));
            if (added) {
                forms.push_back(w);
                counts.push_back(0);
            }
            ++counts[it->second];
            seq.push_back(it->second);
        }
        text.push_back(std::move(seq));
    }
    // Forms by falling frequency, ties in code-point order.
    std::vector<int> by_count(forms.size());
    std::iota(by_count.begin(), by_count.end(), 0);
    std::sort(by_count.begin(), by_count.end(), [&](int a, int b) {
        return counts[a] != counts[b] ? counts[a] > counts[b] : forms[a] < forms[b];
    });
    // Ranks 0..399 name the top forms; every other form shares slot 400.
    std::vector<int> context_of(forms.size(), CONTEXT_WORDS);  // CONTEXT_WORDS: any other form
    for (int r = 0; r < CONTEXT_WORDS && r < static_cast<int>(by_count.size()); ++r)
        context_of[by_count[r]] = r;
    // Context dimensions: left neighbour, then right; the last two of each
    // side are "other form" and the sentence boundary.
    const int side = CONTEXT_WORDS + 2;
    // There are 804 dimensions: left slots 0..401, right slots 402..803. On each side, slot 400 is
    // "other form" and slot 401 is the sentence boundary.
    const int dims = 2 * side;
    std::vector<int> row_of(forms.size(), -1);
    std::vector<int> rows;  // form ids of the forms to classify, most frequent first
    // by_count is in falling order, so the first form under min_count ends the scan.
    for (int f : by_count) {
        if (counts[f] < min_count)
            break;
        // Forms without a letter get no row, but they still count as neighbours.
        if (std::any_of(forms[f].begin(), forms[f].end(), is_letter_cp)) {
            row_of[f] = static_cast<int>(rows.size());
            rows.push_back(f);
        }
    }
    std::vector<std::vector<float>> dense(rows.size(), std::vector<float>(static_cast<size_t>(dims), 0.f));
    std::vector<double> context_total(static_cast<size_t>(dims), 0.0);
    double total = 0;
    for (const std::vector<int>& seq : text)
        for (size_t i = 0; i < seq.size(); ++i) {
            const int r = row_of[seq[i]];
            if (r < 0)
                continue;
            // The first word's left neighbour is boundary slot 401; the last word's right
            // neighbour is slot 803.
            const int left = i > 0 ? context_of[seq[i - 1]] : side - 1;
            const int right = side + (i + 1 < seq.size() ? context_of[seq[i + 1]] : side - 1);
            dense[r][left] += 1.f;
            dense[r][right] += 1.f;
            context_total[left] += 1;
            context_total[right] += 1;
            total += 2;
        }
    // Positive pointwise mutual information, as unit vectors.
    std::vector<Sparse> vectors(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        double row_total = 0;
        for (float v : dense[r])
            row_total += v;
        double norm = 0;
        for (int d = 0; d < dims; ++d) {
            if (dense[r][d] <= 0)
                continue;
            // The weight is log(count * total / (row total * context total)). For example, count
            // 2, total 1000, row total 10 and context total 50 give log 4 ≈ 1.39, which is kept;
            // non-positive values are dropped.
            const double pmi = std::log(dense[r][d] * total / (row_total * context_total[d]));
            if (pmi <= 0)
                continue;
            vectors[r].index.push_back(d);
            vectors[r].value.push_back(static_cast<float>(pmi));
            norm += pmi * pmi;
        }
        for (float& v : vectors[r].value)
            v = static_cast<float>(v / std::sqrt(norm));
        // Frees each dense row once its sparse form is built.
        dense[r] = {};
    }
    std::vector<const Sparse*> all;
    for (const Sparse& v : vectors)
        all.push_back(&v);
    const std::vector<int> coarse = cluster(all, dims, COARSE);
    std::map<std::u32string, uint8_t> out;
    // When there are fewer than 30 rows, some coarse indices have no members and add nothing.
    for (int c = 0; c < COARSE; ++c) {
        std::vector<const Sparse*> members;
        std::vector<int> member_rows;
        for (size_t r = 0; r < rows.size(); ++r)
            if (coarse[r] == c) {
                members.push_back(&vectors[r]);
                member_rows.push_back(static_cast<int>(r));
            }
        const std::vector<int> fine = cluster(members, dims, FINE);
        for (size_t m = 0; m < members.size(); ++m)
            out[forms[rows[member_rows[m]]]] = static_cast<uint8_t>(1 + FINE * c + fine[m]);
    }
    return out;
}

}  // namespace core::kwnlp

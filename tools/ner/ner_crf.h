#pragma once
// Training a linear-chain CRF over hashed feature rows, as an alternative
// to the averaged perceptron of kwerdal-ner-train: the same weight table
// (rows x tags) and transitions ((tags + 1) x tags, last row: sentence
// start), so the tagger reads the result as any other linear model.
// Inside tags may only continue their own label (as in core::kwnlp::viterbi).

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace nertools {

inline uint64_t splitmix(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Shuffles a learner's sentence order for its next epoch.
inline void shuffle(std::vector<int>& order, uint64_t& seed)
{
    for (int i = static_cast<int>(order.size()) - 1; i > 0; --i)
        std::swap(order[i], order[splitmix(seed) % static_cast<uint64_t>(i + 1)]);
}

// The feature rows of tokens [a, a + n) of a corpus sentence that survive
// feature dropout (`drop_below`; token i's are active[active_off[i] ..
// active_off[i + 1]]), their summed weights per tag in `em` (n x T) and,
// when margin > 0, that margin added to every tag but the gold one. Shared
// by the perceptron and the CRF, so both draw the same dropout sequence.
template <class Corpus>
void sentence_scores(const Corpus& corpus, int a, int n, uint64_t drop_below, uint64_t& dseed, const float* w, int T,
                     float margin, std::vector<uint32_t>& active, std::vector<uint32_t>& active_off,
                     std::vector<float>& em)
{
    const size_t TT = static_cast<size_t>(T);
    active.clear();
    active_off.assign(1, 0);
    for (int i = 0; i < n; ++i) {
        for (uint32_t r = corpus.row_offsets[a + i]; r < corpus.row_offsets[a + i + 1]; ++r)
            if (drop_below == 0 || splitmix(dseed) >= drop_below)
                active.push_back(corpus.rows[r]);
        active_off.push_back(static_cast<uint32_t>(active.size()));
    }
    em.assign(static_cast<size_t>(n) * TT, 0.f);
    for (int i = 0; i < n; ++i)
        for (uint32_t r = active_off[i]; r < active_off[i + 1]; ++r) {
            const float* row = w + static_cast<size_t>(active[r]) * TT;
            for (int t = 0; t < T; ++t)
                em[static_cast<size_t>(i) * TT + t] += row[t];
        }
    if (margin > 0) {
        const int* gold = corpus.gold.data() + a;
        for (int i = 0; i < n; ++i)
            for (int t = 0; t < T; ++t)
                if (t != gold[i])
                    em[static_cast<size_t>(i) * TT + t] += margin;
    }
}

// Negative log-likelihood of the gold tags of one sequence given its tag
// scores `em` (n x T) and the transitions; d_em (n x T) receives the
// gradient with respect to the scores (marginal minus gold), and the
// gradient with respect to the transitions is added to d_tr. Returns a
// negative value, and leaves both untouched, when the gold sequence breaks
// the tag constraint or the sums leave the range of doubles.
double crf_gradient(int T, const float* transitions, const float* em, const int* gold, int n, double* d_em,
                    double* d_tr);

struct CrfOptions {
    double rate = 0.1;   // AdaGrad step
    // L2 weight of the whole objective; each sentence's step carries its
    // share, applied to a row lazily when a sentence next uses it.
    double l2 = 1.0;
    float margin = 0;    // added to every wrong tag's score in training (softmax margin)
};

// The sentences of a corpus: per token its feature rows and gold tag.
struct Sequences {
    const std::vector<uint32_t>& rows;
    const std::vector<uint32_t>& row_offsets;  // per token, plus one
    const std::vector<int>& gold;              // per token
    const std::vector<int>& first_token;       // per sentence, plus one
};

// One CRF learned with AdaGrad, one sentence at a time, whose iterates
// are averaged (as the perceptron's are).
class CrfLearner {
public:
    CrfLearner(std::size_t rows, int tags, std::vector<int> sentences, uint64_t order_seed, uint64_t drop_seed,
               CrfOptions options);

    // One pass over the shuffled sentences; `drop_below` leaves out rows
    // whose random draw falls below it (feature dropout).
    void epoch(const Sequences& corpus, uint64_t drop_below);
    // Adds factor * (averaged weights).
    void add_average(std::vector<float>& out, std::vector<float>& out_tr, float factor) const;

    long mistakes = 0;     // sentences of the last epoch with a token whose likeliest tag was wrong
    double loss = 0;       // their summed negative log-likelihood
    long skipped = 0;      // sentences whose gold tags break the constraint

private:
    void step(float& w, float& u, float& g2, double grad);
    // The shrinking a row missed over `idle` steps.
    void decay(size_t base, double idle);

    int T;
    CrfOptions opt;
    std::vector<float> w, u, g2, tr, tru, tr_g2;
    std::vector<uint32_t> last;  // per row: the step it was last brought up to date
    double l2_step = 0;
    std::vector<int> order;
    uint64_t seed, dseed;
    double c = 1;
    std::vector<float> em;
    std::vector<double> d_em, d_tr, grad_row;
    std::vector<uint32_t> active, active_off;
    std::vector<uint64_t> by_row;
};

}  // namespace nertools

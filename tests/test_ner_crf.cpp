// The CRF trainer of the NER tools (tools/ner/ner_crf): its likelihood and
// gradient against brute force and finite differences on a small sequence,
// and a learner that must fit a small tagging task the tagger then decodes.

#include "ner_crf.h"

#include "core/kwnlp_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace nertools;

namespace {

// Tags: 0 outside, 1/2 first/inside of label A, 3/4 of label B.
constexpr int T = 5;

bool may_follow(int prev, int tag)
{
    return tag == 0 || tag % 2 == 1 || prev == tag || prev == tag - 1;
}

// -log p(gold) by summing over every tag sequence the constraint allows.
double brute_nll(const std::vector<float>& tr, const std::vector<float>& em, const std::vector<int>& gold)
{
    const int n = static_cast<int>(gold.size());
    auto score = [&](const std::vector<int>& y) {
        double s = tr[T * T + y[0]];
        for (int i = 0; i < n; ++i) {
            s += em[i * T + y[i]];
            if (i)
                s += tr[y[i - 1] * T + y[i]];
        }
        return s;
    };
    double z = 0;
    std::vector<int> y(static_cast<size_t>(n), 0);
    for (long code = 0; code < std::lround(std::pow(T, n)); ++code) {
        long c = code;
        bool ok = true;
        for (int i = 0; i < n; ++i, c /= T) {
            y[i] = static_cast<int>(c % T);
            ok = ok && may_follow(i ? y[i - 1] : -1, y[i]);
        }
        if (ok)
            z += std::exp(score(y));
    }
    return std::log(z) - score(gold);
}

double nll(const std::vector<float>& tr, const std::vector<float>& em, const std::vector<int>& gold)
{
    std::vector<double> d_em(em.size()), d_tr(tr.size());
    return crf_gradient(T, tr.data(), em.data(), gold.data(), static_cast<int>(gold.size()), d_em.data(),
                        d_tr.data());
}

// Small, fixed pseudo-random scores.
std::vector<float> values(size_t n, uint64_t seed)
{
    std::vector<float> v(n);
    for (float& x : v)
        x = static_cast<float>(splitmix(seed) % 2001) / 1000.0f - 1.0f;
    return v;
}

TEST(NerCrf, LikelihoodAndGradientMatchBruteForceAndFiniteDifferences)
{
    const std::vector<int> gold = {1, 2, 0, 3, 4};
    const int n = static_cast<int>(gold.size());
    std::vector<float> tr = values((T + 1) * T, 11), em = values(static_cast<size_t>(n) * T, 12);
    // Large scores, as a trained model has, must not overflow the sums.
    em[2 * T + 0] = 40.f;
    em[3 * T + 1] = -35.f;
    std::vector<double> d_em(em.size()), d_tr(tr.size(), 0.0);
    const double value = crf_gradient(T, tr.data(), em.data(), gold.data(), n, d_em.data(), d_tr.data());
    EXPECT_NEAR(value, brute_nll(tr, em, gold), 1e-4);

    // Central differences in double of the float inputs: steps of 1e-2
    // keep the rounding of the scores far below the tolerance.
    const float h = 1e-2f;
    for (size_t k = 0; k < em.size(); ++k) {
        std::vector<float> up = em, down = em;
        up[k] += h;
        down[k] -= h;
        const double numeric = (nll(tr, up, gold) - nll(tr, down, gold)) / (up[k] - down[k]);
        EXPECT_NEAR(d_em[k], numeric, 2e-3) << "score " << k;
    }
    for (size_t k = 0; k < tr.size(); ++k) {
        std::vector<float> up = tr, down = tr;
        up[k] += h;
        down[k] -= h;
        const double numeric = (nll(up, em, gold) - nll(down, em, gold)) / (up[k] - down[k]);
        EXPECT_NEAR(d_tr[k], numeric, 2e-3) << "transition " << k;
    }
    // Transitions the constraint forbids get no gradient (inside A after
    // outside, inside B at the start).
    EXPECT_EQ(d_tr[0 * T + 2], 0.0);
    EXPECT_EQ(d_tr[T * T + 4], 0.0);
}

TEST(NerCrf, GoldBreakingTheConstraintIsRefusedUntouched)
{
    const std::vector<float> tr = values((T + 1) * T, 3), em = values(3 * T, 4);
    for (const std::vector<int>& gold : {std::vector<int>{2, 2, 0}, std::vector<int>{1, 4, 0}, std::vector<int>{0, 9, 0}}) {
        std::vector<double> d_em(em.size(), 7.0), d_tr(tr.size(), 7.0);
        EXPECT_LT(crf_gradient(T, tr.data(), em.data(), gold.data(), 3, d_em.data(), d_tr.data()), 0.0);
        EXPECT_EQ(d_em, std::vector<double>(em.size(), 7.0));
        EXPECT_EQ(d_tr, std::vector<double>(tr.size(), 7.0));
    }
}

// Word rows: 0 "the", 1 "Anna", 2 "Nowak", 3 "Bank", 4 "saw"; every token
// also has row 5 (a constant). "Nowak" is inside a person after "Anna", but
// the first token of an organisation ("Nowak Bank") otherwise: only the
// transitions and the neighbour tell them apart, so a learner that gets
// the transitions' gradient wrong cannot fit it.
struct Task {
    std::vector<uint32_t> rows, row_offsets{0};
    std::vector<int> gold, first_token{0};

    void add(const std::vector<std::pair<uint32_t, int>>& words)
    {
        for (const auto& [word, tag] : words) {
            rows.push_back(word);
            rows.push_back(5);
            row_offsets.push_back(static_cast<uint32_t>(rows.size()));
            gold.push_back(tag);
        }
        first_token.push_back(static_cast<int>(gold.size()));
    }
    Sequences view() const { return {rows, row_offsets, gold, first_token}; }
};

Task task()
{
    Task t;
    for (int k = 0; k < 6; ++k) {
        t.add({{0, 0}, {1, 1}, {2, 2}, {4, 0}, {0, 0}, {2, 3}, {3, 4}});
        t.add({{2, 3}, {3, 4}, {4, 0}, {1, 1}, {2, 2}});
        t.add({{4, 0}, {1, 1}, {0, 0}});
    }
    return t;
}

std::vector<int> decode(const std::vector<float>& w, const std::vector<float>& tr, const Task& t, int s)
{
    const int a = t.first_token[s], n = t.first_token[s + 1] - a;
    std::vector<float> em(static_cast<size_t>(n) * T, 0.f);
    for (int i = 0; i < n; ++i)
        for (uint32_t r = t.row_offsets[a + i]; r < t.row_offsets[a + i + 1]; ++r)
            for (int k = 0; k < T; ++k)
                em[i * T + k] += w[t.rows[r] * T + k];
    return core::kwnlp::viterbi(T, tr, em, n);
}

std::vector<int> all_sentences(const Task& t)
{
    std::vector<int> s(t.first_token.size() - 1);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int>(i);
    return s;
}

TEST(NerCrf, LearnerFitsATaskThatNeedsTheTransitions)
{
    const Task t = task();
    CrfLearner learner(6, T, all_sentences(t), 1, 2, {0.3, 0.01, 0});
    double first_loss = 0;
    for (int epoch = 0; epoch < 15; ++epoch) {
        learner.epoch(t.view(), 0);
        if (epoch == 0)
            first_loss = learner.loss;
    }
    EXPECT_EQ(learner.mistakes, 0);
    EXPECT_LT(learner.loss, first_loss / 10);
    std::vector<float> w(6 * T, 0.f), tr((T + 1) * T, 0.f);
    learner.add_average(w, tr, 1.0f);
    for (int s = 0; s < static_cast<int>(t.first_token.size()) - 1; ++s) {
        const std::vector<int> want(t.gold.begin() + t.first_token[s], t.gold.begin() + t.first_token[s + 1]);
        EXPECT_EQ(decode(w, tr, t, s), want) << "sentence " << s;
    }
}

TEST(NerCrf, LearningIsReproducibleAndL2ShrinksTheWeights)
{
    const Task t = task();
    auto train = [&](double l2) {
        CrfLearner learner(6, T, all_sentences(t), 5, 6, {0.3, l2, 0});
        for (int epoch = 0; epoch < 8; ++epoch)
            learner.epoch(t.view(), 0);
        std::vector<float> w(6 * T, 0.f), tr((T + 1) * T, 0.f);
        learner.add_average(w, tr, 1.0f);
        w.insert(w.end(), tr.begin(), tr.end());
        return w;
    };
    const std::vector<float> a = train(0.01);
    EXPECT_EQ(a, train(0.01));
    auto norm = [](const std::vector<float>& v) {
        double s = 0;
        for (float x : v)
            s += static_cast<double>(x) * x;
        return s;
    };
    EXPECT_LT(norm(train(5.0)), 0.8 * norm(a));
}

}  // namespace

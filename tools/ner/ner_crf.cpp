/*
 * Trains a linear-chain CRF by AdaGrad, one sentence per step. crf_gradient computes one
 * sentence's negative log-likelihood and its gradients by scaled forward-backward.
 * CrfLearner::epoch feeds it each shuffled sentence's dropout-filtered emission scores, merges the
 * per-token gradients by feature row, and steps the weights. L2 shrinking of feature rows is
 * deferred: each row records in last the step count c it was brought up to date at, and decay
 * applies the shrinking it missed when the row is next used, and for every row at the end of an
 * epoch. Every change is also added, times c, into u, so add_average can read the averaged iterate
 * as w - u / c.
 */
#include "ner_crf.h"

#include <algorithm>
#include <cmath>

namespace nertools {

namespace {

// Tag 0 and odd tags may follow anything; an even tag t > 0 may follow only t or t - 1, so after
// prev -1 (the sentence start) it is refused. For example, tag 4 may follow 3 or 4 but not 1.
bool allowed(int prev, int tag)
{
    // Inside tags (even, non-zero) continue only their own label.
    if (tag == 0 || tag % 2 == 1)
        return true;
    return prev == tag || prev == tag - 1;
}

}  // namespace

double crf_gradient(int T, const float* tr, const float* em, const int* gold, int n, double* d_em, double* d_tr)
{
    // An empty sequence has zero loss and leaves d_em and d_tr unchanged.
    if (n <= 0)
        return 0;
    // A gold tag out of range, or an inside tag that does not continue its label, rejects the
    // sentence before anything is written.
    for (int i = 0; i < n; ++i)
        if (gold[i] < 0 || gold[i] >= T || !allowed(i ? gold[i - 1] : -1, gold[i]))
            return -1;
    const size_t TT = static_cast<size_t>(T);
    // Scaled forward-backward: each position's scores are taken relative to
    // their maximum and its forward vector is normalised; the logarithms of
    // the factors add up to log Z.
    std::vector<double> M((TT + 1) * TT), psi(static_cast<size_t>(n) * TT), alpha(psi.size()), beta(psi.size()),
        scale(static_cast<size_t>(n));
    // Row T holds the start transitions. Disallowed pairs get factor 0, so no path through them
    // adds to Z and their gradients stay 0.
    for (int p = 0; p <= T; ++p)
        for (int t = 0; t < T; ++t)
            M[p * TT + t] = allowed(p == T ? -1 : p, t) ? std::exp(static_cast<double>(tr[p * TT + t])) : 0.0;
    double log_z = 0;
    for (int i = 0; i < n; ++i) {
        const float* e = em + i * TT;
        // Subtracting the position's top score keeps every exp at most 1; the top is added back to
        // log Z instead.
        const double top = *std::max_element(e, e + T);
        log_z += top;
        double* ps = psi.data() + i * TT;
        double* al = alpha.data() + i * TT;
        for (int t = 0; t < T; ++t)
            ps[t] = std::exp(static_cast<double>(e[t]) - top);
        double sum = 0;
        for (int t = 0; t < T; ++t) {
            double in = 0;
            // At position 0 only the start row feeds in; later, al minus T is the previous
            // position's already normalised alpha.
            if (i == 0)
                in = M[TT * TT + t];
            else
                for (int p = 0; p < T; ++p)
                    in += al[static_cast<std::ptrdiff_t>(p) - T] * M[p * TT + t];
            al[t] = in * ps[t];
            sum += al[t];
        }
        // A sum that is zero, NaN or infinite leaves log Z unusable; returning here leaves d_em
        // and d_tr untouched.
        if (!(sum > 0) || !std::isfinite(sum))
            return -1;
        for (int t = 0; t < T; ++t)
            al[t] /= sum;
        scale[i] = sum;
        log_z += std::log(sum);
    }
    // Beta is 1 at the last position. Each earlier one is divided by the next position's scale, so
    // alpha[i][t] * beta[i][t] is the marginal of tag t at i.
    std::fill(beta.end() - T, beta.end(), 1.0);
    for (int i = n - 2; i >= 0; --i) {
        const double* next = beta.data() + (i + 1) * TT;
        const double* ps = psi.data() + (i + 1) * TT;
        for (int p = 0; p < T; ++p) {
            double s = 0;
            for (int t = 0; t < T; ++t)
                s += M[p * TT + t] * ps[t] * next[t];
            beta[i * TT + p] = s / scale[i + 1];
        }
    }
    // Unnormalised log score of the gold path: the start transition, every emission, then each
    // transition between consecutive gold tags.
    double gold_score = tr[TT * TT + gold[0]];
    for (int i = 0; i < n; ++i) {
        gold_score += em[i * TT + gold[i]];
        if (i)
            gold_score += tr[gold[i - 1] * TT + gold[i]];
    }
    for (int i = 0; i < n; ++i)
        for (int t = 0; t < T; ++t)
            d_em[i * TT + t] = alpha[i * TT + t] * beta[i * TT + t] - (gold[i] == t ? 1.0 : 0.0);
    // The start row's expected count is the first position's marginal and its observed count the
    // gold first tag, which is exactly d_em's first row.
    for (int t = 0; t < T; ++t)
        d_tr[TT * TT + t] += d_em[t];
    for (int i = 1; i < n; ++i) {
        const double* al = alpha.data() + (i - 1) * TT;
        const double* ps = psi.data() + i * TT;
        const double* be = beta.data() + i * TT;
        // Pairwise marginal of p at i - 1 and t at i, with beta's scale division; the gold pair
        // then loses 1.
        for (int p = 0; p < T; ++p)
            for (int t = 0; t < T; ++t)
                d_tr[p * TT + t] += al[p] * M[p * TT + t] * ps[t] * be[t] / scale[i];
        d_tr[gold[i - 1] * TT + gold[i]] -= 1.0;
    }
    // In exact arithmetic log Z is at least the gold path's score, so this only clamps a rounding
    // residue to zero.
    return std::max(0.0, log_z - gold_score);
}

CrfLearner::CrfLearner(std::size_t rows, int tags, std::vector<int> sentences, uint64_t order_seed, uint64_t drop_seed,
                       CrfOptions options)
    : T(tags), opt(options), w(rows * tags, 0.f), u(rows * tags, 0.f), g2(rows * tags, 0.f),
      tr((tags + 1) * tags, 0.f), tru(tr.size(), 0.f), tr_g2(tr.size(), 0.f), last(rows, 1u),
      order(std::move(sentences)), seed(order_seed), dseed(drop_seed)
{
    // Each sentence's step carries 1/N of the objective's L2 weight. With no sentences it is 0,
    // and decay does nothing.
    l2_step = order.empty() ? 0.0 : opt.l2 / static_cast<double>(order.size());
}

void CrfLearner::decay(size_t base, double idle)
{
    if (l2_step <= 0 || idle <= 0)
        return;
    for (int t = 0; t < T; ++t) {
        float& weight = w[base + t];
        // Zero weights have nothing to shrink, and a weight with no accumulated squares has no
        // AdaGrad rate yet.
        if (weight == 0 || !(g2[base + t] > 0))
            continue;
        // Proximal form of the L2 steps at the row's own AdaGrad rate.
        const double eta = opt.rate / std::sqrt(static_cast<double>(g2[base + t]));
        // Scales the weight by 1 / (1 + eta * l2_step * idle); e.g. eta 0.1, l2_step 0.01 and idle
        // 5 give a factor of 1/1.005. The change also enters u times c, as in step.
        const float delta = static_cast<float>(weight * (1.0 / (1.0 + eta * l2_step * idle) - 1.0));
        weight += delta;
        u[base + t] += static_cast<float>(c) * delta;
    }
}

void CrfLearner::step(float& weight, float& sum, float& squares, double grad)
{
    if (grad == 0)
        return;
    squares += static_cast<float>(grad * grad);
    const double root = std::sqrt(static_cast<double>(squares));
    if (!(root > 0))
        return;
    // The squares already include this gradient, so a weight's first step has size rate whatever
    // the gradient's size: grad 2 gives squares 4, root 2, delta -rate.
    const float delta = static_cast<float>(-opt.rate * grad / root);
    weight += delta;
    // u collects c times each change; add_average turns this into the average of the iterates.
    sum += static_cast<float>(c) * delta;
}

void CrfLearner::epoch(const Sequences& corpus, uint64_t drop_below)
{
    // The shuffle advances seed, so each epoch sees a new order; dropout draws come from dseed,
    // inside sentence_scores.
    shuffle(order, seed);
    mistakes = 0;
    loss = 0;
    skipped = 0;
    const size_t TT = static_cast<size_t>(T);
    // crf_gradient adds into d_tr, so it is zeroed again before every sentence.
    d_tr.assign(tr.size(), 0.0);
    for (int s : order) {
        const int a = corpus.first_token[s], b = corpus.first_token[s + 1];
        const int n = b - a;
        if (n == 0)
            continue;
        sentence_scores(corpus, a, n, drop_below, dseed, w.data(), T, opt.margin, active, active_off, em);
        const int* gold = corpus.gold.data() + a;
        d_em.resize(static_cast<size_t>(n) * TT);
        std::fill(d_tr.begin(), d_tr.end(), 0.0);
        const double nll = crf_gradient(T, tr.data(), em.data(), gold, n, d_em.data(), d_tr.data());
        // A rejected sentence changes no weights and does not advance c.
        if (nll < 0) {
            ++skipped;
            continue;
        }
        loss += nll;
        bool wrong = false;
        for (int i = 0; i < n && !wrong; ++i) {
            // d_em is the marginal minus 1 at the gold tag, the marginal elsewhere.
            const double own = d_em[i * TT + gold[i]] + 1.0;
            // Ties count as mistakes: a token is wrong once any other tag's marginal reaches the
            // gold tag's.
            for (int t = 0; t < T; ++t)
                if (t != gold[i] && d_em[i * TT + t] >= own)
                    wrong = true;
        }
        mistakes += wrong;
        // A row used by several tokens of the sentence takes one step with
        // the sum of their gradients.
        by_row.clear();
        // Key: row in the high 32 bits and token index in the low ones, so sorting brings each
        // row's tokens together.
        for (int i = 0; i < n; ++i)
            for (uint32_t r = active_off[i]; r < active_off[i + 1]; ++r)
                by_row.push_back(uint64_t{active[r]} << 32 | static_cast<uint32_t>(i));
        std::sort(by_row.begin(), by_row.end());
        std::vector<double>& grad = grad_row;
        grad.resize(TT);
        for (size_t k = 0; k < by_row.size();) {
            const uint32_t row = static_cast<uint32_t>(by_row[k] >> 32);
            std::fill(grad.begin(), grad.end(), 0.0);
            for (; k < by_row.size() && static_cast<uint32_t>(by_row[k] >> 32) == row; ++k) {
                const double* d = d_em.data() + static_cast<size_t>(by_row[k] & 0xffffffffu) * TT;
                for (int t = 0; t < T; ++t)
                    grad[t] += d[t];
            }
            const size_t base = static_cast<size_t>(row) * TT;
            // Before its step, the row receives the shrinking of the steps it missed since last.
            decay(base, c - last[row]);
            last[row] = static_cast<uint32_t>(c);
            for (int t = 0; t < T; ++t)
                step(w[base + t], u[base + t], g2[base + t], grad[t]);
        }
        // The few transitions get their L2 term in the gradient at every sentence instead of
        // lazily.
        for (size_t k = 0; k < tr.size(); ++k)
            step(tr[k], tru[k], tr_g2[k], d_tr[k] + l2_step * tr[k]);
        // c counts the sentences stepped on, starting from 1, matching last's initial value.
        c += 1;
    }
    // Rows not used lately are brought up to date, so that the averaged
    // weights read now carry their shrinking.
    for (size_t row = 0; row < last.size(); ++row) {
        decay(row * TT, c - last[row]);
        last[row] = static_cast<uint32_t>(c);
    }
}

void CrfLearner::add_average(std::vector<float>& out, std::vector<float>& out_tr, float factor) const
{
    // Averaged weight = w - u / c. out and out_tr must hold at least w.size() and tr.size()
    // entries.
    const float cf = static_cast<float>(c);
    for (size_t i = 0; i < w.size(); ++i)
        out[i] += factor * (w[i] - u[i] / cf);
    for (size_t i = 0; i < tr.size(); ++i)
        out_tr[i] += factor * (tr[i] - tru[i] / cf);
}

}  // namespace nertools

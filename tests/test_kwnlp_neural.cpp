// The neural kwnlp tagger: its scores against PyTorch's LSTM, character
// convolution and stacked layers, ensembles of networks, entities from its
// tags, use from two threads, and its model files on damaged input.

#include "core/kwnlp_features.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_neural.h"
#include "core/kwnlp_spans.h"
#include "core/kwnlp_tokenizer.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>

using namespace core::kwnlp;

namespace {

// Tests the neural tagger by building small models whose weights follow closed formulas, then
// checking its per-token scores against fixed reference numbers, its entities against output
// biases chosen so one tag wins, and its model files against truncation and byte damage. Builders
// return NeuralData that each test adjusts and hands either straight to a NeuralTagger or first
// through serialize_neural_model and parse_neural_model, so most checks run on both the built data
// and the copy read back. Scores are flat vectors of tokens times tags. File tests unpack the
// payload, overwrite a field at a computed byte offset, repack it and expect a failure whose
// message holds a given reason.
QString u8(const char* s) { return QString::fromUtf8(s); }

// E is the word vector width and H the LSTM hidden size shared by every builder; the byte offsets
// near the file tests are computed from these two values.
constexpr int E = 3, H = 2;

// A small model whose weights follow closed formulas. The expected scores
// below were computed from the same formulas with PyTorch's nn.LSTM by
// tools/ner/neural_reference.py (its docstring has the commands).
NeuralData formula_model()
{
    NeuralData d;
    // Six labels give num_tags() = 13 (the reference rows hold 13 scores per token), so each table
    // row below is W = E + T = 3 + 13 = 16 bytes.
    d.labels = {u8("persName"), u8("orgName"), u8("geogName"), u8("placeName"), u8("date"), u8("time")};
    d.features.groups = FG_BASE | FG_AFFIX | FG_CONTEXT1 | FG_STEM | FG_BIGRAM;
    // Twelve hash bits match rows = 1 << 12 = 4096 below, one table row and one row scale per
    // possible hash.
    d.features.hash_bits = 12;
    d.features.max_prefix = 4;
    d.features.max_suffix = 5;
    d.dim = E;
    d.hidden = H;
    const int T = d.num_tags(), W = E + T;
    const int rows = 1 << 12;
    for (int r = 0; r < rows; ++r) {
        // Row scales cycle 0.01, 0.02, 0.03 with r mod 3.
        d.row_scale.push_back(static_cast<float>(0.01 * (1 + r % 3)));
        // Each int8 entry is ((7r + 3j) mod 11) - 5, so it stays within -5..5; for r = 0 and j = 1
        // it is 3 - 5 = -2.
        for (int j = 0; j < W; ++j)
            d.table.push_back(static_cast<int8_t>((r * 7 + j * 3) % 11 - 5));
    }
    // The dir term in each formula gives the two directions different weights; per direction w_in
    // holds 4H × E = 24 floats, w_rec 4H × H = 16 and bias 4H = 8, the 48 floats the file offsets
    // count.
    for (int dir = 0; dir < 2; ++dir) {
        for (int k = 0; k < 4 * H * E; ++k)
            d.w_in[dir].push_back(static_cast<float>(0.5 * std::sin(0.37 * k + dir + 1)));
        for (int k = 0; k < 4 * H * H; ++k)
            d.w_rec[dir].push_back(static_cast<float>(0.5 * std::cos(0.23 * k + dir)));
        for (int k = 0; k < 4 * H; ++k)
            d.bias[dir].push_back(static_cast<float>(0.1 * std::sin(k + 3 * dir)));
    }
    // The output layer reads both directions' hidden states, 2H = 4 values, for each of the 13
    // tags: 52 weights, then 13 biases.
    for (int k = 0; k < T * 2 * H; ++k)
        d.w_out.push_back(static_cast<float>(0.3 * std::sin(0.11 * k + 0.5)));
    for (int t = 0; t < T; ++t)
        d.b_out.push_back(static_cast<float>(0.05 * t));
    // Transitions hold T + 1 rows of T, 14 × 13 = 182 floats, all zero so they add nothing to any
    // tag path's score in tests built on this model.
    d.transitions.assign(static_cast<size_t>((T + 1) * T), 0.0f);
    return d;
}

// formula_model() with a character layer and a second LSTM layer, again
// computed with PyTorch's modules by tools/ner/neural_reference.py.
NeuralData char_model()
{
    NeuralData d = formula_model();
    // C is the character vector size, F the filter count and K the filter width; X = E + F = 6 is
    // what the first LSTM layer reads per word, the word vector followed by one value per filter.
    constexpr int C = 2, F = 3, K = 3, X = E + F;
    // Twelve characters; the file reader rejects a list that is not ascending, as the swapped pair
    // in the damaged-character test shows.
    const std::u32string chars = U"JKaikmnorwó\u0142";  // ascending code points
    d.chars.assign(chars.begin(), chars.end());
    d.char_dim = C;
    d.char_filters = F;
    d.char_width = K;
    d.layers = 2;
    // ids = 12 characters + 4 = 16 character vectors of C floats; id 0 keeps an all-zero vector.
    const int ids = static_cast<int>(d.chars.size()) + 4;
    for (int i = 0; i < ids; ++i)
        for (int c = 0; c < C; ++c)
            d.char_emb.push_back(i == 0 ? 0.0f : static_cast<float>(0.4 * std::sin(0.7 * i + 1.3 * c)));
    // F × C × K = 3 × 2 × 3 = 18 convolution weights, then one bias per filter: -0.1, 0, 0.1.
    for (int k = 0; k < F * C * K; ++k)
        d.char_conv.push_back(static_cast<float>(0.5 * std::cos(0.19 * k + 0.3)));
    for (int f = 0; f < F; ++f)
        d.char_bias.push_back(static_cast<float>(0.1 * f - 0.1));
    // With two layers there are four LSTM slots: 0 and 1 are the first layer's directions reading
    // X = 6 inputs, 2 and 3 the second layer's reading the 2H = 4 outputs of the layer below.
    d.w_in.assign(4, {});
    d.w_rec.assign(4, {});
    d.bias.assign(4, {});
    for (int at = 0; at < 4; ++at) {
        const int in = at < 2 ? X : 2 * H;
        for (int k = 0; k < 4 * H * in; ++k)
            d.w_in[at].push_back(static_cast<float>(0.5 * std::sin(0.37 * k + at + 1)));
        for (int k = 0; k < 4 * H * H; ++k)
            d.w_rec[at].push_back(static_cast<float>(0.5 * std::cos(0.23 * k + at)));
        for (int k = 0; k < 4 * H; ++k)
            d.bias[at].push_back(static_cast<float>(0.1 * std::sin(k + 3 * at)));
    }
    return d;
}

// Two networks of char_model()'s shape with different weights and transitions.
NeuralData ensemble_model()
{
    // b starts as the same network, then its output weights are negated and halved and its filter
    // biases raised by 0.2, so the two members score differently.
    NeuralData d = char_model();
    NeuralData b = char_model();
    for (float& v : b.w_out)
        v = -0.5f * v;
    for (float& v : b.char_bias)
        v += 0.2f;
    // Each member gets its own transitions in place of the all-zero ones.
    for (size_t k = 0; k < d.transitions.size(); ++k) {
        d.transitions[k] = static_cast<float>(0.3 * std::sin(0.5 * static_cast<double>(k)));
        b.transitions[k] = static_cast<float>(0.4 * std::cos(0.9 * static_cast<double>(k)));
    }
    // Only b's NeuralNet part is moved into d.more; d's own fields stay the first network.
    d.more.push_back(std::move(static_cast<NeuralNet&>(b)));
    return d;
}

// Converts the text to code points, tokenizes it and returns the emissions flattened as tokens ×
// tags, e.g. six tokens × 13 = 78 floats for the first reference sentence.
std::vector<float> scores_of(const NeuralTagger& m, const QString& text)
{
    const CodePoints cp = to_code_points(text);
    return m.emissions(cp.text, tokenize(cp.text));
}

// Scores PyTorch computed for the same weights (tools/ner/neural_reference.py).
struct ReferenceCase {
    const char* text;
    std::vector<float> expected;  // tokens x 13
};

// Both the processor's wide loops (where it has them) and the portable ones.
void expect_reference_scores(const NeuralData& d, const std::vector<ReferenceCase>& cases)
{
    for (const bool wide : {true, false}) {
        const NeuralTagger model(d, wide);
        for (const ReferenceCase& c : cases) {
            const std::vector<float> got = scores_of(model, u8(c.text));
            // The size check comes first so the element loop never reads past either vector.
            ASSERT_EQ(got.size(), c.expected.size()) << c.text;
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_NEAR(got[i], c.expected[i], 2e-5) << c.text << " score " << i << (wide ? "" : " portable");
        }
        // An empty string has no tokens, hence no scores at all.
        EXPECT_TRUE(scores_of(model, QString()).empty());
    }
}

// formula_model() with every score zero but tag `tag`'s bias.
NeuralData network_preferring(int tag, float score)
{
    NeuralData d = formula_model();
    std::fill(d.table.begin(), d.table.end(), int8_t{0});
    std::fill(d.w_out.begin(), d.w_out.end(), 0.0f);
    std::fill(d.b_out.begin(), d.b_out.end(), 0.0f);
    d.b_out[static_cast<size_t>(tag)] = score;
    return d;
}

// A linear companion over the word alone (10-bit table) scoring nothing
// until a test sets its weights.
TaggerData silent_companion(const std::vector<QString>& labels)
{
    TaggerData linear;
    linear.labels = labels;
    linear.features.groups = FG_BASE;
    linear.features.hash_bits = 10;
    linear.features.max_prefix = linear.features.max_suffix = 0;
    linear.scale = 0.01f;
    const int T = linear.num_tags();
    linear.weights.assign((size_t{1} << 10) * T, 0);
    linear.transitions.assign(static_cast<size_t>((T + 1) * T), 0.0f);
    return linear;
}

}  // namespace

TEST(KwnlpNeural, ScoresMatchPyTorchsLstm)
{
    // 78 = 6 × 13 and 39 = 3 × 13 scores: Jan, Kowalski, mieszka, w, Krakowie and the full stop,
    // then Ala, ma, kota.
    const std::vector<ReferenceCase> cases = {
        {"Jan Kowalski mieszka w Krakowie.",
         {
            0.134455f, 0.245090f, 0.250471f, -0.398523f, -0.052083f, 0.628563f, 0.541388f, 0.123949f, 0.363852f,
            1.039212f, -0.160993f, 0.723276f, 0.833111f, -0.403846f, 0.236115f, 0.550627f, -0.449266f, 0.096416f,
            0.756591f, 0.209320f, 0.322179f, 0.652718f, 0.538929f, 0.199629f, 0.184685f, 0.825039f, 0.157319f,
            0.041820f, 0.587879f, -0.293752f, 0.147236f, 0.370656f, -0.064144f, 0.271845f, 0.497482f, 0.611695f,
            0.393679f, 0.723058f, 0.609949f, 0.101731f, -0.105910f, -0.200520f, 0.258779f, 0.172120f, -0.021132f,
            0.337736f, 0.697036f, 0.834995f, 0.090098f, 0.551372f, 0.678575f, 0.472240f, -0.109480f, -0.071128f,
            0.627439f, 0.116494f, -0.613783f, 0.086660f, 1.337740f, 0.169250f, 0.100903f, 0.472385f, 0.623411f,
            0.443788f, 0.483444f, -0.182397f, -0.061519f, 0.167744f, -0.044469f, 0.182265f, 0.408567f, 0.855142f,
            -0.017357f, 0.211545f, 0.662058f, 0.564083f, 0.357236f, 0.480916f}},
        {"Ala ma kota",
         {
            0.052422f, 0.014009f, 0.522928f, -0.400616f, 0.104052f, 0.057948f, 0.782235f, 0.188002f, 0.476054f,
            0.546763f, 0.399993f, 0.585130f, 0.551194f, -0.660144f, 0.081232f, 1.032849f, -0.115602f, -0.172511f,
            0.755344f, 0.142180f, -0.467588f, 0.249804f, 1.086758f, 0.833854f, -0.180259f, 0.571393f, -0.262298f,
            -0.105087f, 0.053093f, 0.322589f, 0.263497f, -0.014357f, 0.258620f, 0.971859f, 0.584744f, -0.133274f,
            0.797426f, 0.296711f, 0.454718f}},
    };
    expect_reference_scores(formula_model(), cases);
}

TEST(KwnlpNeural, CharacterLayerAndSecondLayerMatchPyTorch)
{
    // The second sentence has characters outside the list ("Ż", "7", "ę"),
    // a word longer than the characters read of it, and a one-letter word.
    const NeuralTagger model(char_model());
    // The second sentence's 65 scores are 5 tokens × 13.
    const std::vector<ReferenceCase> cases = {
        {"Jan Kowalski mieszka w Krakowie.",
         {
            0.160894f, 0.282050f, 0.290911f, -0.362307f, -0.026991f, 0.637753f, 0.532924f, 0.099444f, 0.327974f,
            0.998795f, -0.198249f, 0.696278f, 0.821514f, -0.380538f, 0.269203f, 0.587191f, -0.416191f, 0.119702f,
            0.765651f, 0.202429f, 0.300649f, 0.620650f, 0.502433f, 0.165657f, 0.159708f, 0.813815f, 0.169124f,
            0.058449f, 0.606163f, -0.277296f, 0.158729f, 0.374997f, -0.067782f, 0.260921f, 0.481353f, 0.593433f,
            0.376764f, 0.710711f, 0.604523f, 0.117692f, -0.083181f, -0.175353f, 0.281590f, 0.188230f, -0.014792f,
            0.333098f, 0.682303f, 0.812974f, 0.064984f, 0.527949f, 0.661305f, 0.464412f, -0.110432f, -0.074728f,
            0.621878f, 0.110030f, -0.619918f, 0.082023f, 1.335484f, 0.169805f, 0.104163f, 0.477728f, 0.629821f,
            0.450043f, 0.488352f, -0.187925f, -0.070173f, 0.157611f, -0.054150f, 0.174880f, 0.404886f, 0.855865f,
            -0.012368f, 0.219851f, 0.672097f, 0.573944f, 0.365040f, 0.485176f}},
        {"Żółw Dziewięćdziesięciokilkuletniaaaaaaa ma 7 kotów",
         {
            -0.333095f, 0.469657f, 0.718665f, -0.245883f, -0.333120f, 0.568333f, 0.590102f, -0.046242f, 0.420507f,
            0.780970f, 0.155058f, 0.191992f, 1.000452f, -0.750271f, 0.412984f, 0.471861f, -0.683427f, 0.138128f,
            0.628135f, 1.008497f, -0.258950f, 0.897213f, 0.957717f, -0.077534f, -0.229445f, 0.940443f, -0.333109f,
            0.089262f, 0.507964f, 0.043245f, 0.126002f, 0.757615f, 0.289683f, -0.286283f, 0.460852f, 0.881635f,
            0.205916f, 0.192881f, 0.621201f, -0.223065f, 0.380038f, 0.649324f, -0.075071f, 0.077690f, 0.118986f,
            0.270475f, -0.016221f, 0.580173f, 0.520343f, 0.464259f, 0.301173f, 0.909768f, -0.613105f, -0.013741f,
            0.144430f, -0.028243f, -0.091250f, 0.395981f, 0.883977f, 0.053121f, 0.543575f, 0.705253f, 0.757836f,
            -0.069170f, 0.533667f}},
    };
    expect_reference_scores(char_model(), cases);

    // The file keeps all of it.
    QString error;
    // The emissions below are compared with exact equality, so the reader must restore every float
    // bit for bit, the character list and the layer count included.
    const std::optional<NeuralData> back = parse_neural_model(serialize_neural_model(char_model()), &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    EXPECT_EQ(back->chars, char_model().chars);
    EXPECT_EQ(back->layers, 2);
    EXPECT_EQ(NeuralTagger(*back).emissions(U"Żółw ma 7 kotów", tokenize(U"Żółw ma 7 kotów")),
              model.emissions(U"Żółw ma 7 kotów", tokenize(U"Żółw ma 7 kotów")));
}

TEST(KwnlpNeural, CharacterFiltersScoreTheSameInAnyOrder)
{
    // Seven filters: a group of four taken together and three after it.
    // Reversing the filters (and the input weights that read them) moves
    // each filter between the two, and the scores must not change.
    auto model = [](bool reversed) {
        NeuralData d = char_model();
        constexpr int C = 2, F = 7, K = 3, X = E + F;
        d.char_filters = F;
        // F × C × K = 7 × 2 × 3 = 42 convolution weights, filled per filter below.
        d.char_conv.assign(static_cast<size_t>(F * C * K), 0.0f);
        d.char_bias.assign(static_cast<size_t>(F), 0.0f);
        for (int f = 0; f < F; ++f) {
            const int at = reversed ? F - 1 - f : f;
            // Values depend on the filter's own index f, not on its slot, so both orders hold the
            // same seven filters.
            for (int k = 0; k < C * K; ++k)
                d.char_conv[static_cast<size_t>(at * C * K + k)] = static_cast<float>(0.5 * std::cos(0.29 * (f * C * K + k) + 0.4));
            d.char_bias[static_cast<size_t>(at)] = static_cast<float>(0.07 * f - 0.2);
        }
        // Only slots 0 and 1, the first layer, read the filters; slots 2 and 3 keep char_model()'s
        // second-layer weights.
        for (int dir = 0; dir < 2; ++dir) {
            d.w_in[static_cast<size_t>(dir)].assign(static_cast<size_t>(4 * H * X), 0.0f);
            for (int j = 0; j < 4 * H; ++j)
                for (int k = 0; k < X; ++k) {
                    // Columns below E are the word vector and stay where they are; filter columns
                    // follow the slot change above.
                    const int at = k < E || !reversed ? k : E + (F - 1 - (k - E));
                    d.w_in[static_cast<size_t>(dir)][static_cast<size_t>(j * X + at)] =
                        static_cast<float>(0.5 * std::sin(0.37 * (j * X + k) + dir + 1));
                }
        }
        return d;
    };
    // A tolerance of 1e-5 rather than equality, since summing filters in another order may round
    // differently.
    for (const bool wide : {true, false}) {
        const NeuralTagger a(model(false), wide), b(model(true), wide);
        for (const char* text : {"Jan Kowalski mieszka w Krakowie.", "Żółw Dziewięćdziesięciokilkuletni ma 7 kotów"}) {
            const std::vector<float> sa = scores_of(a, u8(text)), sb = scores_of(b, u8(text));
            ASSERT_EQ(sa.size(), sb.size());
            for (size_t i = 0; i < sa.size(); ++i)
                EXPECT_NEAR(sa[i], sb[i], 1e-5) << text << " score " << i << (wide ? "" : " portable");
        }
    }
}

TEST(KwnlpNeural, EntitiesFollowTheBestTags)
{
    // Only the output bias speaks: one tag wins everywhere.
    struct Case {
        int winning_tag;
        const char* text;
        std::vector<std::pair<const char*, int>> entities;  // text, offset
        const char* label;
    };
    // Tag 1 opens persName and tags 3 and 4 belong to orgName; with tag 1 winning, every token
    // opens its own entity, and the two spaces put Kowalski at offset 5 = 3 letters + 2 spaces.
    const std::vector<Case> cases = {
        {0, "Jan Kowalski", {}, ""},
        {1, "Jan  Kowalski", {{"Jan", 0}, {"Kowalski", 5}}, "persName"},
        // An inside tag cannot open an entity: the first token starts it.
        {4, "😀 w Gdańsku", {{"😀 w Gdańsku", 0}}, "orgName"},
    };
    for (const Case& c : cases) {
        NeuralData d = formula_model();
        std::fill(d.table.begin(), d.table.end(), int8_t{0});
        std::fill(d.w_out.begin(), d.w_out.end(), 0.0f);
        std::fill(d.b_out.begin(), d.b_out.end(), 0.0f);
        d.b_out[static_cast<size_t>(c.winning_tag)] = 5.0f;
        // A winning inside tag gets its opening tag, one below, as runner-up at 4, so the first
        // token opens the entity and the later ones continue it.
        if (c.winning_tag % 2 == 0 && c.winning_tag > 0)
            d.b_out[static_cast<size_t>(c.winning_tag - 1)] = 4.0f;
        const NeuralTagger model(std::move(d));
        // analyse runs tokenizing, scoring, tag decoding and entity building in one call.
        const std::vector<core::NlpEntity> got = model.analyse(u8(c.text));
        ASSERT_EQ(got.size(), c.entities.size()) << c.text;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].text, u8(c.entities[i].first)) << c.text;
            EXPECT_EQ(got[i].offset, c.entities[i].second) << c.text;
            EXPECT_EQ(got[i].label, u8(c.label)) << c.text;
        }
    }
}

TEST(KwnlpNeural, CompanionScoresCountWithTheirWeightAndSurviveTheFile)
{
    // The neural part prefers "outside" by 1; the companion scores the first
    // tag of persName by 3 on every token (through the rows all words share).
    NeuralData base = network_preferring(0, 1.0f);
    TaggerData linear = silent_companion(base.labels);
    const int T = linear.num_tags();
    // seen counts, per row, how many of the five one-word texts have it; a std::set per word keeps
    // a row repeated inside one word from counting twice.
    std::map<uint32_t, int> seen;
    const QStringList words = {u8("Jan"), u8("kowalski"), u8("MIESZKA"), u8("w"), u8("Łodzi")};
    for (const QString& w : words) {
        const CodePoints cp = to_code_points(w);
        FeatureRows fr;
        extract_features(cp.text, tokenize(cp.text), linear.features, linear.gazetteer, fr);
        for (uint32_t r : std::set<uint32_t>(fr.rows.begin(), fr.rows.end()))
            ++seen[r];
    }
    // Only rows every word has, count == 5, get 300 at tag 1, so each token of the sentence
    // receives the same companion score.
    for (const auto& [row, count] : seen)
        if (count == words.size())
            linear.weights[static_cast<size_t>(row) * T + 1] = 300;

    struct Case {
        float weight;
        size_t entities;
    };
    // Against the network's 1 for outside, weight 0.2 adds about 0.6 and outside still wins;
    // weight 1 adds about 3, and each of the five tokens opens its own persName entity.
    for (const Case& c : {Case{0.0f, 0}, Case{0.2f, 0}, Case{1.0f, 5}}) {
        NeuralData d = base;
        d.companion = linear;
        d.companion_weight = c.weight;
        QString error;
        std::optional<NeuralData> back = parse_neural_model(serialize_neural_model(d), &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        ASSERT_TRUE(back->companion.has_value());
        EXPECT_FLOAT_EQ(back->companion_weight, c.weight);
        // The data as built and the copy read back must give the same entities.
        for (NeuralData* m : {&d, &*back}) {
            const std::vector<core::NlpEntity> got = NeuralTagger(*m).analyse(u8("Jan kowalski MIESZKA w Łodzi"));
            EXPECT_EQ(got.size(), c.entities) << c.weight;
            for (const core::NlpEntity& e : got)
                EXPECT_EQ(e.label, u8("persName"));
        }
    }
}

TEST(KwnlpNeural, CompanionsDocumentPassTagsAWordAsItWasTaggedElsewhere)
{
    // "Kowalski" after "Jan" looks like a name to the network (rows the
    // second text lacks score persName); alone it does not. The companion's
    // document pass scores persName for a word tagged so elsewhere in the
    // document.
    const std::u32string first = U"Jan Kowalski", second = U"Kowalski przyszedł";
    const std::vector<Token> t1 = tokenize(first), t2 = tokenize(second);
    NeuralData base = network_preferring(0, 1.0f);
    const int T = base.num_tags(), W = E + T;
    FeatureRows r1, r2;
    extract_features(first, t1, base.features, base.gazetteer, r1);
    extract_features(second, t2, base.features, base.gazetteer, r2);
    // alone holds every row of the second text.
    const std::set<uint32_t> alone(r2.rows.begin(), r2.rows.end());
    // Kowalski's rows in the first text span offsets[1] to offsets[2]; those the second text lacks
    // get 100 at column E + 1, tag 1's direct score, so the network leans to persName only in the
    // first text.
    for (uint32_t k = r1.offsets[1]; k < r1.offsets[2]; ++k)
        if (!alone.count(r1.rows[k]))
            base.table[static_cast<size_t>(r1.rows[k]) * W + E + 1] = 100;  // x 0.01-0.03 each

    TaggerData linear = silent_companion(base.labels);
    // The document stage mirrors the companion: 1024 rows, scale 0.01, zero weights and the same
    // transitions.
    DocumentStage ds;
    ds.groups = DG_SAME_FORM;
    ds.hash_bits = 10;
    ds.scale = 0.01f;
    ds.weights.assign((size_t{1} << 10) * T, 0);
    ds.transitions = linear.transitions;
    // Rows the second text's first word has only when the first text's
    // "Kowalski" was tagged persName.
    const std::vector<int> named = {1, 2}, untagged = {0, 0}, none = {0, 0};
    std::vector<FeatureRows> with, without;
    extract_document_features({{first, &t1, &named}, {second, &t2, &none}}, ds.groups, ds.hash_bits, 6, with);
    extract_document_features({{first, &t1, &untagged}, {second, &t2, &none}}, ds.groups, ds.hash_bits, 6, without);
    // plain holds the second text's first-token rows when nothing was tagged in the first text.
    const std::set<uint32_t> plain(without[1].rows.begin() + without[1].offsets[0],
                                   without[1].rows.begin() + without[1].offsets[1]);
    int marked = 0;
    // Rows the first token gains only from the named tagging get 500, or 5 after the 0.01 scale,
    // for tag 1.
    for (uint32_t k = with[1].offsets[0]; k < with[1].offsets[1]; ++k)
        if (!plain.count(with[1].rows[k])) {
            ds.weights[static_cast<size_t>(with[1].rows[k]) * T + 1] = 500;
            ++marked;
        }
    // Without such rows the document stage could never change a tag, and the cases below would not
    // exercise it.
    ASSERT_GT(marked, 0);
    linear.document = ds;

    const QStringList doc = {u8("Jan Kowalski"), u8("Kowalski przyszedł")};
    struct Case {
        float companion_weight;  // 0: the companion's first-pass scores are not computed
        float document_weight;
        size_t in_second;  // persName entities found in the second text
    };
    // Document weight 0 leaves the second Kowalski outside; weight 1 adds 5 at tag 1 against the
    // network's 1 for outside; companion weight 0 does not stop the document pass.
    for (const Case& c : {Case{1.0f, 0.0f, 0}, Case{1.0f, 1.0f, 1}, Case{0.0f, 1.0f, 1}}) {
        NeuralData d = base;
        d.companion = linear;
        d.companion_weight = c.companion_weight;
        d.document_weight = c.document_weight;
        QString error;
        const std::optional<NeuralData> back = parse_neural_model(serialize_neural_model(d), &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        ASSERT_TRUE(back->companion && back->companion->document);
        for (const NeuralData* m : {static_cast<const NeuralData*>(&d), &*back}) {
            const NeuralTagger model(*m);
            // analyse_document returns one entity list per input text, in input order.
            const std::vector<std::vector<core::NlpEntity>> got = model.analyse_document({doc[0], doc[1]});
            ASSERT_EQ(got.size(), 2u);
            // Only Kowalski in the first text, since Jan's rows got no weight.
            ASSERT_EQ(got[0].size(), 1u) << c.document_weight;
            EXPECT_EQ(got[0][0].text, u8("Kowalski"));
            ASSERT_EQ(got[1].size(), c.in_second) << c.document_weight;
            for (const core::NlpEntity& e : got[1]) {
                EXPECT_EQ(e.text, u8("Kowalski"));
                EXPECT_EQ(e.offset, 0);
                EXPECT_EQ(e.label, u8("persName"));
            }
            // On its own the second text has nothing to lean on.
            EXPECT_TRUE(model.analyse(doc[1]).empty()) << c.document_weight;
            // Texts without a word, alone or among others, take part in neither pass.
            EXPECT_TRUE(model.analyse(QString()).empty());
            // The empty and blank texts keep their slots, so index 3 still lines up with doc[1].
            const std::vector<std::vector<core::NlpEntity>> with_empty =
                model.analyse_document({QString(), doc[0], u8(" "), doc[1]});
            ASSERT_EQ(with_empty.size(), 4u);
            EXPECT_TRUE(with_empty[0].empty());
            EXPECT_TRUE(with_empty[2].empty());
            EXPECT_EQ(with_empty[1].size(), 1u);
            EXPECT_EQ(with_empty[3].size(), c.in_second);
        }
    }
}

TEST(KwnlpNeural, CompanionsSpanStageLabelsTheEntitiesAgain)
{
    // The network tags every word as the start of a persName; the
    // companion's span stage scores orgName for any span at all.
    NeuralData base = network_preferring(1, 5.0f);
    TaggerData linear = silent_companion(base.labels);
    // One column per label plus one, seven in all; every row gets 1000 × 0.01 = 10 in column 1,
    // orgName.
    const int classes = static_cast<int>(linear.labels.size()) + 1;
    SpanStage stage;
    stage.groups = SG_WORDS;
    stage.hash_bits = 10;
    stage.scale = 0.01f;
    stage.weights.assign((size_t{1} << 10) * classes, 0);
    for (size_t row = 0; row < (size_t{1} << 10); ++row)
        stage.weights[row * classes + 1] = 1000;  // orgName

    struct Case {
        bool with_stage;
        float companion_weight;  // 0: the stage still gets the companion's scores
        const char* label;
    };
    // Without a stage the network's persName stands; with one, Jan and Kowalski stay two entities
    // but are relabelled, even at companion weight 0.
    for (const Case& c : {Case{false, 0.5f, "persName"}, Case{true, 0.0f, "orgName"}, Case{true, 0.5f, "orgName"}}) {
        NeuralData d = base;
        d.companion = linear;
        if (c.with_stage)
            d.companion->spans = stage;
        d.companion_weight = c.companion_weight;
        QString error;
        const std::optional<NeuralData> back = parse_neural_model(serialize_neural_model(d), &error);
        ASSERT_TRUE(back.has_value()) << error.toStdString();
        // The file must keep exactly whether the stage exists.
        ASSERT_EQ(back->companion->spans.has_value(), c.with_stage);
        for (const NeuralData* m : {static_cast<const NeuralData*>(&d), &*back}) {
            const NeuralTagger model(*m);
            // The single-text path and the document path must agree.
            for (const std::vector<core::NlpEntity>& got :
                 {model.analyse(u8("Jan Kowalski")), model.analyse_document({u8("Jan Kowalski")})[0]}) {
                ASSERT_EQ(got.size(), 2u) << c.label;
                for (const core::NlpEntity& e : got)
                    EXPECT_EQ(e.label, u8(c.label));
            }
        }
    }
}

TEST(KwnlpNeural, EnsembleAveragesItsNetworksScoresAndTransitions)
{
    // Networks of different shapes: no character layer and one LSTM layer,
    // characters and two layers; their own transitions.
    NeuralData a = formula_model(), b = char_model();
    const int T = a.num_tags();
    // Distinct transitions per member make their mean differ from either member's own.
    for (size_t k = 0; k < a.transitions.size(); ++k) {
        a.transitions[k] = static_cast<float>(0.8 * std::sin(0.7 * static_cast<double>(k)));
        b.transitions[k] = static_cast<float>(0.8 * std::cos(1.3 * static_cast<double>(k)));
    }
    // twice repeats one network, to check averaging it with itself.
    NeuralData both = a;
    both.more.push_back(b);
    NeuralData twice = a;
    twice.more.push_back(a);
    QString error;
    const std::optional<NeuralData> back = parse_neural_model(serialize_neural_model(both), &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    // networks() counts the main network plus those in more: 2 here.
    ASSERT_EQ(back->networks(), 2u);
    const NeuralTagger ta(a), tb(b), ensemble(both), read_back(*back), copies(twice);
    std::vector<float> mean_transitions(a.transitions.size());
    for (size_t k = 0; k < mean_transitions.size(); ++k)
        mean_transitions[k] = 0.5f * (a.transitions[k] + b.transitions[k]);
    for (const std::u32string text : {U"Jan Kowalski mieszka w Krakowie.", U"Żółw ma 7 kotów", U"Ala"}) {
        const std::vector<Token> tokens = tokenize(text);
        const int n = static_cast<int>(tokens.size());
        const std::vector<float> ea = ta.emissions(text, tokens), eb = tb.emissions(text, tokens);
        const std::vector<float> got = ensemble.emissions(text, tokens);
        ASSERT_EQ(got.size(), ea.size());
        std::vector<float> mean(ea.size());
        // The ensemble's mean may be summed in another order than this one, hence the 1e-6
        // tolerance.
        for (size_t k = 0; k < got.size(); ++k) {
            mean[k] = 0.5f * (ea[k] + eb[k]);
            EXPECT_NEAR(got[k], mean[k], 1e-6) << k;
        }
        // The ensemble's tags must equal Viterbi over mean emissions and mean transitions, so it
        // decodes the averages, not each member separately.
        EXPECT_EQ(ensemble.tag(text, tokens), viterbi(T, mean_transitions, mean, n));
        // Read-back weights are identical, so exact equality holds.
        EXPECT_EQ(read_back.emissions(text, tokens), got);
        // A network averaged with itself is that network.
        EXPECT_EQ(copies.emissions(text, tokens), ea);
        EXPECT_EQ(copies.tag(text, tokens), ta.tag(text, tokens));
    }

    // Output biases only: one network tags persName, the other orgName, and
    // their mean leaves everything outside.
    struct Member {
        int tag;
        const char* label;  // of its entities alone; "" for none
    };
    std::vector<NeuralData> members;
    for (const Member& m : {Member{1, "persName"}, Member{3, "orgName"}}) {
        NeuralData d = formula_model();
        std::fill(d.table.begin(), d.table.end(), int8_t{0});
        std::fill(d.w_out.begin(), d.w_out.end(), 0.0f);
        std::fill(d.b_out.begin(), d.b_out.end(), 0.0f);
        // Alone, the member's tag at 4 beats outside at 3 on both tokens.
        d.b_out[0] = 3.0f;
        d.b_out[static_cast<size_t>(m.tag)] = 4.0f;
        const std::vector<core::NlpEntity> alone = NeuralTagger(d).analyse(u8("Jan Kowalski"));
        // Two entities: Jan and Kowalski each open one.
        ASSERT_EQ(alone.size(), 2u);
        EXPECT_EQ(alone[0].label, u8(m.label));
        members.push_back(std::move(d));
    }
    NeuralData pair = members[0];
    pair.more.push_back(members[1]);
    const std::optional<NeuralData> pair_back = parse_neural_model(serialize_neural_model(pair), &error);
    ASSERT_TRUE(pair_back.has_value()) << error.toStdString();
    // Averaged, outside keeps 3 while tags 1 and 3 each drop to 0.5 × 4 = 2, so nothing is tagged.
    EXPECT_TRUE(NeuralTagger(pair).analyse(u8("Jan Kowalski")).empty());
    EXPECT_TRUE(NeuralTagger(*pair_back).analyse(u8("Jan Kowalski")).empty());
}

TEST(KwnlpNeural, TwoThreadsGetTheScoresOfOne)
{
    const NeuralTagger model(formula_model());
    const QStringList texts = {u8("Jan Kowalski mieszka w Krakowie."), u8("Ala ma kota"),
                               u8("Prezes spółki Anna Nowak-Zielińska przyjechała z Gdyni do Łodzi.")};
    // Expected scores are computed before any thread starts, so threads only read them.
    std::vector<std::vector<float>> expected;
    for (const QString& t : texts)
        expected.push_back(scores_of(model, t));
    // One counter per thread so the threads never write the same int.
    std::vector<int> mismatches(2, 0);
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
        threads.emplace_back([&, k] {
            for (int round = 0; round < 200; ++round)
                for (qsizetype i = 0; i < texts.size(); ++i)
                    if (scores_of(model, texts[i]) != expected[static_cast<size_t>(i)])
                        ++mismatches[static_cast<size_t>(k)];
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));
}

TEST(KwnlpNeuralFile, RoundTripKeepsEveryTableAndLoadsByPath)
{
    const NeuralData d = formula_model();
    const QByteArray bytes = serialize_neural_model(d);
    QString error;
    const std::optional<NeuralData> back = parse_neural_model(bytes, &error);
    ASSERT_TRUE(back.has_value()) << error.toStdString();
    EXPECT_EQ(back->labels, d.labels);
    EXPECT_EQ(back->dim, d.dim);
    EXPECT_EQ(back->hidden, d.hidden);
    EXPECT_EQ(back->features.groups, d.features.groups);
    EXPECT_EQ(back->features.max_suffix, d.features.max_suffix);
    EXPECT_EQ(back->row_scale, d.row_scale);
    EXPECT_EQ(back->table, d.table);
    for (int dir = 0; dir < 2; ++dir) {
        EXPECT_EQ(back->w_in[dir], d.w_in[dir]);
        EXPECT_EQ(back->w_rec[dir], d.w_rec[dir]);
        EXPECT_EQ(back->bias[dir], d.bias[dir]);
    }
    EXPECT_EQ(back->w_out, d.w_out);
    EXPECT_EQ(back->b_out, d.b_out);
    EXPECT_EQ(back->transitions, d.transitions);

    // QTemporaryDir removes its folder when dir leaves scope.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile f(dir.filePath(QStringLiteral("n.kwm")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    const std::shared_ptr<const core::NlpModel> loaded = load_model_file(f.fileName(), &error);
    ASSERT_NE(loaded, nullptr) << error.toStdString();
    // dynamic_cast confirms the loaded model is a NeuralTagger, not some other model.
    ASSERT_NE(dynamic_cast<const NeuralTagger*>(loaded.get()), nullptr);
    // Only the entity counts are compared here.
    EXPECT_EQ(loaded->analyse(u8("Jan Kowalski mieszka w Krakowie.")).size(),
              NeuralTagger(d).analyse(u8("Jan Kowalski mieszka w Krakowie.")).size());
}

namespace {

// Unpacks the file with unpack_model_file and returns its payload, or an empty array when
// unpacking fails, which callers assert against; the kind is discarded.
QByteArray payload_of(const QByteArray& file)
{
    uint32_t kind = 0;
    return unpack_model_file(file, &kind, nullptr).value_or(QByteArray());
}

// Writes v's four bytes at offset at in host byte order; the caller keeps at + 4 within b.
void put_u32(QByteArray& b, qsizetype at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Offsets in the payload of formula_model(): six labels take 56 bytes.
constexpr qsizetype AT_BITS = 60, AT_DIM = 72, AT_HIDDEN = 76;
// The first weights follow 80 bytes of labels and settings, 4096 row scales of 4 bytes and the
// 4096 × 16-byte table: 80 + 16384 + 65536 = 81920; AT_COMPANION then adds 4 × (96 + 65 + 182) =
// 1372 bytes.
constexpr qsizetype AT_W_IN = 80 + 4096 * 4 + 4096 * 16;
// After the two directions' weights (24 + 16 + 8 floats each), the output
// layer (52 + 13) and the transitions (14 x 13).
constexpr qsizetype AT_COMPANION = AT_W_IN + 4 * (2 * 48 + 65 + 182);

}  // namespace

TEST(KwnlpNeuralFile, DamagedMismatchedOrForeignFilesFailWithAClearReason)
{
    const QByteArray good = serialize_neural_model(formula_model());
    const QByteArray payload = payload_of(good);
    ASSERT_FALSE(payload.isEmpty());
    // Each call damages one field of a fresh copy and repacks it as a plain neural file, so every
    // case differs from the good file in one place.
    auto with_u32 = [&](qsizetype at, uint32_t v) {
        QByteArray p = payload;
        put_u32(p, at, v);
        return pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, p);
    };
    // The NaN's bit pattern, copied out so it can be written as a u32.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    uint32_t nan_bits = 0;
    std::memcpy(&nan_bits, &nan, 4);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // Settings cases push values out of range (30 hash bits, width 0, hidden 2^30); a width of 900
    // is reported as damaged instead.
    const std::vector<Case> cases = {
        {"linear kind in a neural version", pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_LINEAR, payload),
         "unsupported model kind 0"},
        {"neural kind in a linear version", pack_model_file(MODEL_VERSION, MODEL_KIND_NEURAL, payload),
         "unsupported model kind 1"},
        {"unknown kind", pack_model_file(NEURAL_MODEL_VERSION, 7, payload), "unsupported model kind 7"},
        {"hash bits", with_u32(AT_BITS, 30), "bad tagger settings"},
        {"zero width", with_u32(AT_DIM, 0), "bad tagger settings"},
        {"huge hidden size", with_u32(AT_HIDDEN, 1u << 30), "bad tagger settings"},
        {"wider than stored", with_u32(AT_DIM, 900), "damaged"},
        {"not a number", with_u32(AT_W_IN, nan_bits), "bad network weights"},
        {"cut weights", pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, payload.left(AT_W_IN + 10)),
         "bad network weights"},
        {"trailing bytes", pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, payload + "x"),
         "bad word list"},
        {"companion larger than the file", with_u32(AT_COMPANION, 1u << 30), "bad companion tagger"},
        {"companion not a tagger", with_u32(AT_COMPANION, 4), "bad companion tagger"},
    };
    // Each case must fail in the neural reader with its reason in the message, and in
    // parse_any_model with some message.
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(parse_neural_model(c.bytes, &error).has_value()) << c.name;
        EXPECT_TRUE(error.contains(u8(c.reason))) << c.name << ": " << error.toStdString();
        error.clear();
        EXPECT_EQ(parse_any_model(c.bytes, &error), nullptr) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }

    // Each reader names the other kind instead of misreading it.
    QString error;
    // parse_model, given a neural file, reports what the file holds.
    EXPECT_FALSE(parse_model(good, &error).has_value());
    EXPECT_TRUE(error.contains(u8("holds a neural tagger"))) << error.toStdString();
}

TEST(KwnlpNeuralFile, DamagedCharacterModelsFailWithAClearReason)
{
    const QByteArray good = serialize_neural_model(char_model());
    const QByteArray payload = payload_of(good);
    ASSERT_FALSE(payload.isEmpty());
    // After hidden: layers, char_dim, filters, width, the count and 12 characters;
    // the character vectors follow the feature table.
    constexpr qsizetype AT_LAYERS = 80, AT_CHAR_WIDTH = 92, AT_COUNT = 96, AT_CHARS = 100;
    // Character vectors follow 100 + 12 × 4 = 148 bytes of settings and characters, the 16384
    // bytes of row scales and the 65536-byte table.
    constexpr qsizetype AT_CHAR_EMB = AT_CHARS + 12 * 4 + 4096 * 4 + 4096 * 16;
    // pack uses the character layout's version and kind.
    auto pack = [](const QByteArray& p) { return pack_model_file(NEURAL_CHAR_MODEL_VERSION, MODEL_KIND_NEURAL_CHAR, p); };
    auto with_u32 = [&](qsizetype at, uint32_t v) {
        QByteArray p = payload;
        put_u32(p, at, v);
        return pack(p);
    };
    const float inf = std::numeric_limits<float>::infinity();
    uint32_t inf_bits = 0;
    std::memcpy(&inf_bits, &inf, 4);
    // The companion of a version 4 file is a whole linear model file of its own.
    NeuralData with_companion = char_model();
    TaggerData linear;
    linear.labels = with_companion.labels;
    linear.features.groups = FG_BASE;
    linear.features.hash_bits = 10;
    linear.transitions.assign(static_cast<size_t>((linear.num_tags() + 1) * linear.num_tags()), 0.1f);
    linear.weights.assign((size_t{1} << 10) * static_cast<size_t>(linear.num_tags()), 3);
    with_companion.companion = linear;
    with_companion.companion_weight = 0.5f;
    QString why;
    // The undamaged companion must parse first, so later failures come from the damage alone.
    ASSERT_TRUE(parse_neural_model(serialize_neural_model(with_companion), &why).has_value()) << why.toStdString();
    const QByteArray companion_payload = payload_of(serialize_neural_model(with_companion));
    // The embedded companion file is found by its marker; ASSERT_GT keeps it past the character
    // layer, so the flip below lands in the companion.
    const qsizetype at_companion_file = companion_payload.indexOf("KWNLPMOD");
    ASSERT_GT(at_companion_file, AT_CHAR_EMB);
    QByteArray bad_companion = companion_payload;
    // XOR with a nonzero mask always changes the byte.
    bad_companion[at_companion_file + 60] = static_cast<char>(bad_companion[at_companion_file + 60] ^ 0x5a);
    const QByteArray ensemble_payload = payload_of(serialize_neural_model(ensemble_model()));
    ASSERT_FALSE(ensemble_payload.isEmpty());
    constexpr qsizetype AT_NETWORKS = 72;
    // Two networks of one shape: the first ends where the count's 4 bytes and
    // one network past a character model's payload do.
    const qsizetype at_second = AT_NETWORKS + 4 + (ensemble_payload.size() - 4 - payload.size());
    auto pack_ensemble = [](const QByteArray& p) {
        return pack_model_file(NEURAL_ENSEMBLE_MODEL_VERSION, MODEL_KIND_NEURAL_ENSEMBLE, p);
    };
    auto with_ensemble_u32 = [&](qsizetype at, uint32_t v) {
        QByteArray p = ensemble_payload;
        put_u32(p, at, v);
        return pack_ensemble(p);
    };
    // Swapping the first two 4-byte characters, J and K, breaks ascending order.
    QByteArray unordered = payload;
    std::swap_ranges(unordered.begin() + AT_CHARS, unordered.begin() + AT_CHARS + 4, unordered.begin() + AT_CHARS + 4);
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* reason;
    };
    // 0x110000 is one past the last Unicode code point; the cut at AT_CHAR_EMB + 6 ends inside a
    // float; ensembles of 1 or 17 networks are rejected.
    const std::vector<Case> cases = {
        {"no layers", with_u32(AT_LAYERS, 0), "bad tagger settings"},
        {"too many layers", with_u32(AT_LAYERS, 1000), "bad tagger settings"},
        {"convolution without taps", with_u32(AT_CHAR_WIDTH, 0), "bad tagger settings"},
        {"more characters than the file", with_u32(AT_COUNT, 1u << 20), "bad tagger settings"},
        {"characters out of order", pack(unordered), "bad tagger settings"},
        {"not a character", with_u32(AT_CHARS, 0x110000), "bad tagger settings"},
        {"character vector not a number", with_u32(AT_CHAR_EMB, inf_bits), "bad character layer"},
        {"cut in the character layer", pack(payload.left(AT_CHAR_EMB + 6)), "bad character layer"},
        // A layout read as the other one must not pass for a model.
        {"character payload in an older file",
         pack_model_file(NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, payload), "damaged"},
        {"companion file damaged", pack(bad_companion), "bad companion tagger"},
        {"companion weight not a number", [&] {
             QByteArray p = companion_payload;
             put_u32(p, at_companion_file - 4, inf_bits);  // the document weight
             return pack(p);
         }(), "bad companion tagger"},
        {"older payload in a character file",
         pack(payload_of(serialize_neural_model(formula_model()))), "damaged"},
        // Ensembles: the count after the settings, then each network in the
        // layout above.
        {"ensemble of one network", with_ensemble_u32(AT_NETWORKS, 1), "bad number of networks"},
        {"ensemble of too many networks", with_ensemble_u32(AT_NETWORKS, 17), "bad number of networks"},
        {"second network's settings", with_ensemble_u32(at_second + 4, 1u << 30), "bad tagger settings (network 2)"},
        {"second network cut", pack_ensemble(ensemble_payload.left(at_second + 100)), "bad feature table (network 2)"},
        {"ensemble payload in a character file", pack(ensemble_payload), "damaged"},
        {"character payload in an ensemble file", pack_ensemble(payload), "damaged"},
    };
    // Same checks as the plain neural file cases: the neural reader names the reason,
    // parse_any_model fails with a message.
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(parse_neural_model(c.bytes, &error).has_value()) << c.name;
        EXPECT_TRUE(error.contains(u8(c.reason))) << c.name << ": " << error.toStdString();
        error.clear();
        EXPECT_EQ(parse_any_model(c.bytes, &error), nullptr) << c.name;
        EXPECT_FALSE(error.isEmpty()) << c.name;
    }
}

TEST(KwnlpNeuralFile, EveryTruncationAndCorruptionFailsWithoutCrashing)
{
    struct Layout {
        NeuralData model;
        uint32_t version, kind;
        qsizetype settings;  // bytes of labels and settings at the front
    };
    // 148 equals AT_CHARS + 12 × 4 for the character layout.
    for (const Layout& l : {Layout{formula_model(), NEURAL_MODEL_VERSION, MODEL_KIND_NEURAL, 80},
                            Layout{char_model(), NEURAL_CHAR_MODEL_VERSION, MODEL_KIND_NEURAL_CHAR, 148},
                            Layout{ensemble_model(), NEURAL_ENSEMBLE_MODEL_VERSION, MODEL_KIND_NEURAL_ENSEMBLE, 152}}) {
        const QByteArray good = serialize_neural_model(l.model);
        // Steps of 1 + n/64 try every prefix up to 64 bytes, then wider gaps, e.g. 11 bytes at n =
        // 640; every proper prefix must fail.
        for (qsizetype n = 0; n < good.size(); n += 1 + n / 64) {
            QString error;
            ASSERT_EQ(parse_any_model(good.left(n), &error), nullptr) << n;
            ASSERT_FALSE(error.isEmpty()) << n;
        }
        const QByteArray payload = payload_of(good);
        // A fixed seed repeats the same 200 damaged payloads on every run.
        uint64_t state = 4242;
        for (int round = 0; round < 200; ++round) {
            QByteArray p = payload;
            // A linear congruential step; bits from 33 up pick the position, bits from 20 up the
            // mask.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Every other round hits the settings at the front.
            const qsizetype span = round % 2 ? l.settings : p.size();
            const qsizetype at = static_cast<qsizetype>((state >> 33) % static_cast<uint64_t>(span));
            // The mask lies in 1..255, so the byte always changes.
            p[at] = static_cast<char>(p[at] ^ static_cast<char>(1 + (state >> 20) % 255));
            // Every third round also cuts the payload right after the flipped byte.
            const qsizetype keep = round % 3 == 0 ? at + 1 : p.size();
            QString error;
            const std::shared_ptr<const core::NlpModel> m =
                parse_any_model(pack_model_file(l.version, l.kind, p.left(keep)), &error);
            if (m)
                m->analyse(u8("Żółw Jan Kowalski mieszka w Krakowie."));  // a change the reader cannot see
            else
                EXPECT_FALSE(error.isEmpty());
        }
    }
}

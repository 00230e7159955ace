// Packing a network with its linear companion (tools/ner/neural_pack): the
// file keeps one word list, which the companion reads at run time too, so a
// companion learned with another list must be refused, not packed.

#include "neural_pack.h"

#include "core/kwnlp_features.h"
#include "core/kwnlp_model.h"
#include "core/kwnlp_neural.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace core::kwnlp;

namespace {

QString u8(const char* s) { return QString::fromUtf8(s); }

// A one-state network that prefers "outside" everywhere.
NeuralData small_network(const Gazetteer& words)
{
    // Each field below is sized from the hash width, the tag count and the one-unit state, so the
    // packer has a complete network to attach a companion to.
    NeuralData d;
    d.labels = {u8("persName"), u8("orgName"), u8("geogName"), u8("placeName"), u8("date"), u8("time")};
    d.features.groups = FG_BASE | FG_GAZETTEER;
    d.features.hash_bits = 8;
    d.features.max_prefix = d.features.max_suffix = 0;
    d.gazetteer = words;
    d.dim = 1;
    d.hidden = 1;
    const int T = d.num_tags();
    // One scale per hashed row: hash_bits 8 gives 1 << 8 = 256 rows.
    d.row_scale.assign(size_t{1} << 8, 0.01f);
    // Each of the 256 rows holds 1 + T entries, where T is the tag count from num_tags().
    d.table.assign((size_t{1} << 8) * static_cast<size_t>(1 + T), 0);
    for (int dir = 0; dir < 2; ++dir) {
        // Both directions get the same small nonzero weights, so the two directions differ only in
        // the order they read tokens.
        d.w_in[dir].assign(4, 0.1f);
        d.w_rec[dir].assign(4, 0.1f);
        d.bias[dir].assign(4, 0.0f);
    }
    // The output layer reads the one hidden value from each of the two directions, hence T * 2
    // weights.
    d.w_out.assign(static_cast<size_t>(T * 2), 0.0f);
    d.b_out.assign(static_cast<size_t>(T), 0.0f);
    // All output weights are zero, so this bias alone decides the scores and tag 0 wins at every
    // token.
    d.b_out[0] = 1.0f;
    // One more row of transitions than there are tags.
    d.transitions.assign(static_cast<size_t>((T + 1) * T), 0.0f);
    return d;
}

// Writes a linear model with the network's hashing settings but the given labels and word list, so
// the word list is the only thing a case varies. Returns an empty path when the file cannot be
// opened or written, which the caller's ASSERT reports.
QString write_companion(const QTemporaryDir& dir, const std::vector<QString>& labels, const Gazetteer& words)
{
    TaggerData linear;
    linear.labels = labels;
    linear.features.groups = FG_BASE | FG_GAZETTEER;
    linear.features.hash_bits = 8;
    linear.features.max_prefix = linear.features.max_suffix = 0;
    linear.gazetteer = words;
    linear.scale = 0.01f;
    const int T = linear.num_tags();
    linear.weights.assign((size_t{1} << 8) * static_cast<size_t>(T), 0);
    linear.transitions.assign(static_cast<size_t>((T + 1) * T), 0.0f);
    const QString path = dir.filePath(u8("companion.kwm"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(serialize_model(linear)) < 0)
        return {};
    return path;
}

// Collects entries in a std::map keyed by gazetteer_key, so the list is sorted by key and a
// repeated form keeps the last flags given.
Gazetteer words_of(std::vector<std::pair<const char32_t*, uint8_t>> entries)
{
    std::map<uint32_t, uint8_t> sorted;
    for (const auto& [form, flags] : entries)
        sorted[gazetteer_key(form)] = flags;
    return Gazetteer::from(sorted);
}

}  // namespace

TEST(NerPack, CompanionWithAnotherWordListIsRefusedWithWhatDiffers)
{
    const Gazetteer network_words = words_of({{U"jan", 1}, {U"łódź", 4}});
    struct Case {
        const char* name;
        Gazetteer companion_words;
        const char* reason;  // nullptr: packed
    };
    // Each reason is a substring the error must contain. For example, "an entry more" adds kraków
    // to the network's two entries, leaving 1 key that only the companion has.
    const std::vector<Case> cases = {
        {"same list", network_words, nullptr},
        {"an entry more", words_of({{U"jan", 1}, {U"łódź", 4}, {U"kraków", 4}}), "1 only in the companion's"},
        {"an entry fewer", words_of({{U"jan", 1}}), "1 only in the network's"},
        {"other flags", words_of({{U"jan", 1}, {U"łódź", 5}}), "1 with other flags"},
    };
    // One development sentence with two gold spans, handed to add_companion with the companion.
    const std::vector<nertools::Sentence> dev = {
        {u8("Jan Kowalski mieszka w Łodzi ."), {{0, 12, u8("persName")}, {25, 30, u8("placeName")}}, u8("d1")}};
    for (const Case& c : cases) {
        // A fresh folder for each case, so one case's companion file never stands in for
        // another's.
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Rebuilt for each case because add_companion changes the network it is given.
        NeuralData d = small_network(network_words);
        const QString path = write_companion(dir, d.labels, c.companion_words);
        ASSERT_FALSE(path.isEmpty()) << c.name;
        QString error;
        const bool packed = nertools::add_companion(d, path, dev, &error);
        if (c.reason == nullptr) {
            EXPECT_TRUE(packed) << c.name << ": " << error.toStdString();
            // The packed model still reads the network's own list.
            EXPECT_EQ(d.gazetteer.keys, network_words.keys) << c.name;
        } else {
            EXPECT_FALSE(packed) << c.name;
            EXPECT_TRUE(error.contains(u8("another word list"))) << c.name << ": " << error.toStdString();
            EXPECT_TRUE(error.contains(u8(c.reason))) << c.name << ": " << error.toStdString();
            // A refused companion leaves the network as it was, with nothing attached.
            EXPECT_FALSE(d.companion.has_value()) << c.name;
        }
    }
}

/*
 * Reads, writes and runs the linear tagger. A model file is a fixed header followed by a
 * zlib-compressed payload; the header holds magic, version, kind, both sizes and a CRC-32.
 * unpack_model_file checks the header before inflating, and parse_any_model then sends the payload
 * by kind either to the neural parser or to read_linear, which may be followed by a document stage
 * and a span stage. At run time analyse_document tokenizes each text and sums hashed feature
 * weights per token in score_rows. It decodes with a constrained Viterbi, optionally scores and
 * decodes again with document features, optionally relabels spans, and maps tag runs back to
 * UTF-16 substrings. serialize_model writes the same layouts.
 */
#include "core/kwnlp_model.h"

#include "core/kwnlp_io.h"
#include "core/kwnlp_neural.h"

#include <QFile>

#include <zlib.h>

#include <cstring>
#include <limits>

namespace core::kwnlp {

namespace {

// These eight bytes are compared with memcmp, so no terminating zero is stored or expected.
constexpr char MAGIC[8] = {'K', 'W', 'N', 'L', 'P', 'M', 'O', 'D'};
// The file is capped at 256 MiB and the declared inflated payload at 512 MiB, so a bad header
// cannot make unpack_model_file allocate without bound.
constexpr qint64 MAX_FILE_SIZE = 256LL * 1024 * 1024;
constexpr uint64_t MAX_PAYLOAD = 512ULL * 1024 * 1024;
// This is the score for forbidden states. It is finite, so adding transition and emission scores
// to it keeps it far below any reachable path.
constexpr float NEG = -1e30f;

// prev == -1 stands for the start of the sequence, where an even non-zero tag is refused. For
// example, tag 4 may follow only 3 or 4, while 0 and the odd tags may follow anything.
bool allowed(int prev, int tag)
{
    // Inside tags (even, non-zero) continue only their own label.
    if (tag == 0 || tag % 2 == 1)
        return true;
    return prev == tag || prev == tag - 1;
}

// zlib's crc32 takes a uInt length, so the buffer is fed in pieces of at most 1 GiB with the
// running value carried across calls. The result equals one CRC over all n bytes.
uint32_t crc_of(const char* p, size_t n)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (n > 0) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(n, 1u << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(p), chunk);
        p += chunk;
        n -= chunk;
    }
    return static_cast<uint32_t>(crc);
}

// Writes message to *error only when a place for it was given. The returned copy lets a caller use
// the text directly.
QString fail(QString* error, const QString& message)
{
    if (error)
        *error = message;
    return message;
}

}  // namespace

// trans is T rows of from-to scores followed by one row of start scores, (T + 1) x T in all; em is
// n x T. score holds the best total ending in each tag at the current token, and back holds the
// predecessor that reached it. Moves refused by allowed() are skipped, and no end score is added.
std::vector<int> viterbi(int T, const std::vector<float>& trans, const std::vector<float>& em, int n)
{
    std::vector<int> tags(static_cast<size_t>(n), 0);
    // An empty sequence has no first-token emissions to read.
    if (n == 0)
        return tags;
    std::vector<float> score(static_cast<size_t>(T)), next(static_cast<size_t>(T));
    std::vector<int> back(static_cast<size_t>(n) * T, 0);
    const float* start = trans.data() + static_cast<size_t>(T) * T;
    for (int t = 0; t < T; ++t)
        score[t] = allowed(-1, t) ? start[t] + em[t] : NEG;
    for (int i = 1; i < n; ++i) {
        const float* e = em.data() + static_cast<size_t>(i) * T;
        for (int t = 0; t < T; ++t) {
            float best = NEG;
            // If every predecessor is forbidden, best stays NEG and arg stays 0. The state is then
            // hopeless, but the back pointer remains a valid index.
            int arg = 0;
            for (int p = 0; p < T; ++p) {
                if (!allowed(p, t))
                    continue;
                const float s = score[p] + trans[static_cast<size_t>(p) * T + t];
                if (s > best) {
                    best = s;
                    arg = p;
                }
            }
            next[t] = best + e[t];
            back[static_cast<size_t>(i) * T + t] = arg;
        }
        score.swap(next);
    }
    // Ties go to the lower tag, since only a strictly greater score replaces best_t.
    int best_t = 0;
    for (int t = 1; t < T; ++t)
        if (score[t] > score[best_t])
            best_t = t;
    // back[i][t] names the tag at token i - 1. The entry read at i == 0 was never written and
    // feeds nothing.
    for (int i = n - 1; i >= 0; --i) {
        tags[i] = best_t;
        best_t = back[static_cast<size_t>(i) * T + best_t];
    }
    return tags;
}

// Joins valid surrogate pairs into one code point and keeps a lone surrogate as its own unit.
// utf16_index[j] is the UTF-16 offset of code point j, plus one final entry equal to the length so
// that end offsets map too. For example, "a😀b" gives 3 code points and indices 0, 1, 3, 4.
CodePoints to_code_points(const QString& text)
{
    CodePoints cp;
    const qsizetype n = text.size();
    cp.text.reserve(static_cast<size_t>(n));
    cp.utf16_index.reserve(static_cast<size_t>(n) + 1);
    for (qsizetype i = 0; i < n;) {
        const char16_t u = text.at(i).unicode();
        cp.utf16_index.push_back(static_cast<int>(i));
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            cp.text.push_back(QChar::surrogateToUcs4(u, text.at(i + 1).unicode()));
            i += 2;
        } else {
            cp.text.push_back(u);
            ++i;
        }
    }
    cp.utf16_index.push_back(static_cast<int>(n));
    return cp;
}

TaggerModel::TaggerModel(TaggerData data) : m_data(std::move(data)) {}

// Token i owns rows.rows[offsets[i] .. offsets[i + 1]). Its int16 weight rows are summed in int32
// and multiplied by scale. fold shifts each hash in rows down to fit a smaller table, while the
// entries of more index the table unshifted.
std::vector<float> score_rows(const FeatureRows& rows, const std::vector<int16_t>& weights, int T, float scale,
                              uint32_t fold, const FeatureRows* more)
{
    // offsets holds one entry more than there are tokens.
    const size_t n = rows.offsets.size() - 1;
    std::vector<int32_t> acc(static_cast<size_t>(T));
    std::vector<float> em(n * T);
    const int16_t* w = weights.data();
    auto add = [&](uint32_t row_index) {
        const int16_t* row = w + static_cast<size_t>(row_index) * T;
        for (int t = 0; t < T; ++t)
            acc[t] += row[t];
    };
    // The rows are spread over a table of megabytes: a token's are asked for
    // a few tokens ahead, so that their cache misses overlap. (Written out
    // in the loop: GCC drops prefetches inside a lambda it deems pure.)
    constexpr size_t AHEAD = 2;
    // The loop runs AHEAD extra times: iteration i prefetches token i and scores token i - AHEAD,
    // so the last two iterations only score.
    for (size_t i = 0; i < n + AHEAD; ++i) {
        if (i < n) {
            for (uint32_t r = rows.offsets[i]; r < rows.offsets[i + 1]; ++r) {
                const int16_t* row = w + static_cast<size_t>(rows.rows[r] >> fold) * T;
                __builtin_prefetch(row);
                __builtin_prefetch(row + T - 1);
            }
            if (more)
                for (uint32_t r = more->offsets[i]; r < more->offsets[i + 1]; ++r) {
                    const int16_t* row = w + static_cast<size_t>(more->rows[r]) * T;
                    __builtin_prefetch(row);
                    __builtin_prefetch(row + T - 1);
                }
        }
        if (i < AHEAD)
            continue;
        const size_t at = i - AHEAD;
        // acc is shared across tokens and must start each one at zero.
        std::fill(acc.begin(), acc.end(), 0);
        for (uint32_t r = rows.offsets[at]; r < rows.offsets[at + 1]; ++r)
            add(rows.rows[r] >> fold);
        if (more)
            for (uint32_t r = more->offsets[at]; r < more->offsets[at + 1]; ++r)
                add(more->rows[r]);
        for (int t = 0; t < T; ++t)
            em[at * T + t] = static_cast<float>(acc[t]) * scale;
    }
    return em;
}

// Returns first-pass scores only, with no decoding and none of the later stages; text must be the
// code points that the tokens index.
std::vector<float> TaggerModel::emissions(std::u32string_view text, const std::vector<Token>& tokens) const
{
    FeatureRows rows;
    extract_features(text, tokens, m_data.features, m_data.gazetteer, rows);
    return score_rows(rows, m_data.weights, m_data.num_tags(), m_data.scale);
}

// Feature rows from the first pass, either given or extracted here, are folded down to the
// document table's hash size. They are summed with document feature rows, which are computed from
// all texts together. Without a document stage each text gets an empty vector.
std::vector<std::vector<float>> document_scores(const TaggerData& linear, const std::vector<TaggedText>& texts,
                                                const std::vector<FeatureRows>* rows)
{
    std::vector<std::vector<float>> out(texts.size());
    if (!linear.document)
        return out;
    const DocumentStage& ds = *linear.document;
    std::vector<FeatureRows> doc_rows;
    extract_document_features(texts, ds.groups, ds.hash_bits, static_cast<int>(linear.labels.size()), doc_rows);
    FeatureRows own;
    for (size_t k = 0; k < texts.size(); ++k) {
        // Without precomputed rows, each text's features are extracted again into own.
        if (!rows)
            extract_features(texts[k].text, *texts[k].tokens, linear.features, linear.gazetteer, own);
        // fold is the difference in hash bits; for example, 20 first-pass bits and 16 document
        // bits shift each hash right by 4.
        out[k] = score_rows(rows ? (*rows)[k] : own, ds.weights, linear.num_tags(), ds.scale,
                            linear.features.hash_bits - ds.hash_bits, &doc_rows[k]);
    }
    return out;
}

// Decodes with the document stage's own transitions, so it needs m_data.document; analyse_document
// calls it only when that is set.
std::vector<std::vector<int>> TaggerModel::second_pass(const std::vector<TaggedText>& texts,
                                                       const std::vector<FeatureRows>& rows) const
{
    const std::vector<std::vector<float>> em = document_scores(m_data, texts, &rows);
    std::vector<std::vector<int>> tags(texts.size());
    for (size_t k = 0; k < texts.size(); ++k)
        tags[k] = viterbi(m_data.num_tags(), m_data.document->transitions, em[k],
                          static_cast<int>(texts[k].tokens->size()));
    return tags;
}

// Token offsets count code points; cp.utf16_index turns them into UTF-16 offsets for QString::mid.
// run.last is one past the run's final token, and the entity keeps its start in code points.
std::vector<NlpEntity> entities_from_tags(const QString& text, const CodePoints& cp, const std::vector<Token>& tokens,
                                          const std::vector<int>& tags, const std::vector<QString>& labels)
{
    std::vector<NlpEntity> out;
    for (const TagRun& run : runs_from_tags(tags)) {
        const int start = tokens[run.first].start;
        const int end = tokens[run.last - 1].end;
        const int u16_start = cp.utf16_index[start];
        const int u16_end = cp.utf16_index[end];
        out.push_back({labels[run.label], text.mid(u16_start, u16_end - u16_start), start});
    }
    return out;
}

// A single text takes the document path too, so the document stage still runs on it.
std::vector<NlpEntity> TaggerModel::analyse(const QString& text) const
{
    return std::move(analyse_document({text})[0]);
}

// The stages run in order: first pass on every text, then the document pass over all of them, then
// span relabelling. The vectors are sized up front, so the pointers that tagged stores into them
// stay valid while the loop fills them.
std::vector<std::vector<NlpEntity>> TaggerModel::analyse_document(const std::vector<QString>& texts) const
{
    const size_t n = texts.size();
    const int T = m_data.num_tags();
    std::vector<CodePoints> cps(n);
    std::vector<std::vector<Token>> tokens(n);
    std::vector<FeatureRows> rows(n);
    std::vector<std::vector<int>> tags(n);
    std::vector<TaggedText> tagged(n);
    std::vector<std::vector<float>> ems(n);
    for (size_t k = 0; k < n; ++k) {
        cps[k] = to_code_points(texts[k]);
        tokens[k] = tokenize(cps[k].text, tokenizer_options(m_data.features));
        extract_features(cps[k].text, tokens[k], m_data.features, m_data.gazetteer, rows[k]);
        ems[k] = score_rows(rows[k], m_data.weights, T, m_data.scale);
        tags[k] = viterbi(T, m_data.transitions, ems[k], static_cast<int>(tokens[k].size()));
        tagged[k] = {cps[k].text, &tokens[k], &tags[k], &ems[k]};
    }
    if (m_data.document)
        tags = second_pass(tagged, rows);
    if (m_data.spans) {
        // The span stage must read the current tags, so each entry is pointed at them again.
        for (size_t k = 0; k < n; ++k)
            tagged[k].tags = &tags[k];
        relabel_spans(*m_data.spans, m_data.gazetteer, static_cast<int>(m_data.labels.size()), tagged, tags);
    }
    std::vector<std::vector<NlpEntity>> out(n);
    for (size_t k = 0; k < n; ++k)
        out[k] = entities_from_tags(texts[k], cps[k], tokens[k], tags[k], m_data.labels);
    return out;
}

// Keys go out as varint gaps from the previous key, so they must ascend. read_gazetteer also
// rejects a zero gap after the first key, so the keys must be distinct. The flags follow as one
// block.
void write_gazetteer(ModelWriter& p, const Gazetteer& g)
{
    p.u32(static_cast<uint32_t>(g.keys.size()));
    uint32_t prev = 0;
    for (uint32_t k : g.keys) {
        p.varint(k - prev);
        prev = k;
    }
    p.raw(g.flags.data(), g.flags.size());
}

bool read_gazetteer(ModelReader& r, Gazetteer& g)
{
    const uint32_t count = r.u32();
    // Each key takes at least one byte, so a count larger than the remaining data is rejected
    // before resizing.
    if (r.failed || count > r.remaining())
        return false;
    g.keys.resize(count);
    // The sum is kept in 64 bits so that a total past the uint32 range is detected rather than
    // wrapping.
    uint64_t key = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t delta = r.varint();
        key += delta;
        if (r.failed || (i > 0 && delta == 0) || key > std::numeric_limits<uint32_t>::max())
            return false;
        g.keys[i] = static_cast<uint32_t>(key);
    }
    g.flags.resize(count);
    r.raw(g.flags.data(), count);
    return !r.failed;
}

// Compresses at zlib level 9. The header records version, kind, the inflated size, the stored size
// and the CRC-32 of the compressed bytes. Returns an empty array if compression fails.
QByteArray pack_model_file(uint32_t version, uint32_t kind, const QByteArray& payload)
{
    uLongf bound = compressBound(static_cast<uLong>(payload.size()));
    QByteArray stored(static_cast<qsizetype>(bound), Qt::Uninitialized);
    if (compress2(reinterpret_cast<Bytef*>(stored.data()), &bound,
                  reinterpret_cast<const Bytef*>(payload.constData()), static_cast<uLong>(payload.size()), 9)
        != Z_OK)
        return {};
    // compress2 set bound to the bytes it actually wrote, so the worst-case buffer is cut down to
    // that.
    stored.resize(static_cast<qsizetype>(bound));

    ModelWriter f;
    f.raw(MAGIC, sizeof MAGIC);
    f.u32(version);
    f.u32(kind);
    f.u64(static_cast<uint64_t>(payload.size()));
    f.u64(static_cast<uint64_t>(stored.size()));
    f.u32(crc_of(stored.constData(), static_cast<size_t>(stored.size())));
    f.bytes.append(stored);
    return f.bytes;
}

// The checks run in this order: magic, header length, a known version, the kind that version
// requires, and a stored length that matches the rest of the file exactly. Then come the CRC and a
// plausible payload size, all before allocating and inflating.
std::optional<QByteArray> unpack_model_file(const QByteArray& bytes, uint32_t* kind_out, QString* error)
{
    ModelReader h(bytes.constData(), static_cast<size_t>(bytes.size()));
    char magic[8];
    h.raw(magic, sizeof magic);
    if (h.failed || std::memcmp(magic, MAGIC, sizeof magic) != 0) {
        fail(error, QStringLiteral("not a kwnlp model file"));
        return std::nullopt;
    }
    const uint32_t version = h.u32();
    const uint32_t kind = h.u32();
    const uint64_t payload_size = h.u64();
    const uint64_t stored_size = h.u64();
    const uint32_t crc = h.u32();
    if (h.failed) {
        fail(error, QStringLiteral("model file truncated in its header"));
        return std::nullopt;
    }
    const bool document = version == DOCUMENT_MODEL_VERSION;
    if (version != MODEL_VERSION && version != NEURAL_MODEL_VERSION && version != NEURAL_CHAR_MODEL_VERSION
        && !document && version != SPAN_MODEL_VERSION && version != NEURAL_ENSEMBLE_MODEL_VERSION) {
        fail(error, QStringLiteral("unsupported model version %1 (expected %2, %3, %4, %5, %6 or %7)")
                        .arg(version)
                        .arg(MODEL_VERSION)
                        .arg(NEURAL_MODEL_VERSION)
                        .arg(NEURAL_CHAR_MODEL_VERSION)
                        .arg(DOCUMENT_MODEL_VERSION)
                        .arg(SPAN_MODEL_VERSION)
                        .arg(NEURAL_ENSEMBLE_MODEL_VERSION));
        return std::nullopt;
    }
    // Each version carries exactly one kind of tagger.
    const uint32_t expected_kind = version == NEURAL_ENSEMBLE_MODEL_VERSION ? MODEL_KIND_NEURAL_ENSEMBLE
                                   : version == SPAN_MODEL_VERSION   ? MODEL_KIND_LINEAR_SPANS
                                   : document                        ? MODEL_KIND_LINEAR_DOCUMENT
                                   : version == MODEL_VERSION        ? MODEL_KIND_LINEAR
                                   : version == NEURAL_MODEL_VERSION ? MODEL_KIND_NEURAL
                                                                     : MODEL_KIND_NEURAL_CHAR;
    if (kind != expected_kind) {
        fail(error, QStringLiteral("unsupported model kind %1 in a version %2 file").arg(kind).arg(version));
        return std::nullopt;
    }
    if (stored_size != h.remaining()) {
        fail(error, QStringLiteral("model file truncated or padded: %1 bytes of data expected, %2 present")
                        .arg(stored_size)
                        .arg(h.remaining()));
        return std::nullopt;
    }
    // The stored bytes are the file's tail after the header.
    const char* stored = bytes.constData() + (bytes.size() - static_cast<qsizetype>(h.remaining()));
    if (crc_of(stored, static_cast<size_t>(stored_size)) != crc) {
        fail(error, QStringLiteral("model file damaged: checksum mismatch"));
        return std::nullopt;
    }
    if (payload_size == 0 || payload_size > MAX_PAYLOAD) {
        fail(error, QStringLiteral("model file damaged: implausible size"));
        return std::nullopt;
    }
    QByteArray payload(static_cast<qsizetype>(payload_size), Qt::Uninitialized);
    uLongf out_len = static_cast<uLongf>(payload_size);
    // out_len must equal the declared size, so a payload that inflates short is rejected too.
    if (uncompress(reinterpret_cast<Bytef*>(payload.data()), &out_len, reinterpret_cast<const Bytef*>(stored),
                   static_cast<uLong>(stored_size))
            != Z_OK
        || out_len != payload_size) {
        fail(error, QStringLiteral("model file damaged: cannot decompress"));
        return std::nullopt;
    }
    if (kind_out)
        *kind_out = kind;
    return payload;
}

bool read_labels(ModelReader& r, std::vector<QString>& labels, QString* error)
{
    // The labels are appended to labels.
    const uint32_t num_labels = r.u32();
    // At most seven labels: fifteen tags fit the per-row masks.
    if (r.failed || num_labels == 0 || num_labels > 7) {
        fail(error, QStringLiteral("model file damaged: bad label count"));
        return false;
    }
    for (uint32_t i = 0; i < num_labels; ++i) {
        // Each label is a non-zero u16 byte length, no larger than what remains, followed by that
        // many UTF-8 bytes.
        const uint16_t len = r.u16();
        if (r.failed || len == 0 || len > r.remaining()) {
            fail(error, QStringLiteral("model file damaged: bad label"));
            return false;
        }
        QByteArray name(len, Qt::Uninitialized);
        r.raw(name.data(), len);
        labels.push_back(QString::fromUtf8(name));
    }
    return true;
}

void write_labels(ModelWriter& p, const std::vector<QString>& labels)
{
    p.u32(static_cast<uint32_t>(labels.size()));
    for (const QString& l : labels) {
        const QByteArray u = l.toUtf8();
        p.u16(static_cast<uint16_t>(u.size()));
        p.raw(u.constData(), static_cast<size_t>(u.size()));
    }
}

namespace {

// Weights row by row: a mask of the tags with a non-zero weight (most rows
// have few), then those weights. Dense tables inflate too slowly.
void write_table(ModelWriter& p, const std::vector<int16_t>& weights, size_t T)
{
    // All masks come first, then the non-zero weights in row order. T must be at most 16 for a
    // mask to hold a row.
    const size_t rows = weights.size() / T;
    for (size_t r = 0; r < rows; ++r) {
        uint16_t mask = 0;
        for (size_t t = 0; t < T; ++t)
            if (weights[r * T + t] != 0)
                mask = static_cast<uint16_t>(mask | (1u << t));
        p.u16(mask);
    }
    for (int16_t v : weights)
        if (v != 0)
            p.u16(static_cast<uint16_t>(v));
}

// The mask block is checked against the remaining bytes before it is read. A mask bit at or above
// T is rejected; for example, with T = 15, 0x8000 >> 15 is 1.
bool read_table(ModelReader& r, size_t rows, size_t T, std::vector<int16_t>& weights)
{
    if (rows * sizeof(uint16_t) > r.remaining())
        return false;
    std::vector<uint16_t> masks(rows);
    r.raw(masks.data(), rows * sizeof(uint16_t));
    weights.assign(rows * T, 0);
    // The loop stops at a read failure, and the final return reports it.
    for (size_t row = 0; row < rows && !r.failed; ++row) {
        const uint16_t mask = masks[row];
        if (mask >> T)
            return false;
        for (size_t t = 0; t < T; ++t)
            if (mask & (1u << t))
                weights[row * T + t] = static_cast<int16_t>(r.u16());
    }
    return !r.failed;
}

// The first pass and the word list; the caller checks what follows.
std::optional<TaggerData> read_linear(ModelReader& r, QString* error)
{
    TaggerData d;
    if (!read_labels(r, d.labels, error))
        return std::nullopt;
    const bool features_ok = read_features(r, d.features);
    d.scale = r.f32();
    // !(scale > 0) also rejects NaN.
    if (!features_ok || r.failed || !(d.scale > 0.0f) || d.scale > 1e6f) {
        fail(error, QStringLiteral("model file damaged: bad tagger settings"));
        return std::nullopt;
    }
    const size_t T = static_cast<size_t>(d.num_tags());
    // T rows of tag-to-tag scores plus one row of start scores, as viterbi reads them.
    d.transitions.resize((T + 1) * T);
    for (float& t : d.transitions)
        t = r.weight();
    // read_features limits hash_bits to 24, so the table allocated here has at most 2^24 rows.
    if (r.failed || !read_table(r, size_t{1} << d.features.hash_bits, T, d.weights)) {
        fail(error, QStringLiteral("model file damaged: bad tagger tables"));
        return std::nullopt;
    }
    if (!read_gazetteer(r, d.gazetteer)) {
        fail(error, QStringLiteral("model file damaged: bad word list"));
        return std::nullopt;
    }
    return d;
}

// hash_bits may not exceed the first pass's, since score_rows folds first-pass hashes down by the
// difference. The stage is stored into d only after every field has been read and checked.
bool read_document_stage(ModelReader& r, TaggerData& d)
{
    DocumentStage ds;
    ds.groups = r.u32();
    ds.hash_bits = r.u32();
    ds.scale = r.f32();
    if (r.failed || (ds.groups & ~KNOWN_DOCUMENT_GROUPS) != 0 || ds.hash_bits < 8
        || ds.hash_bits > d.features.hash_bits || !(ds.scale > 0.0f) || ds.scale > 1e6f)
        return false;
    const size_t T = static_cast<size_t>(d.num_tags());
    ds.transitions.resize((T + 1) * T);
    for (float& t : ds.transitions)
        t = r.weight();
    if (r.failed || !read_table(r, size_t{1} << ds.hash_bits, T, ds.weights))
        return false;
    d.document = std::move(ds);
    return true;
}

// The table has one column per label plus one more. The bias must be non-negative, and a NaN bias
// fails that test as well.
bool read_span_stage(ModelReader& r, TaggerData& d)
{
    SpanStage ss;
    ss.groups = r.u32();
    ss.hash_bits = r.u32();
    ss.scale = r.f32();
    ss.bias = r.weight();
    if (r.failed || (ss.groups & ~KNOWN_SPAN_GROUPS) != 0 || ss.hash_bits < 8 || ss.hash_bits > 24
        || !(ss.scale > 0.0f) || ss.scale > 1e6f || !(ss.bias >= 0.0f))
        return false;
    if (!read_table(r, size_t{1} << ss.hash_bits, d.labels.size() + 1, ss.weights))
        return false;
    d.spans = std::move(ss);
    return true;
}

}  // namespace

// Fields are written in the order read_linear reads them: labels, features, scale, transitions,
// weight table, word list.
QByteArray linear_payload(const TaggerData& d)
{
    ModelWriter p;
    write_labels(p, d.labels);
    write_features(p, d.features);
    p.f32(d.scale);
    for (float t : d.transitions)
        p.f32(t);
    write_table(p, d.weights, static_cast<size_t>(d.num_tags()));
    write_gazetteer(p, d.gazetteer);
    return p.bytes;
}

// The version follows from the stages present: plain linear, linear with a document pass, or the
// span layout whenever a span stage exists.
QByteArray serialize_model(const TaggerData& d)
{
    if (!d.document && !d.spans)
        return pack_model_file(MODEL_VERSION, MODEL_KIND_LINEAR, linear_payload(d));
    ModelWriter p;
    p.bytes = linear_payload(d);
    // Only the span layout has this u32 flag telling whether a document pass follows; the
    // document-only layout always holds one.
    if (d.spans)
        p.u32(d.document ? 1 : 0);
    if (d.document) {
        const DocumentStage& ds = *d.document;
        p.u32(ds.groups);
        p.u32(ds.hash_bits);
        p.f32(ds.scale);
        for (float t : ds.transitions)
            p.f32(t);
        write_table(p, ds.weights, static_cast<size_t>(d.num_tags()));
    }
    if (!d.spans)
        return pack_model_file(DOCUMENT_MODEL_VERSION, MODEL_KIND_LINEAR_DOCUMENT, p.bytes);
    const SpanStage& ss = *d.spans;
    p.u32(ss.groups);
    p.u32(ss.hash_bits);
    p.f32(ss.scale);
    p.f32(ss.bias);
    write_table(p, ss.weights, d.labels.size() + 1);
    return pack_model_file(SPAN_MODEL_VERSION, MODEL_KIND_LINEAR_SPANS, p.bytes);
}

void write_features(ModelWriter& w, const FeatureConfig& f)
{
    w.u32(f.groups);
    w.u32(f.hash_bits);
    w.u32(f.max_prefix);
    w.u32(f.max_suffix);
}

bool read_features(ModelReader& r, FeatureConfig& f)
{
    f.groups = r.u32();
    f.hash_bits = r.u32();
    f.max_prefix = r.u32();
    f.max_suffix = r.u32();
    // A feature this program does not compute would silently change the tags.
    return !r.failed && (f.groups & ~KNOWN_FEATURE_GROUPS) == 0 && f.hash_bits >= 8 && f.hash_bits <= 24
           && f.max_prefix <= 8 && f.max_suffix <= 8;
}

// A plain linear payload must end right after the word list, and trailing bytes are reported as a
// bad word list.
std::optional<TaggerData> parse_linear_payload(const QByteArray& payload, QString* error)
{
    ModelReader r(payload.constData(), static_cast<size_t>(payload.size()));
    std::optional<TaggerData> d = read_linear(r, error);
    if (d && r.remaining() != 0) {
        fail(error, QStringLiteral("model file damaged: bad word list"));
        return std::nullopt;
    }
    return d;
}

namespace {

// kind decides which optional stages follow the shared first part, and every branch requires all
// bytes to be consumed.
std::optional<TaggerData> parse_linear_kind(const QByteArray& payload, uint32_t kind, QString* error)
{
    if (kind == MODEL_KIND_LINEAR)
        return parse_linear_payload(payload, error);
    ModelReader r(payload.constData(), static_cast<size_t>(payload.size()));
    std::optional<TaggerData> d = read_linear(r, error);
    if (!d)
        return d;
    if (kind == MODEL_KIND_LINEAR_SPANS) {
        const uint32_t has_document = r.u32();
        // The flag must be 0 or 1, and 1 requires a valid document stage before the span stage.
        if (r.failed || has_document > 1 || (has_document == 1 && !read_document_stage(r, *d))) {
            fail(error, QStringLiteral("model file damaged: bad document pass"));
            return std::nullopt;
        }
        if (!read_span_stage(r, *d) || r.remaining() != 0) {
            fail(error, QStringLiteral("model file damaged: bad span stage"));
            return std::nullopt;
        }
        return d;
    }
    if (!read_document_stage(r, *d) || r.remaining() != 0) {
        fail(error, QStringLiteral("model file damaged: bad document pass"));
        return std::nullopt;
    }
    return d;
}

}  // namespace

// Only the linear kinds are parsed; a neural file fails with a message.
std::optional<TaggerData> parse_model(const QByteArray& bytes, QString* error)
{
    uint32_t kind = 0;
    const std::optional<QByteArray> payload = unpack_model_file(bytes, &kind, error);
    if (!payload)
        return std::nullopt;
    if (kind != MODEL_KIND_LINEAR && kind != MODEL_KIND_LINEAR_DOCUMENT && kind != MODEL_KIND_LINEAR_SPANS) {
        fail(error, QStringLiteral("model file holds a neural tagger, not a linear one"));
        return std::nullopt;
    }
    return parse_linear_kind(*payload, kind, error);
}

// Either kind of tagger comes back behind the shared model interface; on failure the result is
// null.
std::shared_ptr<const NlpModel> parse_any_model(const QByteArray& bytes, QString* error)
{
    uint32_t kind = 0;
    const std::optional<QByteArray> payload = unpack_model_file(bytes, &kind, error);
    if (!payload)
        return nullptr;
    if (kind == MODEL_KIND_NEURAL || kind == MODEL_KIND_NEURAL_CHAR || kind == MODEL_KIND_NEURAL_ENSEMBLE) {
        std::optional<NeuralData> d = parse_neural_payload(*payload, error, kind);
        return d ? std::make_shared<const NeuralTagger>(std::move(*d)) : nullptr;
    }
    std::optional<TaggerData> d = parse_linear_kind(*payload, kind, error);
    return d ? std::make_shared<const TaggerModel>(std::move(*d)) : nullptr;
}

std::shared_ptr<const NlpModel> load_model_file(const QString& path, QString* error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        fail(error, QStringLiteral("cannot open model file %1: %2").arg(path, f.errorString()));
        return nullptr;
    }
    // The size is checked before readAll, so an oversized file is never read into memory.
    if (f.size() > MAX_FILE_SIZE) {
        fail(error, QStringLiteral("model file %1 is too large").arg(path));
        return nullptr;
    }
    const QByteArray bytes = f.readAll();
    QString why;
    std::shared_ptr<const NlpModel> model = parse_any_model(bytes, &why);
    // Only a parse failure gets the path put in front of its reason.
    if (!model)
        fail(error, QStringLiteral("%1: %2").arg(path, why));
    return model;
}

}  // namespace core::kwnlp

#pragma once
// Little-endian readers and writers of kwnlp model files, shared by the
// linear and the neural tagger's formats.

#include "core/kwnlp_features.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace core::kwnlp {

class ModelWriter {
public:
    QByteArray bytes;
    void u8(uint8_t v) { bytes.append(static_cast<char>(v)); }
    void u16(uint16_t v) { raw(&v, 2); }
    void u32(uint32_t v) { raw(&v, 4); }
    void u64(uint64_t v) { raw(&v, 8); }
    void f32(float v) { raw(&v, 4); }
    void raw(const void* p, size_t n) { bytes.append(static_cast<const char*>(p), static_cast<qsizetype>(n)); }
    void varint(uint32_t v)
    {
        while (v >= 0x80) {
            u8(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        u8(static_cast<uint8_t>(v));
    }
};

// Bounds-checked reader: any read past the end sets `failed` and yields zeros.
class ModelReader {
public:
    ModelReader(const char* p, size_t n) : m_p(p), m_n(n) {}
    bool failed = false;
    size_t remaining() const { return m_n - m_pos; }
    bool raw(void* out, size_t n)
    {
        if (n == 0)  // an empty table's data() may be null
            return !failed;
        if (failed || n > remaining()) {
            failed = true;
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, m_p + m_pos, n);
        m_pos += n;
        return true;
    }
    uint8_t u8() { uint8_t v = 0; raw(&v, 1); return v; }
    uint16_t u16() { uint16_t v = 0; raw(&v, 2); return v; }
    uint32_t u32() { uint32_t v = 0; raw(&v, 4); return v; }
    uint64_t u64() { uint64_t v = 0; raw(&v, 8); return v; }
    float f32() { float v = 0; raw(&v, 4); return v; }
    // A float of plausible size; anything else (NaN, infinity) fails the read.
    float weight()
    {
        const float v = f32();
        if (!(std::fabs(v) < 1e6f))
            failed = true;
        return failed ? 0.0f : v;
    }
    uint32_t varint()
    {
        uint32_t v = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const uint8_t b = u8();
            if (failed)
                return 0;
            if (shift == 28 && (b & 0xf0)) {
                failed = true;
                return 0;
            }
            v |= static_cast<uint32_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        failed = true;
        return 0;
    }

private:
    const char* m_p;
    size_t m_n;
    size_t m_pos = 0;
};

// The word list as stored in both formats: count, key deltas, flags.
void write_gazetteer(ModelWriter& w, const Gazetteer& g);
bool read_gazetteer(ModelReader& r, Gazetteer& g);
// Label names: count (1 to 7), then each as u16 length and UTF-8.
void write_labels(ModelWriter& w, const std::vector<QString>& labels);
bool read_labels(ModelReader& r, std::vector<QString>& labels, QString* error);
// Feature settings, stored by both tagger kinds right after the labels.
void write_features(ModelWriter& w, const FeatureConfig& f);
// False when the reader ran out or the settings are ones the extractor
// cannot work with.
bool read_features(ModelReader& r, FeatureConfig& f);

}  // namespace core::kwnlp

#pragma once
// kwnlp: the program's own Polish language layer (tokenizer, entity tagger,
// model files). The named-entity detector sees it only through NlpLibrary
// and NlpModel, so tests can put a double in its place.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace core {

// One named entity found by a model.
struct NlpEntity {
    QString label;  // "persName", "orgName", ...
    QString text;   // exactly the input's characters
    int offset = 0; // code points from the start of the analysed text
};

// A loaded model. analyse() is const and keeps no state between calls, so
// one model may be used from several threads at once.
class NlpModel {
public:
    virtual ~NlpModel() = default;
    virtual std::vector<NlpEntity> analyse(const QString& text) const = 0;
    // Entities of the texts of one document (its sentences or paragraphs),
    // each list with offsets into its own text. A model may let what it
    // finds in one text inform another; by default each is analysed alone.
    virtual std::vector<std::vector<NlpEntity>> analyse_document(const std::vector<QString>& texts) const
    {
        std::vector<std::vector<NlpEntity>> out;
        out.reserve(texts.size());
        for (const QString& t : texts)
            out.push_back(analyse(t));
        return out;
    }
};

// The library that loads models by installed name.
class NlpLibrary {
public:
    virtual ~NlpLibrary() = default;
    // Name shown in load messages.
    virtual QString name() const = 0;
    // Makes the library usable; false with *error set when it is not.
    virtual bool ready(QString* error) = 0;
    // Loads an installed model; null with *error set on any failure.
    virtual std::shared_ptr<const NlpModel> load(const QString& model_name, QString* error) = 0;
};

namespace kwnlp {

inline constexpr const char* LIBRARY_NAME = "kwnlp";
inline constexpr const char* MODEL_LARGE = "kwnlp-pl-large";
inline constexpr const char* MODEL_MEDIUM = "kwnlp-pl-medium";
inline constexpr const char* MODEL_SMALL = "kwnlp-pl-small";
// File name suffix of installed models.
inline constexpr const char* MODEL_SUFFIX = ".kwm";

// Folders searched for installed models, in order: "models" beside the
// executable, the source tree's resources/models, the user's data folder.
QStringList model_search_dirs();
// Full path of the installed model, or empty when it is not installed or the
// name is not a plain model name (no path separators, no leading dot).
QString find_model_file(const QString& model_name);

// The library backed by kwnlp model files.
std::shared_ptr<NlpLibrary> library();

}  // namespace kwnlp
}  // namespace core

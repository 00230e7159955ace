/*
 * Finds people, places and organisations in text with a Polish NLP model and returns them as NER
 * spans. Each model label maps to a category and a fixed confidence, and labels outside that map
 * are dropped. The model is loaded lazily under the mutex the first time available, loaded_model
 * or detect needs it. After that, detect runs the analysis without the lock. detect then joins
 * names the model split in two, and filters out short texts, stop words, role forms, generic
 * places and unlikely persons. Offsets and lengths are counted in code points, not UTF-16 units.
 */
#include "core/ner.h"

#include <QHash>
#include <QSet>

namespace core {

namespace {

// Category and confidence given to every span made from one model label.
struct LabelInfo {
    Category category;
    double confidence;
};

const QHash<QString, LabelInfo>& label_map()
{
    // Holds the label sets of two model schemes. Lookup is case-sensitive, so "persName" and
    // "persname" both need an entry.
    static const QHash<QString, LabelInfo> map{
        {QStringLiteral("persName"), {Category::IMIE_NAZWISKO, 0.9}},
        {QStringLiteral("geogName"), {Category::ADRES, 0.72}},
        {QStringLiteral("placeName"), {Category::ADRES, 0.6}},
        {QStringLiteral("orgName"), {Category::ORGANIZACJA, 0.72}},
        {QStringLiteral("date"), {Category::DATA, 0.45}},
        {QStringLiteral("PER"), {Category::IMIE_NAZWISKO, 0.9}},
        {QStringLiteral("persname"), {Category::IMIE_NAZWISKO, 0.9}},
        {QStringLiteral("LOC"), {Category::ADRES, 0.65}},
        {QStringLiteral("GPE"), {Category::ADRES, 0.6}},
        {QStringLiteral("ORG"), {Category::ORGANIZACJA, 0.7}},
    };
    return map;
}

const QSet<QString>& stopwords()
{
    // Built once on first use. Entries are lower case because they are compared with normalise()
    // output. That output has had trailing dots stripped, so "S.A." normalises to "s.a" and
    // matches.
    static const QSet<QString> words = [] {
        QSet<QString> s;
        for (const char* w :
             {"pesel", "nip", "regon", "krs", "iban", "umowa", "umowy", "zlecenie", "zlecenia",
              "zleceniobiorca", "zleceniodawca", "wykonawca", "zamawiający", "sprzedawca", "kupujący",
              "najemca", "wynajmujący", "strona", "strony", "pozwany", "powód", "świadek", "pełnomocnik",
              "sąd", "wyrok", "faktura", "email", "e-mail", "mail", "telefon", "tel", "nr", "numer", "dnia",
              "rzeczpospolita", "polska", "załącznik", "paragraf", "artykuł", "ustawa", "dowód", "paszport",
              "adres", "imię", "nazwisko", "data", "rodo", "kodeks", "dz.u", "dziennik ustaw", "protokół",
              "aneks", "oświadczenie", "pozew", "wniosek", "decyzja", "postanowienie", "uchwała",
              "zarządzenie", "regulamin", "polityka", "prezes", "dyrektor", "kierownik", "sekretariat", "bank",
              "urząd", "ministerstwo", "gmina", "powiat", "województwo", "sp. z o.o", "s.a", "spółka", "firma",
              "przedsiębiorstwo", "euro", "złoty", "pln", "vat", "brutto", "netto", "poniedziałek", "wtorek",
              "środa", "czwartek", "piątek", "sobota", "niedziela", "styczeń", "luty", "marzec", "kwiecień",
              "maj", "czerwiec", "lipiec", "sierpień", "wrzesień", "październik", "listopad", "grudzień"})
            s.insert(QString::fromUtf8(w));
        return s;
    }();
    return words;
}

// A deed or a case names its parties by their role, capitalised and declined
// ("Zleceniobiorcę", "Najemcy", "Pozwanego"). The stop words hold these roles
// in the nominative only; their other cases are stop words as well, and so
// are the roles regulations and contracts of other kinds define ("Klienta",
// "Organizatorowi", "Pracodawcy") in every case.
const QSet<QString>& role_forms()
{
    static const QSet<QString> forms = [] {
        // Alternative endings are separated by '|' and appended to a stem, so "zleceniobiorc" +
        // "ę" gives "zleceniobiorcę".
        const char* noun_a = "a|y|ę|ą|o|ów|om|ami|ach";           // zleceniobiorca
        const char* participle = "y|ego|emu|ym|a|ej|ą|e|ych|ymi";  // zamawiający
        const char* noun_k = "k|ka|kowi|kiem|ku|cy|ków|kom|kami|kach";  // pracownik
        const char* noun_t = "t|ta|towi|tem|cie|ci|tów|tom|tami|tach";  // klient
        const char* noun_r = "r|ra|rowi|rem|rze|rzy|rów|rom|rami|rach";  // organizator
        const char* noun_l = "l|la|lowi|lem|lu|le|li|lom|lami|lach";  // wierzyciel
        struct Stem {
            const char* stem;
            const char* endings;
        };
        // A stem whose endings begin with '|' also yields the bare stem, for example "stron".
        const Stem stems[] = {
            {"zleceniobiorc", noun_a},
            {"zleceniodawc", noun_a},
            {"wykonawc", noun_a},
            {"sprzedawc", noun_a},
            {"najemc", noun_a},
            {"zamawiając", participle},
            {"kupując", participle},
            {"wynajmując", participle},
            {"pozwan", "y|ego|emu|ym|a|ej|ą|i|e|ych|ymi"},
            {"stron", "|a|y|ie|ę|ą|o|om|ami|ach"},
            {"powod", "a|owi|em|zie|owie|ów|om|ami|ach"},
            {"świadk", "a|owi|iem|u|owie|ów|om|ami|ach"},
            {"pełnomocni", "ka|kowi|kiem|ku|cy|ków|kom|kami|kach"},
            {"kierowni", "ka|kowi|kiem|ku|cy|ków|kom|kami|kach"},
            {"prezes", "a|owi|em|ie|i|ów|om|ami|ach"},
            {"dyrektor", "a|owi|em|ze|zy|ów|om|ami|ach"},
            {"usługodawc", noun_a},
            {"usługobiorc", noun_a},
            {"pracodawc", noun_a},
            {"pożyczkodawc", noun_a},
            {"pożyczkobiorc", noun_a},
            {"dostawc", noun_a},
            {"odbiorc", noun_a},
            {"przedsiębiorc", noun_a},
            {"wnioskodawc", noun_a},
            {"nabywc", noun_a},
            {"pracowni", noun_k},
            {"użytkowni", noun_k},
            {"uczestni", noun_k},
            {"dłużni", noun_k},
            {"klien", noun_t},
            {"konsumen", noun_t},
            {"organizato", noun_r},
            {"administrato", noun_r},
            {"wierzycie", noun_l},
        };
        QSet<QString> s;
        for (const Stem& st : stems)
            for (const QString& ending : QString::fromUtf8(st.endings).split(QLatin1Char('|')))
                s.insert(QString::fromUtf8(st.stem) + ending);
        return s;
    }();
    return forms;
}

const QSet<QString>& generic_places()
{
    // Only consulted for ADRES entities. A multi-word name such as "unia europejska" matches only
    // as the whole normalised text.
    static const QSet<QString> places = [] {
        QSet<QString> s;
        for (const char* w :
             {"białystok", "bielsko-biała", "bydgoszcz", "bytom", "częstochowa", "europa", "gdańsk", "gdynia",
              "gliwice", "katowice", "kielce", "kraków", "lublin", "olsztyn", "opole", "polska", "polski",
              "polskiej", "poznań", "radom", "rzeczpospolita", "rzeszów", "sosnowiec", "szczecin", "toruń",
              "unia europejska", "warszawa", "wrocław", "zabrze", "łódź"})
            s.insert(QString::fromUtf8(w));
        return s;
    }();
    return places;
}

bool is_trim_char(QChar c)
{
    switch (c.unicode()) {
    // Also covers the Polish low and high quotation marks, so a quoted role like „Najemcy” still
    // normalises to the bare word.
    case u' ': case u'.': case u',': case u':': case u';': case u'-': case u'(': case u')':
    case u'\u201E': case u'\u201D': case u'"': case u'\'':
        return true;
    default:
        return false;
    }
}

// Strips trim characters from both ends only, then lower-cases the rest. For example, "„Najemcy”,"
// becomes "najemcy". A text made only of trim characters becomes empty.
QString normalise(const QString& clean)
{
    qsizetype b = 0, e = clean.size();
    while (b < e && is_trim_char(clean.at(b)))
        ++b;
    while (e > b && is_trim_char(clean.at(e - 1)))
        --e;
    return clean.mid(b, e - b).toLower();
}

// Code points of a string (the length measure of spans).
int cp_length(const QString& s)
{
    // Offsets from the model index the text's code points, as join_split_names shows, so span
    // lengths must be counted the same way. A surrogate pair counts as one code point.
    int n = 0;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

// Returns true, meaning "drop it", for empty text, a first code point that is not upper case, or
// any digit. Otherwise it returns true only for one all-capital word of at most three letters. So
// "NFZ" is dropped, while "NOWAK" (five letters) and "Jan Kowalski" (has a space) are kept.
bool unlikely_person(const QString& clean)
{
    // Whole code points: a digit or capital outside the basic plane is two
    // UTF-16 units that are neither on their own.
    const QList<uint> cps = clean.toUcs4();
    if (cps.isEmpty() || !QChar::isUpper(cps.first()))
        return true;
    bool has_space = false, all_upper = true;
    int letters = 0;
    for (const uint c : cps) {
        if (QChar::isDigit(c))
            return true;
        if (QChar::isSpace(c))
            has_space = true;
        else if (QChar::isLower(c) || QChar::isTitleCase(c))
            all_upper = false;  // a title-case letter is cased but not upper case
        if (QChar::isLetter(c))
            ++letters;
    }
    // One word in capitals is an acronym ("PZU", "NFZ") only when short:
    // longer ones are surnames as forms and courts write them ("Nazwisko:
    // KOWALSKA", "świadek NOWAK"), which dropped would stay in the output.
    // Across the shared documents the model called no long capital word a
    // person that was not one.
    return !has_space && all_upper && letters <= 3;
}

// An empty set counts the same as no set, so detection never ends up with nothing enabled by
// accident.
std::set<Category> default_or(std::optional<std::set<Category>> enabled)
{
    if (enabled && !enabled->empty())
        return std::move(*enabled);
    return {Category::IMIE_NAZWISKO, Category::ADRES, Category::ORGANIZACJA};
}

}  // namespace

QStringList ner_preferred_models()
{
    // Candidates are tried in this order, and the first one that loads wins.
    return {QString::fromUtf8(kwnlp::MODEL_LARGE), QString::fromUtf8(kwnlp::MODEL_MEDIUM),
            QString::fromUtf8(kwnlp::MODEL_SMALL)};
}

// A null library falls back to kwnlp::library(). A requested model name is stored as given until a
// successful load replaces it.
NerDetector::NerDetector(std::optional<std::set<Category>> enabled_, std::optional<QString> model_name,
                         std::shared_ptr<NlpLibrary> library)
    : enabled(default_or(std::move(enabled_))),
      library_(library ? std::move(library) : kwnlp::library()),
      _model_name(std::move(model_name))
{
}

bool NerDetector::available()
{
    // Retries a failed load on every call until a model loads.
    _ensure_loaded();
    std::lock_guard lock(mutex_);
    return _nlp != nullptr;
}

std::optional<QString> NerDetector::model_name() const
{
    std::lock_guard lock(mutex_);
    return _model_name;
}

std::optional<QString> NerDetector::load_error() const
{
    std::lock_guard lock(mutex_);
    return _load_error;
}

void NerDetector::_ensure_loaded()
{
    // The lock is held through the whole load. A concurrent caller waits, then sees _nlp set and
    // returns without loading again.
    std::lock_guard lock(mutex_);
    if (_nlp)
        return;
    const QString lib = library_->name();
    QString error;
    // When the library is not ready, no model is tried and only the library error is recorded.
    if (!library_->ready(&error)) {
        _load_error = QStringLiteral("Brak biblioteki %1: %2").arg(lib, error);
        return;
    }
    // A named model is the only candidate; there is no fallback to the preferred list.
    const QStringList candidates = _model_name ? QStringList{*_model_name} : ner_preferred_models();
    for (const QString& name : candidates) {
        if (name.isEmpty())
            continue;
        QString why;
        std::shared_ptr<const NlpModel> model;
        try {
            model = library_->load(name, &why);
        } catch (...) {
            model = nullptr;  // any failure of one candidate moves on to the next
        }
        if (model) {
            _nlp = std::move(model);
            // Records which candidate actually loaded, so model_name() reports it.
            _model_name = name;
            return;
        }
    }
    // Reached only when every candidate failed or was empty.
    _load_error = QStringLiteral("Nie znaleziono polskiego modelu %1. Zainstaluj np. %2.")
                      .arg(lib, QString::fromUtf8(kwnlp::MODEL_MEDIUM));
}

std::shared_ptr<const NlpModel> NerDetector::loaded_model()
{
    _ensure_loaded();
    std::lock_guard lock(mutex_);
    // Returns a copy of the shared pointer, so the model stays alive for detect after the lock is
    // released.
    return _nlp;
}

namespace {

// A role or other stop word stands beside a name ("Świadek NOWAK") but is
// not part of it.
bool is_stop_word(const QString& entity_text)
{
    // Trims before normalising, so role words with surrounding blanks are still recognised.
    const QString norm = normalise(entity_text.trimmed());
    return stopwords().contains(norm) || role_forms().contains(norm);
}

bool is_person_label(const QString& label)
{
    const auto it = label_map().constFind(label);
    return it != label_map().cend() && it.value().category == Category::IMIE_NAZWISKO;
}

// The model at times splits a name written surname first in capitals
// ("NOWAK Anna") into two people. Alone, the one-word capital surname would
// go as an acronym and stay in the document, so persons that only blanks
// part are one person.
std::vector<NlpEntity> join_split_names(const QString& text, std::vector<NlpEntity> entities)
{
    // Converted to code points, and only once, so entity offsets can index it directly.
    std::u32string chars;  // filled on the first pair of neighbouring persons
    std::vector<NlpEntity> out;
    out.reserve(entities.size());
    for (NlpEntity& e : entities) {
        // Joins two neighbouring persons only if neither is a stop word or role. Otherwise
        // "Świadek" and "NOWAK" would merge into one name.
        if (!out.empty() && is_person_label(e.label) && is_person_label(out.back().label) &&
            !is_stop_word(e.text) && !is_stop_word(out.back().text)) {
            NlpEntity& prev = out.back();
            // prev.text grows after each join, so a third part separated only by blanks can join
            // the same entity.
            const int prev_end = prev.offset + cp_length(prev.text);
            if (chars.empty())
                chars = text.toStdU32String();
            const auto n = static_cast<int>(chars.size());
            // Skips overlapping, negative or out-of-range offsets rather than joining them.
            if (prev_end <= e.offset && e.offset <= n && prev.offset >= 0 && prev_end <= n) {
                bool blanks_only = true;
                for (int i = prev_end; i < e.offset && blanks_only; ++i)
                    blanks_only = QChar::isSpace(chars[static_cast<size_t>(i)]);
                // Clamped so a length running past the text cannot overrun the substring.
                const int end = std::min(n, e.offset + cp_length(e.text));
                if (blanks_only) {
                    // Example: "NOWAK" at 0 (end 5) and "Anna" at 6, with a blank at index 5,
                    // become "NOWAK Anna" at offset 0 with length 10. The joined entity keeps the
                    // earlier entity's label and offset.
                    prev.text = QString::fromStdU32String(
                        chars.substr(static_cast<size_t>(prev.offset), static_cast<size_t>(end - prev.offset)));
                    continue;
                }
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

std::vector<Span> NerDetector::detect(const QString& text)
{
    std::vector<Span> spans;
    const std::shared_ptr<const NlpModel> model = loaded_model();
    // Empty or all-blank text returns nothing without calling the model.
    if (!model || text.trimmed().isEmpty())
        return spans;
    for (const NlpEntity& e : join_split_names(text, model->analyse(text))) {
        const auto it = label_map().constFind(e.label);
        if (it == label_map().cend())
            continue;
        const LabelInfo info = it.value();
        if (!enabled.count(info.category))
            continue;
        const QString clean = e.text.trimmed();
        // Entities shorter than three code points after trimming are dropped.
        if (cp_length(clean) < 3)
            continue;
        const QString norm = normalise(clean);
        if (stopwords().contains(norm) || role_forms().contains(norm))
            continue;
        if (info.category == Category::ADRES && generic_places().contains(norm))
            continue;
        // Entities labelled placeName are never emitted, even though the map gives them ADRES.
        if (e.label == QStringLiteral("placeName"))
            continue;
        if (info.category == Category::IMIE_NAZWISKO && unlikely_person(clean))
            continue;
        // The end is computed from the untrimmed entity text, so the span covers exactly what the
        // model reported.
        spans.emplace_back(e.offset, e.offset + cp_length(e.text), e.text, info.category, Source::NER,
                           info.confidence);
    }
    return spans;
}

}  // namespace core

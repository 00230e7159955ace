// The named-entity detector: its filters (with a stand-in for the language
// layer that returns chosen entities), its lazy loading and load messages,
// concurrent use, and the shipped models on ordinary Polish sentences.

#include "core/kwnlp.h"
#include "core/ner.h"

#include <gtest/gtest.h>
#include <tuple>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

using core::Category;
using core::NerDetector;
using core::NlpEntity;
using core::Span;

namespace {

// Shorthand for decoding the UTF-8 literals, which hold Polish letters and characters outside the
// basic plane.
QString u8(const char* s) { return QString::fromUtf8(s); }

// Whatever text it is given, analyse() returns the same fixed entity list, and each call bumps a
// counter owned by the library that made the model.
class FakeModel final : public core::NlpModel {
public:
    explicit FakeModel(std::vector<NlpEntity> e, std::atomic<int>* calls) : entities(std::move(e)), calls_(calls) {}
    std::vector<NlpEntity> analyse(const QString&) const override
    {
        // Atomic, because the concurrency test analyses from six threads at once.
        ++*calls_;
        return entities;
    }
    std::vector<NlpEntity> entities;

private:
    std::atomic<int>* calls_;
};

// Stand-in library: models by name, a record of every load asked for.
class FakeLibrary final : public core::NlpLibrary {
public:
    // The name is spliced into the detector's error messages, as the loading tests check.
    QString name() const override { return QStringLiteral("fakenlp"); }
    // Readiness is set by ready_error: empty means ready, otherwise the text is handed back
    // through error and the detector must not attempt any load.
    bool ready(QString* error) override
    {
        if (!ready_error.isEmpty())
            *error = ready_error;
        return ready_error.isEmpty();
    }
    // Every request is recorded before the delay, the throw or the not-installed check, so
    // asked_names() lists failed attempts too, in the order they were made.
    std::shared_ptr<const core::NlpModel> load(const QString& model_name, QString* error) override
    {
        {
            std::lock_guard lock(m);
            asked.push_back(model_name);
        }
        // The delay keeps the first load in progress long enough for other threads to arrive while
        // it is unfinished.
        if (load_delay_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(load_delay_ms));
        // A throwing model lets the preference-order test show that an exception while loading
        // counts as a failure and the next candidate is tried.
        if (throwing.count(model_name))
            throw std::runtime_error("broken model");
        if (!installed.count(model_name)) {
            *error = QStringLiteral("not installed");
            return nullptr;
        }
        // The entity vector is copied into the model here, so entities changed after a load do not
        // reach a model already loaded.
        return std::make_shared<FakeModel>(entities, &analyse_calls);
    }
    // Returned by value under the lock, so a caller gets a consistent snapshot while other threads
    // keep loading.
    QStringList asked_names()
    {
        std::lock_guard lock(m);
        return asked;
    }

    QString ready_error;
    // Tests reassign installed between detector calls to make a model appear after earlier
    // failures.
    std::set<QString> installed;
    std::set<QString> throwing;
    std::vector<NlpEntity> entities;
    int load_delay_ms = 0;
    std::atomic<int> analyse_calls{0};

private:
    std::mutex m;
    QStringList asked;
};

const QString LARGE = QString::fromUtf8(core::kwnlp::MODEL_LARGE);
const QString MEDIUM = QString::fromUtf8(core::kwnlp::MODEL_MEDIUM);
const QString SMALL = QString::fromUtf8(core::kwnlp::MODEL_SMALL);

// Only the medium model is installed, so a detector with no named model asks for LARGE first, is
// refused, then loads MEDIUM, as the threading test expects.
std::shared_ptr<FakeLibrary> library_with(std::vector<NlpEntity> entities)
{
    auto lib = std::make_shared<FakeLibrary>();
    lib->installed = {MEDIUM};
    lib->entities = std::move(entities);
    return lib;
}

}  // namespace

TEST(NerDetectorFilters, KeepsOrDropsEachEntityAsTheRulesSay)
{
    struct Case {
        const char* label;
        const char* text;
        std::set<Category> enabled;  // empty: the default set
        std::optional<Category> category;  // absent: dropped
        double confidence = 0;
    };
    // Persons score 0.9, orgName 0.72 and ORG 0.7; geogName is kept only as an address such as
    // "ul. Długa", at 0.72, LOC at 0.65 and GPE at 0.6; date needs DATA enabled and scores 0.45,
    // though "maj" and a time are still dropped. placeName, role words, acronyms, lowercase names
    // and names with digits are dropped, and so is any category left out of enabled.
    const std::vector<Case> cases = {
        {"persName", "Jan Kowalski", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "JAN KOWALSKI", {}, Category::IMIE_NAZWISKO, 0.9},
        // A capital surname alone is a person; a short capital word an acronym.
        {"persName", "KOWALSKI", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "KOWALSKIEGO:", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "PZU", {}, std::nullopt},
        {"persName", "N.J.", {}, std::nullopt},
        {"persName", "jan kowalski", {}, std::nullopt},
        {"persName", "Jan2", {}, std::nullopt},
        {"persName", "Jan Kowalski 2", {}, std::nullopt},
        // Letters and digits outside the basic plane count like any other.
        {"persName", "Jan Kowalski \U0001D7D0", {}, std::nullopt},
        {"persName", "\U0001D40A\U0001D40E\U0001D416\U0001D400\U0001D40B\U0001D412\U0001D40A\U0001D408", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "\U0001D40F\U0001D419\U0001D414", {}, std::nullopt},
        {"persName", "\U0001D40Aowalski", {}, Category::IMIE_NAZWISKO, 0.9},
        // A title-case letter is cased but not upper case.
        {"persName", "K\u01C5A", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "Al", {}, std::nullopt},
        {"persName", " Al ", {}, std::nullopt},
        {"persName", "Łucja Żak", {}, Category::IMIE_NAZWISKO, 0.9},
        {"PER", "Anna Nowak", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persname", "Anna Nowak", {}, Category::IMIE_NAZWISKO, 0.9},
        {"per", "Anna Nowak", {}, std::nullopt},
        {"orgName", "Sąd", {}, std::nullopt},
        {"orgName", "„Polska”", {}, std::nullopt},
        {"orgName", "Sp. z o.o.", {}, std::nullopt},
        {"orgName", "PESEL", {}, std::nullopt},
        {"orgName", "(Dziennik Ustaw):", {}, std::nullopt},
        // Parties named by their role, in any case.
        {"persName", "Zleceniobiorcę", {}, std::nullopt},
        {"orgName", "„Najemcy”", {}, std::nullopt},
        {"persName", "Pozwanego", {}, std::nullopt},
        {"persName", "Pełnomocnikiem", {}, std::nullopt},
        {"orgName", "Zamawiającemu", {}, std::nullopt},
        {"persName", "Stron", {}, std::nullopt},
        {"persName", "Klientowi", {}, std::nullopt},
        {"persName", "Klienci", {}, std::nullopt},
        {"persName", "Organizatorze", {}, std::nullopt},
        {"persName", "Pracodawcy", {}, std::nullopt},
        {"persName", "Użytkownik", {}, std::nullopt},
        {"persName", "Wierzycielem", {}, std::nullopt},
        {"persName", "Klientowska", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "Świadka Jana Nowaka", {}, Category::IMIE_NAZWISKO, 0.9},
        {"persName", "Stronski", {}, Category::IMIE_NAZWISKO, 0.9},
        {"orgName", "Warszawa", {}, Category::ORGANIZACJA, 0.72},
        {"orgName", "Orlen", {Category::IMIE_NAZWISKO}, std::nullopt},
        {"ORG", "Orlen", {}, Category::ORGANIZACJA, 0.7},
        {"geogName", "Warszawa", {}, std::nullopt},
        {"geogName", "„Kraków”,", {}, std::nullopt},
        {"geogName", "Unia Europejska", {}, std::nullopt},
        {"geogName", "ul. Długa", {}, Category::ADRES, 0.72},
        {"LOC", "Mazury", {}, Category::ADRES, 0.65},
        {"GPE", "Mazowsze", {}, Category::ADRES, 0.6},
        {"placeName", "Gniezno", {}, std::nullopt},
        {"placeName", "Gniezno", {Category::ADRES}, std::nullopt},
        {"date", "12 maja 2020", {}, std::nullopt},
        {"date", "12 maja 2020", {Category::DATA}, Category::DATA, 0.45},
        {"date", "maj", {Category::DATA}, std::nullopt},
        {"time", "o 18.30", {Category::DATA}, std::nullopt},
    };
    // Each case gets a fresh library and detector, so no entity or loaded model carries over
    // between cases.
    for (const Case& c : cases) {
        auto lib = library_with({{u8(c.label), u8(c.text), 5}});
        // An empty enabled set means the default set; with no model named, the preference order
        // ends up loading MEDIUM.
        NerDetector det(c.enabled, std::nullopt, lib);
        const std::vector<Span> spans = det.detect(QStringLiteral("some text"));
        const std::string what = std::string(c.label) + " " + c.text;
        if (!c.category) {
            EXPECT_TRUE(spans.empty()) << what;
            continue;
        }
        ASSERT_EQ(spans.size(), 1u) << what;
        EXPECT_EQ(spans[0].category, *c.category) << what;
        EXPECT_DOUBLE_EQ(spans[0].confidence, c.confidence) << what;
        // NER spans have nothing to checksum, so checksum_valid stays unset.
        EXPECT_EQ(spans[0].source, core::Source::NER) << what;
        EXPECT_FALSE(spans[0].checksum_valid.has_value()) << what;
        // The span text is the entity text as given, with quotes, colons and blanks left in, as
        // the "KOWALSKIEGO:" case shows.
        EXPECT_EQ(spans[0].text, u8(c.text)) << what;
        EXPECT_EQ(spans[0].start, 5) << what;
    }
}

TEST(NerDetectorFilters, SpansKeepUntrimmedTextAndCountCodePoints)
{
    // The first letter is outside the basic plane (two UTF-16 units).
    auto lib = library_with({{u8("persName"), u8("Jan Kowalski "), 3},
                             {u8("orgName"), u8("𝐀cme Polska"), 20},
                             {u8("persName"), u8("Anna Nowak"), 40}});
    NerDetector det(std::nullopt, std::nullopt, lib);
    const std::vector<Span> spans = det.detect(QStringLiteral("any text"));
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[0].text, u8("Jan Kowalski "));
    // End is start plus code points: "Jan Kowalski " is 13 including its trailing blank, which is
    // kept.
    EXPECT_EQ(spans[0].end, 3 + 13);
    // The organisation name is 12 UTF-16 units but 11 code points, so end = 20 + 11 = 31.
    EXPECT_EQ(spans[1].end, 20 + 11);
    EXPECT_EQ(spans[1].category, Category::ORGANIZACJA);
    // The model's order is kept; no overlap resolution here.
    EXPECT_EQ(spans[2].start, 40);
}

// "NOWAK Anna", split by the model into two people, is one person. Only
// persons that nothing but blanks parts are joined.
TEST(NerDetectorFilters, PersonsPartedOnlyByBlanksAreOnePerson)
{
    const QString text = u8("Świadek NOWAK Anna zeznała, że NOWAK, Anna oraz Kasię i Tomka, a 𝐀la  Ola nie.");
    // "Świadek" is tagged too: a role beside a name is not joined to it.
    const std::u32string chars = text.toStdU32String();
    // at(word, nth) returns the nth occurrence counting from 0; each repeat searches from one past
    // the previous hit.
    auto at = [&](const char* word, int nth = 0) {
        const std::u32string w = u8(word).toStdU32String();
        size_t pos = chars.find(w);
        while (nth-- > 0) pos = chars.find(w, pos + 1);
        return static_cast<int>(pos);
    };
    const QString person = u8("persName");
    auto lib = library_with({{person, u8("Świadek"), at("Świadek")},
                             {person, u8("NOWAK"), at("NOWAK")},
                             {person, u8("Anna"), at("Anna")},
                             {person, u8("NOWAK"), at("NOWAK", 1)},
                             {person, u8("Anna"), at("Anna", 1)},
                             {person, u8("Kasię"), at("Kasię")},
                             {person, u8("Tomka"), at("Tomka")},
                             {person, u8("𝐀la"), at("𝐀la")},
                             {person, u8("Ola"), at("Ola")}});
    // A joined span takes its text from the sentence, blanks and all: "𝐀la  Ola" keeps both spaces
    // and ends 3 code points after "Ola" starts.
    NerDetector det(std::nullopt, std::nullopt, lib);
    const std::vector<Span> spans = det.detect(text);
    std::vector<std::tuple<QString, int, int>> got;
    for (const Span& sp : spans) got.emplace_back(sp.text, sp.start, sp.end);
    // "Świadek" is dropped as a role word and is not joined; NOWAK and Anna merge into one span of
    // 10 code points; the pair parted by a comma and the pair parted by "i" stay separate.
    const std::vector<std::tuple<QString, int, int>> want{
        {u8("NOWAK Anna"), at("NOWAK"), at("NOWAK") + 10},
        {u8("NOWAK"), at("NOWAK", 1), at("NOWAK", 1) + 5},  // the comma parts them: two persons
        {u8("Anna"), at("Anna", 1), at("Anna", 1) + 4},
        {u8("Kasię"), at("Kasię"), at("Kasię") + 5},
        {u8("Tomka"), at("Tomka"), at("Tomka") + 5},
        {u8("𝐀la  Ola"), at("𝐀la"), at("Ola") + 3},
    };
    EXPECT_EQ(got, want);
}

TEST(NerDetectorFilters, BlankTextNeverReachesTheModel)
{
    auto lib = library_with({{u8("persName"), u8("Jan Kowalski"), 0}});
    NerDetector det(std::nullopt, std::nullopt, lib);
    // Blank-only and null strings return nothing before analyse() is reached.
    EXPECT_TRUE(det.detect(QStringLiteral("  \n \t\n")).empty());
    EXPECT_TRUE(det.detect(QString()).empty());
    EXPECT_EQ(lib->analyse_calls.load(), 0);
    // available() loads the model but analyses nothing, so the counter stays at 0 until real text
    // arrives.
    EXPECT_TRUE(det.available());
    EXPECT_EQ(det.detect(QStringLiteral("Jan Kowalski")).size(), 1u);
    EXPECT_EQ(lib->analyse_calls.load(), 1);
}

TEST(NerDetectorLoading, DefaultCategoriesWhenNoneOrEmpty)
{
    const std::set<Category> def{Category::IMIE_NAZWISKO, Category::ADRES, Category::ORGANIZACJA};
    // The default constructor and an empty set both fall back to the same three categories; a
    // non-empty set is used exactly as given.
    EXPECT_EQ(NerDetector().enabled, def);
    EXPECT_EQ(NerDetector(std::set<Category>{}).enabled, def);
    EXPECT_EQ(NerDetector(std::set<Category>{Category::ADRES}).enabled, std::set<Category>{Category::ADRES});
}

TEST(NerDetectorLoading, MissingLibraryOrModelsAreReportedAndRetried)
{
    auto lib = std::make_shared<FakeLibrary>();
    lib->ready_error = QStringLiteral("no runtime");
    NerDetector broken(std::nullopt, std::nullopt, lib);
    EXPECT_FALSE(broken.available());
    // The message joins a fixed prefix, the library name and the library's own error.
    EXPECT_EQ(broken.load_error(), u8("Brak biblioteki fakenlp: no runtime"));
    EXPECT_TRUE(broken.detect(QStringLiteral("Jan Kowalski")).empty());
    EXPECT_TRUE(lib->asked_names().isEmpty());

    auto none = std::make_shared<FakeLibrary>();
    NerDetector det(std::nullopt, std::nullopt, none);
    EXPECT_FALSE(det.model_name().has_value());
    EXPECT_FALSE(det.available());
    // With nothing installed, the message suggests the medium model by name.
    EXPECT_EQ(det.load_error(), QStringLiteral("Nie znaleziono polskiego modelu fakenlp. Zainstaluj np. %1.").arg(MEDIUM));
    // With no model named, candidates are asked for in the order LARGE, MEDIUM, SMALL.
    EXPECT_EQ(none->asked_names(), (QStringList{LARGE, MEDIUM, SMALL}));
    // Not remembered: every call tries all three again.
    EXPECT_FALSE(det.available());
    EXPECT_TRUE(det.detect(QStringLiteral("Jan Kowalski")).empty());
    // Each of the two calls made after the first failure retries all three names: 3 + 3 + 3 = 9.
    EXPECT_EQ(none->asked_names().size(), 9);

    // Once a model appears, it is loaded and never again.
    none->installed = {SMALL};
    // After failures, the next call finds the newly installed model, and model_name() then reports
    // what was loaded.
    EXPECT_TRUE(det.available());
    EXPECT_EQ(det.model_name(), SMALL);
    const qsizetype asked = none->asked_names().size();
    EXPECT_TRUE(det.available());
    det.detect(QStringLiteral("tekst"));
    // A loaded model is kept: further available() and detect() calls make no new requests.
    EXPECT_EQ(none->asked_names().size(), asked);
}

TEST(NerDetectorLoading, CandidatesFollowTheNamedModelOrThePreferenceOrder)
{
    struct Case {
        std::optional<QString> asked;
        std::set<QString> installed;
        std::set<QString> throwing;
        std::optional<QString> loaded;
        QStringList tried;
    };
    // When all are installed, LARGE is loaded alone. A missing LARGE is tried, then MEDIUM loads.
    // A throwing LARGE and a missing MEDIUM fall through to SMALL. A named model is the only one
    // tried, even when LARGE is installed. An unknown name fails without fallback, and an empty
    // name tries nothing.
    const std::vector<Case> cases = {
        {std::nullopt, {LARGE, MEDIUM, SMALL}, {}, LARGE, {LARGE}},
        {std::nullopt, {MEDIUM, SMALL}, {}, MEDIUM, {LARGE, MEDIUM}},
        {std::nullopt, {LARGE, SMALL}, {LARGE}, SMALL, {LARGE, MEDIUM, SMALL}},
        {SMALL, {LARGE, SMALL}, {}, SMALL, {SMALL}},
        {QStringLiteral("inny-model"), {LARGE, MEDIUM, SMALL}, {}, std::nullopt, {QStringLiteral("inny-model")}},
        {QString(), {LARGE}, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        auto lib = std::make_shared<FakeLibrary>();
        lib->installed = c.installed;
        lib->throwing = c.throwing;
        NerDetector det(std::nullopt, c.asked, lib);
        // Before loading, model_name() is the name asked for, or nothing when none was.
        EXPECT_EQ(det.model_name(), c.asked);
        EXPECT_EQ(det.available(), c.loaded.has_value());
        EXPECT_EQ(lib->asked_names(), c.tried);
        if (c.loaded) {
            EXPECT_EQ(det.model_name(), *c.loaded);
        } else {
            // A failed load leaves model_name() at the asked value and sets a not-found message.
            EXPECT_EQ(det.model_name(), c.asked);
            EXPECT_TRUE(det.load_error().value_or(QString()).startsWith(QStringLiteral("Nie znaleziono")));
        }
    }
}

TEST(NerDetectorLoading, TwoThreadsLoadTheModelOnceAndAnalyseTogether)
{
    auto lib = library_with({{u8("persName"), u8("Jan Kowalski"), 0}});
    // The delay keeps the first load unfinished while the other threads start, so a second load
    // would show up as extra requests.
    lib->load_delay_ms = 50;
    NerDetector det(std::nullopt, std::nullopt, lib);
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i)
                found += static_cast<int>(det.detect(QStringLiteral("Jan Kowalski")).size());
        });
    for (auto& t : threads)
        t.join();
    // Every one of the 6 × 20 = 120 calls must find the person, including those that began while
    // the model was loading.
    EXPECT_EQ(found.load(), 6 * 20);
    // One load serves all threads: LARGE is refused once and MEDIUM is loaded once.
    EXPECT_EQ(lib->asked_names(), (QStringList{LARGE, MEDIUM}));
}

// The shipped models --------------------------------------------------------

TEST(NerShippedModels, FindPeopleInOrdinaryPolish)
{
    struct Expected {
        const char* text;
        Category category;
    };
    struct Case {
        const char* sentence;
        std::vector<Expected> found;
    };
    const std::vector<Case> cases = {
        {"Wczoraj Jan Kowalski spotkał się z Anną Nowak w kawiarni.",
         {{"Jan Kowalski", Category::IMIE_NAZWISKO}, {"Anną Nowak", Category::IMIE_NAZWISKO}}},
        {"Pismo podpisała prezes zarządu Katarzyna Wiśniewska.",
         {{"Katarzyna Wiśniewska", Category::IMIE_NAZWISKO}}},
        {"Umowę zawarto pomiędzy Piotrem Zielińskim a spółką.",
         {{"Piotrem Zielińskim", Category::IMIE_NAZWISKO}}},
        // A double-barrelled surname is one name, hyphen included.
        {"Pełnomocnictwa udzieliła Anna Kowalska-Nowak.", {{"Anna Kowalska-Nowak", Category::IMIE_NAZWISKO}}},
    };
    int models = 0;
    // Each preferred model is tested only when its file is found; a missing one is skipped, not
    // failed.
    for (const QString& name : core::ner_preferred_models()) {
        if (core::kwnlp::find_model_file(name).isEmpty())
            continue;
        ++models;
        NerDetector det(std::nullopt, name);
        ASSERT_TRUE(det.available()) << name.toStdString() << ": " << det.load_error().value_or(QString()).toStdString();
        EXPECT_EQ(det.model_name(), name);
        for (const Case& c : cases) {
            const QString sentence = u8(c.sentence);
            const std::vector<Span> spans = det.detect(sentence);
            for (const Span& s : spans)
                EXPECT_EQ(sentence.mid(s.start, s.end - s.start), s.text) << c.sentence;
            for (const Expected& e : c.found) {
                const QString text = u8(e.text);
                const int start = static_cast<int>(sentence.indexOf(text));
                // A hit needs the same start, text and category; other spans are allowed.
                const bool hit = std::any_of(spans.begin(), spans.end(), [&](const Span& s) {
                    return s.start == start && s.text == text && s.category == e.category;
                });
                EXPECT_TRUE(hit) << name.toStdString() << " missed " << e.text << " in " << c.sentence;
            }
        }
        // Nothing personal in a plain sentence.
        EXPECT_TRUE(det.detect(u8("Wczoraj padał deszcz i było zimno.")).empty()) << name.toStdString();
    }
    // Skipping when no model file exists keeps the test from passing after checking nothing.
    if (models == 0)
        GTEST_SKIP() << "no kwnlp model installed under resources/models";
}

// Detection over whole documents: a generated Polish contract, stand-in
// entity detector and OCR, and the read-ahead of scanned pages.

#include "core/detectors.h"
#include "core/pdf_engine.h"
#include "core/pipeline.h"
#include "support/contract_pdf.h"
#include "support/pipeline_fakes.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <tuple>
#include <atomic>
#include <thread>
#include <chrono>

using core::Category;
using core::DetectionPipeline;
using core::Finding;
using kwtest::FakeEntities;

namespace {

// Builds the union of the pattern and entity category lists, so a pipeline built with it asks for
// every category either detector knows; a category named in both lists appears once, since the
// result is a set.
std::set<Category> every_category() {
    std::set<Category> all(core::REGEX_CATEGORIES.begin(), core::REGEX_CATEGORIES.end());
    all.insert(core::NER_CATEGORIES.begin(), core::NER_CATEGORIES.end());
    return all;
}

// One call of the progress callback, as the pipeline reported it: the page index, the page count
// and the message. Defaulted equality lets a whole recorded sequence be compared with a single
// EXPECT_EQ.
struct Call {
    int index, total;
    QString message;
    bool operator==(const Call&) const = default;
};

// Each test gets a fresh temporary directory holding the generated contract written as umowa.pdf,
// and contract_ keeps that contract's planted identifiers for checking findings against.
class PipelineTest : public ::testing::Test {
protected:
    // A fatal assertion in SetUp stops the test before its body runs, so no test runs against a
    // missing directory or an unwritten file.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        contract_ = kwtest::make_contract();
        path_ = dir_.filePath(QStringLiteral("umowa.pdf"));
        ASSERT_TRUE(kwtest::write_file(path_, kwtest::make_pdf(contract_.pages)));
    }
    // Writes another PDF built from the given pages into the same directory and returns its path.
    // A failed write is only recorded with EXPECT, so the caller still gets the path and fails
    // later when the file is read.
    QString write(const QString& name, const std::vector<kwtest::FixturePage>& pages) {
        const QString p = dir_.filePath(name);
        EXPECT_TRUE(kwtest::write_file(p, kwtest::make_pdf(pages)));
        return p;
    }
    // Opens the file as a PdfDocument for the length of one run and appends each progress report
    // to calls when it is given. With nullptr the callback is still passed but records nothing.
    std::vector<Finding> run(DetectionPipeline& pipeline, const QString& path, std::vector<Call>* calls = nullptr) {
        core::PdfDocument doc(path);
        return pipeline.run(doc, [calls](int i, int n, const QString& m) {
            if (calls) calls->push_back({i, n, m});
        });
    }

    QTemporaryDir dir_;
    kwtest::Contract contract_;
    QString path_;
    FakeEntities names_{{{QStringLiteral("Jan Kowalski"), Category::IMIE_NAZWISKO, 0.9},
                         {QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}}};
};

// Linear search that returns the first finding on the given page with exactly this text, or
// nullptr. The pointer points into findings and stays valid only while that vector is unchanged.
const Finding* find_text(const std::vector<Finding>& findings, int page, const QString& text) {
    for (const auto& f : findings)
        if (f.page == page && f.text == text) return &f;
    return nullptr;
}

// With every category and the entity detector on, each planted identifier must come back from the
// pattern detector with its category, checksum verdict and rectangles over its text, and must be
// accepted.
TEST_F(PipelineTest, FindsEveryPlantedIdentifierWithCategoryChecksumAndRectangle) {
    DetectionPipeline pipeline(every_category(), true, nullptr, &names_);
    const auto findings = run(pipeline, path_);
    for (const auto& p : contract_.planted) {
        SCOPED_TRACE(p.text.toStdString());
        const Finding* f = find_text(findings, p.page, p.text);
        ASSERT_NE(f, nullptr) << "not found";
        EXPECT_EQ(f->category, p.category);
        EXPECT_EQ(f->source, core::Source::REGEX);
        // The planted checksum is a three-way int. A negative value means no checksum applies, so
        // nullopt is expected; 1 means valid; any other non-negative value means invalid. For
        // example, -1 gives nullopt and 0 gives false.
        const std::optional<bool> checksum =
            p.checksum < 0 ? std::nullopt : std::optional<bool>(p.checksum == 1);
        EXPECT_EQ(f->checksum_valid, checksum);
        EXPECT_TRUE(kwtest::covers_planted(f->rects, p)) << "rectangles miss the text";
        EXPECT_TRUE(f->accepted);
    }
    // Ids follow the list without gaps; the list is in page order.
    for (size_t k = 0; k < findings.size(); ++k) {
        // Ids start at 1 and have no gaps, so the finding at index k has id k + 1; the third
        // finding has id 3.
        EXPECT_EQ(findings[k].id, static_cast<int>(k) + 1);
        if (k > 0) {
            EXPECT_LE(findings[k - 1].page, findings[k].page);
        }
    }
    // The same person keeps its label on another page, under a new id.
    const Finding* first = find_text(findings, 0, QStringLiteral("Jan Kowalski"));
    const Finding* again = find_text(findings, 2, QStringLiteral("Jan Kowalski"));
    const Finding* other = find_text(findings, 1, QStringLiteral("Anna Nowak"));
    ASSERT_TRUE(first && again && other);
    // Labels go by text within a category and ids go by finding. The same name on page 2 reuses
    // [OSOBA 1] under its own id, while a different name gets number 2.
    EXPECT_EQ(first->label, QStringLiteral("[OSOBA 1]"));
    EXPECT_EQ(again->label, first->label);
    EXPECT_NE(again->id, first->id);
    EXPECT_EQ(other->label, QStringLiteral("[OSOBA 2]"));
    EXPECT_EQ(other->source, core::Source::NER);
    // The second distinct PESEL value of the contract is labelled with number 2.
    const Finding* second_pesel = find_text(findings, 1, QStringLiteral("02070803628"));
    ASSERT_NE(second_pesel, nullptr);
    EXPECT_EQ(second_pesel->label, QStringLiteral("[PESEL 2]"));
}

// With only PESEL and no entity detector, the callback fires once per page with a 0-based index
// and a 1-based page number in the message, then once more with index equal to the count and
// "Gotowe". For three pages the indexes are 0, 1, 2 and then 3.
TEST_F(PipelineTest, ReportsProgressPerPageThenDone) {
    DetectionPipeline pipeline({Category::PESEL}, false);
    std::vector<Call> calls;
    run(pipeline, path_, &calls);
    const std::vector<Call> expected{{0, 3, QStringLiteral("Analiza strony 1 z 3\u2026")},
                                     {1, 3, QStringLiteral("Analiza strony 2 z 3\u2026")},
                                     {2, 3, QStringLiteral("Analiza strony 3 z 3\u2026")},
                                     {3, 3, QStringLiteral("Gotowe")}};
    EXPECT_EQ(calls, expected);
}

TEST_F(PipelineTest, ProfileFilterComesAfterOverlapResolution) {
    // An organisation hit (not wanted) more confident than the REGON beneath
    // it removes the REGON and is then dropped itself; ids stay gapless.
    // (Each run of the fixture is a line of its own in the index text.)
    FakeEntities org{{{QStringLiteral("REGON:\n123456785"), Category::ORGANIZACJA, 0.95}}};
    // If the profile filter ran before overlap resolution, the REGON would have no rival and would
    // survive. The expected count of three tells the two orders apart.
    DetectionPipeline pipeline({Category::REGON, Category::PESEL, Category::NIP}, true, nullptr, &org);
    const auto findings = run(pipeline, path_);
    for (const auto& f : findings) {
        EXPECT_NE(f.category, Category::ORGANIZACJA);
        EXPECT_NE(f.category, Category::REGON);
    }
    ASSERT_EQ(findings.size(), 3u);  // two PESEL numbers and the NIP
    for (size_t k = 0; k < findings.size(); ++k) EXPECT_EQ(findings[k].id, static_cast<int>(k) + 1);
}

// A name inside an address. With entities on, the person at 0.9 wins over the longer address
// around it. With use_ner false, the same detector is passed but ignored, and the pattern address
// is the only finding.
TEST_F(PipelineTest, ShorterConfidentPersonBeatsAddressAroundIt) {
    const QString path = write(QStringLiteral("adres.pdf"),
                               {{{{72, 80, QStringLiteral("Adres: ul. Jana Nowaka 12 w mieście"), 11}}}});
    FakeEntities person{{{QStringLiteral("Jana Nowaka"), Category::IMIE_NAZWISKO, 0.9}}};
    DetectionPipeline with_person({Category::ADRES, Category::IMIE_NAZWISKO}, true, nullptr, &person);
    const auto findings = run(with_person, path);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].category, Category::IMIE_NAZWISKO);
    EXPECT_EQ(findings[0].text, QStringLiteral("Jana Nowaka"));

    DetectionPipeline without({Category::ADRES, Category::IMIE_NAZWISKO}, false, nullptr, &person);
    const auto plain = run(without, path);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].category, Category::ADRES);
    EXPECT_EQ(plain[0].text, QStringLiteral("ul. Jana Nowaka 12"));
}

// The first entity spans only a line feed at 0.99. Because it covers no word, it must not use up
// id 1 or the label [OSOBA 1]; both go to Anna Nowak.
TEST_F(PipelineTest, SpanOverNoWordUsesNeitherIdNorLabel) {
    // Line feeds join the lines of the index text; an entity over one covers no word.
    FakeEntities gap{{{QStringLiteral("\n"), Category::IMIE_NAZWISKO, 0.99},
                      {QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}}};
    DetectionPipeline pipeline({Category::IMIE_NAZWISKO}, true, nullptr, &gap);
    const auto findings = run(pipeline, path_);
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].text, QStringLiteral("Anna Nowak"));
    EXPECT_EQ(findings[0].id, 1);
    EXPECT_EQ(findings[0].label, QStringLiteral("[OSOBA 1]"));
}

// Three setups: entities off, entities on with the model unavailable, and entities on with it
// available. For each, the test checks the status text, whether detect was called and whether the
// name was found. The PESEL pattern must hit in all three.
TEST_F(PipelineTest, EntityDetectorUseAndStatus) {
    struct Case {
        bool use_ner;
        bool available;
        QString status;
        bool consulted;
        bool names_found;
    };
    const std::vector<Case> cases{
        {false, true, QStringLiteral("AI wyłączone"), false, false},
        {true, false, QStringLiteral("AI niedostępne (brak modelu)"), false, false},
        {true, true, QStringLiteral("AI: wzorcowy-model"), true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status.toStdString());
        // The second constructor argument is the availability the fake reports. When it is false,
        // the pipeline must not call detect even though use_ner is true.
        FakeEntities fake{{{QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}}, c.available};
        DetectionPipeline pipeline({Category::PESEL, Category::IMIE_NAZWISKO}, c.use_ner, nullptr, &fake);
        const auto findings = run(pipeline, path_);
        EXPECT_EQ(pipeline.ner_status(), c.status);
        EXPECT_EQ(fake.detect_calls > 0, c.consulted);
        EXPECT_EQ(find_text(findings, 1, QStringLiteral("Anna Nowak")) != nullptr, c.names_found);
        EXPECT_NE(find_text(findings, 0, QStringLiteral("44051401359")), nullptr);  // patterns always run
    }
}

// The last constructor argument, 0.9, is the minimum confidence. Findings below it are still
// returned but left unaccepted, and a confidence equal to the minimum counts as accepted, as the
// person at exactly 0.9 shows.
TEST_F(PipelineTest, ThresholdLeavesWeakFindingsUnaccepted) {
    FakeEntities fake{{{QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}}};
    DetectionPipeline pipeline({Category::PESEL, Category::TELEFON, Category::IMIE_NAZWISKO}, true, nullptr,
                               &fake, 0.9);
    const auto findings = run(pipeline, path_);
    const Finding* phone = find_text(findings, 1, QStringLiteral("+48 601 234 567"));
    const Finding* person = find_text(findings, 1, QStringLiteral("Anna Nowak"));
    const Finding* pesel = find_text(findings, 0, QStringLiteral("44051401359"));
    ASSERT_TRUE(phone && person && pesel);
    EXPECT_FALSE(phone->accepted);  // 0.8
    EXPECT_TRUE(person->accepted);  // 0.9
    EXPECT_TRUE(pesel->accepted);   // 0.99
}

// A PDF with no pages. If the engine opens it, the run returns nothing and reports only "Gotowe"
// as index 0 of 0. If opening throws PdfError, the test is skipped rather than failed; the throw
// comes from run, which opens the file inside the try.
TEST_F(PipelineTest, DocumentWithoutPagesOnlySaysDone) {
    const QString path = write(QStringLiteral("pusty.pdf"), {});
    DetectionPipeline pipeline({Category::PESEL}, false);
    std::vector<Call> calls;
    std::vector<Finding> findings;
    try {
        findings = run(pipeline, path, &calls);
    } catch (const core::PdfError& e) {
        GTEST_SKIP() << "the engine refuses a document without pages: " << e.what();
    }
    EXPECT_TRUE(findings.empty());
    EXPECT_EQ(calls, (std::vector<Call>{{0, 0, QStringLiteral("Gotowe")}}));
}

// Closing the document before the run makes page indexing fail. The PdfError must come out of run
// rather than being swallowed. Here run is called with no callback at all.
TEST_F(PipelineTest, FailureWhileIndexingReachesTheCaller) {
    DetectionPipeline pipeline({Category::PESEL}, false);
    core::PdfDocument doc(path_);
    doc.close();
    EXPECT_THROW(pipeline.run(doc), core::PdfError);
}

// Scanned pages recognised ahead on other threads give exactly what one page
// after another gives: same progress, findings, ids and labels.
TEST_F(PipelineTest, ReadAheadOfScannedPagesChangesNothingButTheThreads) {
    // For each page, the tokens the fake scan reader returns. Page 3 has a text layer and an empty
    // list, so list positions stay equal to page indexes.
    std::vector<QStringList> words;
    std::vector<kwtest::FixturePage> pages;
    const QStringList pesels{QStringLiteral("44051401359"), QStringLiteral("02070803628")};
    for (int k = 0; k < 7; ++k) {
        if (k == 3) {  // a page with a text layer among the scans
            pages.push_back({{{72, 80, QStringLiteral("PESEL: 02070803628 Anna Nowak"), 11}}, -1});
            words.push_back({});
            continue;
        }
        words.push_back({QStringLiteral("Strona"), QString::number(k + 1), QStringLiteral("\n"),
                         QStringLiteral("PESEL:"), pesels[k % 2], QStringLiteral("\n"), QStringLiteral("Anna"),
                         QStringLiteral("Nowak")});
        // A scan page has no text runs, so its words can come only from the reader.
        pages.push_back({{}, kwtest::FakeScanReader::level_of(k)});
    }
    const QString path = write(QStringLiteral("skan.pdf"), pages);

    // Runs the full analysis with the given read-ahead thread count and returns the findings and
    // progress calls. The peak number of pages the reader recognised at once is written to
    // parallel. The reader and detector are new on each call, so counts never carry over between
    // runs.
    auto analyse = [&](int threads, int* parallel) {
        kwtest::FakeScanReader reader(words);
        FakeEntities fake{{{QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}}};
        DetectionPipeline pipeline({Category::PESEL, Category::IMIE_NAZWISKO}, true, &reader, &fake);
        pipeline.set_read_ahead(threads);
        std::vector<Call> calls;
        auto findings = run(pipeline, path, &calls);
        *parallel = reader.max_parallel();
        return std::make_pair(findings, calls);
    };
    int sequential_parallel = 0, ahead_parallel = 0;
    // A thread count of 0 turns read-ahead off, which is why the reader's peak must be exactly 1.
    const auto [one, one_calls] = analyse(0, &sequential_parallel);
    const auto [many, many_calls] = analyse(4, &ahead_parallel);

    EXPECT_EQ(sequential_parallel, 1);
    EXPECT_GT(ahead_parallel, 1) << "no page was recognised ahead";
    EXPECT_EQ(one_calls, many_calls);
    // Each of the 14 findings is one PESEL or one person, across seven pages; the text page 3 also
    // holds one of each.
    ASSERT_EQ(one.size(), 14u);  // a PESEL and a person on each of the seven pages
    ASSERT_EQ(one.size(), many.size());
    for (size_t k = 0; k < one.size(); ++k) {
        SCOPED_TRACE(k);
        const auto& a = one[k];
        const auto& b = many[k];
        EXPECT_EQ(std::tie(a.id, a.page, a.text, a.label, a.category, a.source, a.checksum_valid),
                  std::tie(b.id, b.page, b.text, b.label, b.category, b.source, b.checksum_valid));
        EXPECT_EQ(a.rects, b.rects);
    }
    // Within each page the PESEL comes before the person, so index 1 is the person on page 0 and
    // index 13 the person on page 6. The name keeps label 1 throughout. Page index 6 uses pesels[6
    // % 2], the same number as page 0.
    EXPECT_EQ(one[1].label, QStringLiteral("[OSOBA 1]"));
    EXPECT_EQ(one[13].label, QStringLiteral("[OSOBA 1]"));
    EXPECT_EQ(one[12].label, QStringLiteral("[PESEL 1]"));  // page 7 holds the first number again
}

// Text pages are read ahead on a few threads, and once scans follow, more
// threads take them: findings, ids, labels and progress stay those of one
// page after another, with OCR or without.
TEST_F(PipelineTest, ReadAheadOfTextPagesThenScansChangesNothingButTheThreads) {
    const QStringList pesels{QStringLiteral("44051401359"), QStringLiteral("02070803628")};
    std::vector<QStringList> words;
    std::vector<kwtest::FixturePage> pages;
    // Nine text pages come before five scans, so read-ahead has to move from text pages to scans
    // partway through the document.
    constexpr int TEXT_PAGES = 9, SCANS = 5;
    for (int k = 0; k < TEXT_PAGES; ++k) {
        pages.push_back({{{72, 80, QStringLiteral("Strona %1 PESEL: %2 Anna Nowak").arg(k + 1).arg(pesels[k % 2]), 11},
                          {72, 120, QStringLiteral("Kontakt: biuro%1@firma.pl").arg(k), 11}},
                         -1});
    }
    for (int k = 0; k < SCANS; ++k) {
        words.push_back({QStringLiteral("PESEL:"), pesels[k % 2], QStringLiteral("\n"), QStringLiteral("Anna"),
                         QStringLiteral("Nowak")});
        pages.push_back({{}, kwtest::FakeScanReader::level_of(k)});
    }
    const QString path = write(QStringLiteral("mieszany.pdf"), pages);

    struct Run {
        std::vector<Finding> findings;
        std::vector<Call> calls;
        int parallel = 0;
    };
    // Without OCR no reader is passed, so scan pages yield nothing. The reader is still built only
    // so its peak can be read afterwards.
    auto analyse = [&](int threads, bool with_ocr) {
        kwtest::FakeScanReader reader(words);
        FakeEntities fake{{{QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}}};
        DetectionPipeline pipeline({Category::PESEL, Category::EMAIL, Category::IMIE_NAZWISKO}, true,
                                   with_ocr ? &reader : nullptr, &fake);
        pipeline.set_read_ahead(threads);
        Run r;
        r.findings = run(pipeline, path, &r.calls);
        r.parallel = reader.max_parallel();
        return r;
    };
    for (bool with_ocr : {false, true}) {
        SCOPED_TRACE(with_ocr ? "with OCR" : "without OCR");
        const Run one = analyse(0, with_ocr);
        const Run many = analyse(4, with_ocr);
        EXPECT_EQ(one.calls, many.calls);
        // Three findings per text page, plus two per scan when OCR is on: 27 without OCR and 37
        // with it.
        ASSERT_EQ(one.findings.size(), size_t(3 * TEXT_PAGES + (with_ocr ? 2 * SCANS : 0)));
        ASSERT_EQ(one.findings.size(), many.findings.size());
        for (size_t k = 0; k < one.findings.size(); ++k) {
            SCOPED_TRACE(k);
            const auto& a = one.findings[k];
            const auto& b = many.findings[k];
            EXPECT_EQ(std::tie(a.id, a.page, a.text, a.label, a.category, a.source, a.checksum_valid),
                      std::tie(b.id, b.page, b.text, b.label, b.category, b.source, b.checksum_valid));
            EXPECT_EQ(a.rects, b.rects);
        }
        if (with_ocr) {
            // Only checked with OCR, because without a reader no scan is recognised at all.
            EXPECT_GT(many.parallel, 1) << "no scan was recognised ahead";
        }
    }
}

// OCR reads the "@" of an address as "Q", "Q©", "©" or "G". On a scan the
// address is still found and covered from its first character to its last;
// the same characters in a page's text layer are not an address.
TEST_F(PipelineTest, AddressWhoseAtSignOcrMisreadIsFoundOnScansOnly) {
    // One scanned page. The first address is split over two tokens, with "Q" in place of the at
    // sign and a sentence-ending period; the second uses "©". The "\n" token starts a new line.
    const std::vector<QStringList> words{{QStringLiteral("e-mail:"), QStringLiteral("wroblewska.elzbietaQ"),
                                          QStringLiteral("outlook.com."), QStringLiteral("\n"),
                                          QStringLiteral("kontakt"), QStringLiteral("k.nowak©vp.pl")}};
    // Page 0 is the scan. Page 1 has a text layer with the same kind of misread, which must not
    // match, so both findings land on page 0.
    const QString path = write(QStringLiteral("skan_email.pdf"),
                               {{{}, kwtest::FakeScanReader::level_of(0)},
                                {{{72, 80, QStringLiteral("e-mail: k.nowakQvp.pl"), 11}}, -1}});
    kwtest::FakeScanReader reader(words);
    FakeEntities no_names{{}};
    DetectionPipeline pipeline({Category::EMAIL}, false, &reader, &no_names);
    const std::vector<Finding> found = run(pipeline, path);
    ASSERT_EQ(found.size(), 2u);
    // The two tokens are joined with a space, and the final period of "outlook.com." is left out
    // of the address.
    EXPECT_EQ(found[0].text, QStringLiteral("wroblewska.elzbietaQ outlook.com"));
    EXPECT_EQ(found[1].text, QStringLiteral("k.nowak©vp.pl"));
    for (const Finding& f : found) {
        SCOPED_TRACE(f.text.toStdString());
        EXPECT_EQ(f.page, 0);
        EXPECT_EQ(f.category, Category::EMAIL);
        EXPECT_TRUE(f.accepted);
        ASSERT_EQ(f.rects.size(), 1u);
    }
    // Tokens of the fake reader stand 8 pixels a character from x = 60, and the
    // page is read at zoom 1: the first address covers both of its words.
    const core::RectT& r = found[0].rects[0];
    // 7 is the length of "e-mail:" at 8 per character. The left edge must be no further right than
    // 123, one past the start computed for the second token.
    EXPECT_LE(r.x0, 60 + 8 * 7 + 6 + 1);
    // 20 and 11 are the lengths of "wroblewska.elzbietaQ" and of "outlook.com" without its period.
    // The right edge must reach at least 375, so the rectangle spans both words.
    EXPECT_GE(r.x1, 60 + 8 * 7 + 6 + 8 * 20 + 6 + 8 * 11 - 1);
}

// The entity model tags several pages at once when it allows it; earlier
// pages take longer here, so taggings finish out of order. Findings, their
// ids and labels, and the progress messages are those of one page after
// another.
class ConcurrentEntities : public FakeEntities {
public:
    using FakeEntities::FakeEntities;
    // Declares that detect may run on several threads at once, which lets the pipeline tag pages
    // in parallel.
    bool concurrent() override { return true; }
    // Counts calls in flight, records the peak in most_ and sleeps before delegating, so that
    // calls overlap and finish out of order.
    std::vector<core::Span> detect(const QString& text) override {
        const int now = ++running_;
        // Lock-free maximum. On failure compare_exchange_weak reloads seen, so the loop ends once
        // most_ is at least now, whether another thread raised it first or the exchange failed
        // spuriously.
        for (int seen = most_.load(); now > seen && !most_.compare_exchange_weak(seen, now);) {
        }
        // Over calls 0 to 4 the sleep is 12, 9, 6, 3 and 0 ms, and then the cycle repeats. Earlier
        // pages therefore finish after later ones.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * (4 - calls_++ % 5)));
        std::vector<core::Span> out = FakeEntities::detect(text);
        // The decrement comes after the base call, so the whole call counts toward the peak.
        --running_;
        return out;
    }
    // Public so the test can read the peak after the run.
    std::atomic<int> most_{0};

private:
    std::atomic<int> running_{0}, calls_{0};
};

// Twelve text pages, each with a PESEL, two people and an address, give 4 × 12 = 48 findings.
TEST_F(PipelineTest, PagesTaggedAtOnceComeOutAsOneAfterAnother) {
    const QStringList pesels{QStringLiteral("44051401359"), QStringLiteral("02070803628")};
    std::vector<kwtest::FixturePage> pages;
    constexpr int PAGES = 12;
    for (int k = 0; k < PAGES; ++k)
        pages.push_back({{{72, 80, QStringLiteral("Strona %1 PESEL: %2 Anna Nowak").arg(k + 1).arg(pesels[k % 2]), 11},
                          {72, 120, QStringLiteral("Jan Kowalski, biuro%1@firma.pl").arg(k), 11}},
                         -1});
    const QString path = write(QStringLiteral("wiele.pdf"), pages);
    const std::vector<FakeEntities::Entity> names{{QStringLiteral("Jan Kowalski"), Category::IMIE_NAZWISKO, 0.9},
                                                  {QStringLiteral("Anna Nowak"), Category::IMIE_NAZWISKO, 0.9}};
    FakeEntities one_by_one(names);
    ConcurrentEntities at_once(names);
    std::vector<Call> calls_one, calls_many;
    // Both pipelines turn read-ahead off, so any overlap can come only from entity tagging.
    DetectionPipeline first(every_category(), true, nullptr, &one_by_one);
    first.set_read_ahead(0);
    const std::vector<Finding> a = run(first, path, &calls_one);
    DetectionPipeline second(every_category(), true, nullptr, &at_once);
    second.set_read_ahead(0);
    const std::vector<Finding> b = run(second, path, &calls_many);

    EXPECT_EQ(calls_one, calls_many);
    ASSERT_EQ(a.size(), size_t(4 * PAGES));
    ASSERT_EQ(a.size(), b.size());
    for (size_t k = 0; k < a.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(std::tie(a[k].id, a[k].page, a[k].text, a[k].label, a[k].category, a[k].source),
                  std::tie(b[k].id, b[k].page, b[k].text, b[k].label, b[k].category, b[k].source));
        EXPECT_EQ(a[k].rects, b[k].rects);
    }
    // The peak above 1 is only required where more than two hardware threads are reported;
    // elsewhere the test does not check it.
    if (std::thread::hardware_concurrency() > 2) {
        EXPECT_GT(at_once.most_.load(), 1) << "no two pages were tagged at once";
    }
}

// A file replaced on disk after the document was opened is not read ahead:
// its data would be searched for in vain in the document that gets redacted,
// while the document's own data went unfound.
TEST_F(PipelineTest, ReadAheadNeverReadsAFileReplacedSinceTheDocumentOpened) {
    // Twelve text pages, each holding the same given PESEL.
    auto pages_with = [](const QString& pesel) {
        std::vector<kwtest::FixturePage> pages;
        for (int k = 0; k < 12; ++k)
            pages.push_back({{{72, 80, QStringLiteral("Strona %1 PESEL: %2").arg(k + 1).arg(pesel), 11}}, -1});
        return pages;
    };
    const QString path = write(QStringLiteral("umowa_a.pdf"), pages_with(QStringLiteral("44051401359")));
    const QString other = write(QStringLiteral("umowa_b.pdf"), pages_with(QStringLiteral("02070803628")));
    // The document is opened on the first file. The file is then deleted and the second file
    // renamed onto its path, so anything that reopens the path would read the other number.
    core::PdfDocument doc(path);
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(other, path));

    DetectionPipeline pipeline({Category::PESEL}, false);
    // Read-ahead on two threads. Every finding must carry the opened file's number, not the one
    // now stored under the path.
    pipeline.set_read_ahead(2);
    const std::vector<Finding> findings = pipeline.run(doc);
    ASSERT_EQ(findings.size(), 12u);
    for (const Finding& f : findings) EXPECT_EQ(f.text, QStringLiteral("44051401359")) << "page " << f.page;
}

}  // namespace

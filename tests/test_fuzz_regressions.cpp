// The PDF fuzz target's round trip (open, index, redact, footer, save, open
// the output again) over the inputs the fuzzers found faults with, committed
// under tests/data/fuzz/, and over the tests' own fixtures: well-formed
// documents of every page form, an encrypted one, and damaged copies, which
// must either come through whole or be refused with words.
#include "tools/fuzz/pdf_round_trip.h"

#include "support/pdf_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Input {
    QString name;
    QByteArray bytes;
    bool must_save = false;  // well-formed: refusing it would be a fault too
};

std::vector<Input> fixture_inputs() {
    fixtures::PageSpec text = fixtures::lines_page(
        {QStringLiteral("Jan Kowalski, PESEL 44051401359"), QStringLiteral("ul. Długa 5, 00-001 Warszawa")});
    fixtures::PageSpec rotated = text;
    rotated.rotate = 90;
    fixtures::PageSpec with_image = text;
    with_image.images.push_back(fixtures::ImageSpec{});
    fixtures::PageSpec empty;
    const QByteArray whole = fixtures::make_pdf({text, rotated, with_image, empty});
    fixtures::DocOptions locked;
    locked.owner_password = QStringLiteral("wlasciciel");
    return {
        {QStringLiteral("four page forms"), whole, true},
        {QStringLiteral("owner password only"), fixtures::make_pdf({text}, locked), true},
        {QStringLiteral("cut in half"), whole.left(whole.size() / 2)},
        {QStringLiteral("without its cross-reference table"), whole.left(whole.lastIndexOf("xref"))},
        {QStringLiteral("empty"), QByteArray()},
    };
}

std::vector<Input> committed_inputs() {
    std::vector<Input> out;
    const QDir dir(QStringLiteral(KW_SOURCE_DIR "/tests/data/fuzz"));
    for (const QString& name : dir.entryList(QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) out.push_back({name, f.readAll()});
    }
    return out;
}

TEST(FuzzRegressions, RoundTripHoldsForFixturesAndCommittedInputs) {
    std::vector<Input> inputs = fixture_inputs();
    for (Input& i : committed_inputs()) inputs.push_back(std::move(i));
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    for (const Input& input : inputs) {
        const QString path = work.filePath(QStringLiteral("wejscie.pdf"));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(input.bytes);
        f.close();
        for (bool pseudonyms : {false, true}) {
            const kwfuzz::RoundTrip r = kwfuzz::pdf_round_trip(path, work.path(), pseudonyms);
            const std::string what = input.name.toStdString() + (pseudonyms ? " (labels)" : "");
            EXPECT_TRUE(r.fault.isEmpty()) << what << ": " << r.fault.toStdString();
            if (input.must_save) {
                EXPECT_TRUE(r.saved) << what << ": refused";
            }
        }
    }
    // Nothing is left behind in the output folder, whatever the outcome.
    const QStringList left = QDir(work.path()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(left, QStringList{QStringLiteral("wejscie.pdf")});
}

}  // namespace

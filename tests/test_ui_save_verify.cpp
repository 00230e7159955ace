// The window's save checks the written file: a save that leaves data behind
// never says "Zapisano"; it names pages and categories (never the data) and
// keeps the file for the user to inspect.
#include "core/pdf_verify.h"
#include "support/modal_script.h"
#include "support/workflow_doc.h"
#include "ui/main_window.h"
#include "ui/side_panel.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace Qt::StringLiterals;
using kwtest::WorkflowDoc;

class SaveVerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        window_ = std::make_unique<ui::MainWindow>(nullptr, dir_.filePath(u"prefs.ini"_s));
        window_->right->opt_ner->setChecked(false);
        window_->right->opt_ocr->setChecked(false);
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        source_ = dir_.filePath(u"umowa.pdf"_s);
        kwtest::write_workflow_doc(source_);
        ASSERT_TRUE(window_->_load(source_));
        ASSERT_TRUE(kwtest::analyze_and_wait(*window_));
    }
    void TearDown() override {
        core::set_redaction_skip_page_for_testing(-1);
        window_.reset();
    }
    QTemporaryDir dir_;
    std::unique_ptr<ui::MainWindow> window_;
    QString source_;
};

TEST_F(SaveVerifyTest, RemnantsReplaceTheConfirmationAndTheFileIsKept) {
    core::set_redaction_skip_page_for_testing(1);  // a save that forgets the second page
    {
        kwtest::ModalScript script({kwtest::click(u"OK"_s)});
        window_->right->btn_save->click();
        ASSERT_EQ(script.titles(), QStringList{u"Wykryto pozostałości danych"_s});
        const QString text = script.seen()[0].text + script.seen()[0].informative;
        EXPECT_TRUE(text.contains(u"Strona 2: PESEL"_s)) << text.toStdString();
        EXPECT_FALSE(text.contains(u"Strona 1"_s)) << text.toStdString();
        for (const QString& data : {WorkflowDoc::PESEL_2, WorkflowDoc::PHONE, WorkflowDoc::PESEL})
            EXPECT_FALSE(text.contains(data)) << data.toStdString();
        EXPECT_TRUE(QFile::exists(dir_.filePath(u"umowa_jawny.pdf"_s)));
        // The review stays, so the user can put it right and save again.
        EXPECT_FALSE(window_->findings.empty());
    }

    core::set_redaction_skip_page_for_testing(-1);
    kwtest::ModalScript again({kwtest::click(u"Zapisz jako nowy"_s), kwtest::click(u"OK"_s)});
    window_->right->btn_save->click();
    EXPECT_EQ(again.titles(), (QStringList{u"Plik już istnieje"_s, u"Zapisano"_s}));
}

}  // namespace

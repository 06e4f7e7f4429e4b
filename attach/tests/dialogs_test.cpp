// The real dialogs of the control (no scripted user): the Add dialog's
// folder, file name and filter, and Qt's own texts of the file dialog and the
// message boxes in the control's language.

#include "attach/attach_ctrl.h"
#include "attach/attach_list_ctrl.h"
#include "common/services/catalog.h"
#include "common/services/qt_translations.h"
#include "platform/interaction.h"
#include "testsupport/temp_env.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace {

using namespace qv::attach;

// Runs inspect on the next modal dialog of type T once it is shown, then
// closes it with reject().
template <typename T>
void whenShown(std::function<void(T*)> inspect) {
  // Polls from a timer because the call that opens the dialog blocks in its own event loop until
  // the dialog closes. Call this before that call; the timer then fires inside the nested loop.
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, inspect] {
    auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
    // Not up yet, or a modal widget of another type: leave it alone and look again at the next
    // tick.
    if (!dialog || !dialog->isVisible()) return;
    // Stopped before inspect runs, so that events handled in there cannot start a second
    // inspection. The deletion is deferred because this lambda belongs to the timer's own
    // connection.
    timer->stop();
    timer->deleteLater();
    inspect(dialog);
    // Ends the dialog's loop, so the blocked call returns to the test.
    dialog->reject();
  });
  timer->start(20);
}

QStringList buttonTexts(QWidget* dialog) {
  QStringList texts;
  // The search is recursive, so it also finds the button box inside a file dialog. Dropping the
  // mnemonic marker makes "&Yes" read "Yes".
  for (const QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>())
    for (const QAbstractButton* b : box->buttons()) texts << b->text().remove(u'&');
  return texts;
}

// A button whose text starts with word ("はい(Y)" for "はい").
bool has(const QStringList& texts, const char* word) {
  const QString w = QString::fromUtf8(word);
  return std::any_of(texts.begin(), texts.end(), [&w](const QString& t) { return t.startsWith(w); });
}

// Gives each test a home and configuration folder of its own, so the dialogs' start folder does
// not depend on the user's account.
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() : home("HOME", env.path().toUtf8()), config("XDG_CONFIG_HOME", env.file("config").toUtf8()) {}
  // Qt's translations apply to the whole application, so a language chosen by one test would
  // otherwise carry over into the next.
  ~DialogsTest() override { qv::useQtTranslations(qv::kLangEnglish); }
  std::unique_ptr<CAttachFiles5Ctrl> make(int16_t lang) {
    auto ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(lang);
    ctrl->setMode(1);
    ctrl->resize(600, 200);
    ctrl->show();
    return ctrl;
  }
  // Must stay declared before the guards: their initializers use its paths, and members are
  // constructed in declaration order.
  qvtest::TempEnv env;
  qvtest::EnvGuard home, config;
};

TEST_F(DialogsTest, AddDialogStartsInAnExistingFolderWithNoNameAndPlainFilterNames) {
  // No documents folder in this home.
  auto ctrl = make(qv::kLangEnglish);
  QStringList filters;
  QString name, folder;
  // Capturing locals by reference works because AddFileSelect() returns only after the dialog has
  // closed.
  whenShown<QFileDialog>([&](QFileDialog* d) {
    filters = d->nameFilters();
    if (auto* edit = d->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) name = edit->text();
    folder = d->directory().absolutePath();
  });
  ctrl->listCtrl()->AddFileSelect();
  // Also catches a dialog that was never inspected, before the list is indexed.
  ASSERT_FALSE(filters.isEmpty());
  EXPECT_EQ(filters[0].toStdString(), "All Files (*)");
  EXPECT_EQ(filters[1].toStdString(), "Text Files (*.txt)");
  EXPECT_EQ(name.toStdString(), "");
  EXPECT_EQ(folder, QDir(env.path()).absolutePath());
  // With a documents folder the dialog starts there.
  ASSERT_TRUE(QDir().mkpath(env.file("Documents")));
  // If this dialog were not inspected, folder would still hold the home folder and the last check
  // would fail.
  whenShown<QFileDialog>([&](QFileDialog* d) { folder = d->directory().absolutePath(); });
  ctrl->listCtrl()->AddFileSelect();
  EXPECT_EQ(folder, QDir(env.file("Documents")).absolutePath());
}

TEST_F(DialogsTest, QtsOwnTextsSpeakTheControlsLanguage) {
  if (!qv::useQtTranslations(qv::kLangJapanese)) GTEST_SKIP() << "Qt's translation files are not installed";
  // The line above switched to Japanese only to probe for the files. Back in English, the first
  // case passes only if the control itself changes the language.
  qv::useQtTranslations(qv::kLangEnglish);
  struct Case {
    int16_t lang;
    const char* cancel;
    const char* yes;
    const char* no;
    const char* retry;
  };
  // English comes last, so it has to replace the Chinese texts rather than merely be the starting
  // state.
  const Case cases[] = {{qv::kLangJapanese, "キャンセル", "はい", "いいえ", "再試行"},
                        {qv::kLangChinese, "取消", "是", "否", "重试"},
                        {qv::kLangEnglish, "Cancel", "Yes", "No", "Retry"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang);
    auto ctrl = make(c.lang);
    // Fresh lists for each language: a dialog that was not inspected leaves its list empty, and
    // has() is false for an empty list.
    QStringList fileDialog, yesNo, retryCancel;
    whenShown<QFileDialog>([&](QFileDialog* d) { fileDialog = buttonTexts(d); });
    ctrl->listCtrl()->AddFileSelect();
    whenShown<QMessageBox>([&](QMessageBox* b) { yesNo = buttonTexts(b); });
    qv::messageBox(ctrl.get(), QStringLiteral("?"), QString(), qv::mb::YesNo);
    whenShown<QMessageBox>([&](QMessageBox* b) { retryCancel = buttonTexts(b); });
    qv::messageBox(ctrl.get(), QStringLiteral("?"), QString(), qv::mb::RetryCancel);
    EXPECT_TRUE(has(fileDialog, c.cancel)) << fileDialog.join(u',').toStdString();
    EXPECT_TRUE(has(yesNo, c.yes)) << yesNo.join(u',').toStdString();
    EXPECT_TRUE(has(yesNo, c.no)) << yesNo.join(u',').toStdString();
    EXPECT_TRUE(has(retryCancel, c.retry)) << retryCancel.join(u',').toStdString();
    EXPECT_TRUE(has(retryCancel, c.cancel)) << retryCancel.join(u',').toStdString();
  }
}

TEST_F(DialogsTest, OpeningAFileThatNoProgramTakesSaysWhy) {
  // No desktop helpers on this PATH: nothing on the desktop can open it.
  const qvtest::EnvGuard path("PATH", env.file("no-programs").toUtf8());
  auto ctrl = make(qv::kLangEnglish);
  const QString file = env.file("docs/plan.pdf");
  ASSERT_TRUE(qvtest::writeFile(file, "%PDF-1.4\n"));
  // The double-click below needs this entry as row 0.
  ASSERT_EQ(ctrl->listCtrl()->AddFile(file, QString(), 0, QString()), 1);
  QString text;
  whenShown<QMessageBox>([&](QMessageBox* b) { text = b->text(); });
  ctrl->listCtrl()->OnDblclk(0);
  EXPECT_EQ(text.toStdString(),
            "Failed to open a file.\n[The filename association is incomplete or invalid.]");
}

}  // namespace

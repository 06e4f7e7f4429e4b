// save's own failures at the control, before anything is sent: each ends
// with its error pair, and the control's own texts (409, 412, 424) in every
// language, Chinese falling back to the Japanese ones.

#include "attach/attach_ids.h"
#include "common/transfer/errors.h"
#include "list_fixture.h"
#include "platform/files.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

namespace {

using namespace qv::attach;

class SaveErrorsTest : public qvtest::ListFixture {
 protected:
  std::vector<std::pair<int, int>> pairs(const QSignalSpy& spy) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& args : spy) out.emplace_back(args[0].toInt(), args[1].toInt());
    return out;
  }
  bool sent() const { return !requestTargets("/save").empty(); }
  void saveTo() { ctrl->setAction(QString::fromStdString(server.url("/save?doc=1"))); }
};

TEST_F(SaveErrorsTest, TooLongCacheFolderSendsNothing) {
  create();
  addLocal({QStringLiteral("a.txt")});
  saveTo();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  ctrl->setCacheFolder(QString(260, u'c'));
  EXPECT_FALSE(ctrl->save());
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, code::CacheFolderTooLong}}));
  EXPECT_FALSE(sent());
  // One character less fits.
  ctrl->setCacheFolder(QString(259, u'c'));
  EXPECT_TRUE(ctrl->save());
  EXPECT_TRUE(sent());
}

TEST_F(SaveErrorsTest, MissingWorkCopyOfANewEntrySendsNothing) {
  create();
  addLocal({QStringLiteral("a.txt")});
  ASSERT_TRUE(QFile::remove(entry(0).workPath));
  saveTo();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  EXPECT_FALSE(ctrl->save());
  EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, code::WorkCopyMissing}}));
  EXPECT_FALSE(sent());
}

// The save's sources are work files: a work copy replaced by a link to a file
// elsewhere is not opened, and nothing of that file is sent.
TEST_F(SaveErrorsTest, AWorkCopyReplacedByALinkIsNotSent) {
  create();
  addLocal({QStringLiteral("a.txt")});
  const QString secret = env.file(QStringLiteral("secret.txt"));
  ASSERT_TRUE(qvtest::writeFile(secret, "private contents"));
  ASSERT_TRUE(QFile::remove(entry(0).workPath));
  ASSERT_TRUE(QFile::link(secret, entry(0).workPath));
  saveTo();
  QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
  ctrl->save();
  EXPECT_EQ(pairs(errors),
            (std::vector<std::pair<int, int>>{{QV_RESULT_LOCAL_FILE, qv::transfer::code::kSourceNotOpened}}));
  for (const auto& r : server.requests())
    EXPECT_EQ(r.body.find("private contents"), std::string::npos) << r.target;
}

TEST_F(SaveErrorsTest, InfoFileThatCannotBeMadeShowsTheControlsOwn412) {
  const struct {
    int16_t lang;
    const char* text;  // "%s" the info file's path
  } cases[] = {{0, "[ %s ]\nファイルのオープンに失敗しました。"},
               {1, "Failed to open [ %s ]."},
               {2, "[ %s ]\nファイルのオープンに失敗しました。"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    ctrl = std::make_unique<CAttachFiles5Ctrl>();
    ctrl->setLang(c.lang);
    ctrl->resize(640, 240);
    create();
    user.clear();
    addLocal({QStringLiteral("a.txt")});
    // A folder where the info file should be.
    const QString info = ctrl->workFolder() + QString::fromUtf16(kInfoFileName);
    ASSERT_TRUE(QDir().mkpath(info));
    saveTo();
    QSignalSpy errors(ctrl.get(), &CAttachFiles5Ctrl::errorEvent);
    EXPECT_FALSE(ctrl->save());
    EXPECT_EQ(pairs(errors), (std::vector<std::pair<int, int>>{{3, code::InfoFileFailed}}));
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes()[0].toStdString(),
              QString::fromUtf8(c.text).replace(QStringLiteral("%s"), info).toStdString());
    EXPECT_FALSE(sent());
  }
}

TEST_F(SaveErrorsTest, OwnTextsInChineseAreTheJapaneseOnes) {
  create();
  for (int id : {msg::WorkFileFailed, msg::OpenFailed, msg::CopyFailed}) {
    SCOPED_TRACE(id);
    ctrl->setLang(0);
    const QString japanese = list().OwnText(id);
    ctrl->setLang(1);
    const QString english = list().OwnText(id);
    ctrl->setLang(2);
    EXPECT_EQ(list().OwnText(id), japanese);
    EXPECT_NE(english, japanese);
    EXPECT_TRUE(japanese.contains(QStringLiteral("%s")));
  }
}

}  // namespace

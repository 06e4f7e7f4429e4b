// The URL commands: copying, mailing, and saving as an Internet shortcut or
// a web page, byte for byte.

#include "attach/url_commands.h"

#include "attach/attach_ids.h"
#include "list_fixture.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

using namespace qv::attach;
using qvtest::readFile;

TEST(UrlContents, ProposedNames) {
  const struct {
    const char16_t* docName;
    const char16_t* safeName;
    int16_t shortcut;
    const char16_t* proposed;
  } cases[] = {
      {u"Plan: 2007", u"minutes.doc", 0, u"Plan_ 2007_minutes.url"},
      {u"Plan: 2007", u"minutes.doc", 1, u"Plan_ 2007_minutes.html"},
      {u"", u"minutes.doc", 0, u"url_minutes.url"},
      {u"a/b", u".profile", 0, u"a_b_.profile.url"},  // no "." after the first character
      {u"d", u"x.tar.gz", 1, u"d_x.tar.html"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(proposedUrlName(QString::fromUtf16(c.docName), QString::fromUtf16(c.safeName), c.shortcut),
              QString::fromUtf16(c.proposed));
  // The title is page text and not a file name, so it keeps the colon that the proposed name turns
  // into "_".
  EXPECT_EQ(urlPageTitle(u"Plan: 2007"_qs, u"minutes.doc"_qs), u"Plan: 2007_minutes");
  EXPECT_EQ(urlPageTitle(QString(), u"minutes.doc"_qs), u"url_minutes");
}

TEST(UrlContents, ShortcutAndPageStayWhatTheyAre) {
  // The shortcut ends right after the URL, with no closing line break.
  EXPECT_EQ(urlShortcutContent(u"http://h/f?id=1"_qs), u"[InternetShortcut]\r\nURL=http://h/f?id=1");
  // A line break cannot add a line to the shortcut.
  EXPECT_EQ(urlShortcutContent(u"http://h/f\r\nIconFile=x"_qs),
            u"[InternetShortcut]\r\nURL=http://h/fIconFile=x");
  // The "&" between the query's parameters becomes "&amp;" inside href. The title stands twice,
  // once in TITLE and once as the link's text.
  EXPECT_EQ(urlPageContent(u"Plan: 2007_minutes"_qs, u"http://h/f?id=1&a=2"_qs),
            u"<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<HTML>\r\n<HEAD>\r\n"
            "<TITLE>Plan: 2007_minutes</TITLE>\r\n</HEAD>\r\n<BODY>\r\n"
            "<A href=\"http://h/f?id=1&amp;a=2\">Plan: 2007_minutes</A>\r\n</BODY>\r\n</HTML>");
  // Neither a name nor a URL can add markup or script.
  const QString page = urlPageContent(u"<script>x</script>"_qs, u"http://h/\"><script>y</script>"_qs);
  EXPECT_FALSE(page.contains(u"<script>"));
  // This URL has the scheme http, so it is kept, but its quote is escaped and cannot end the href
  // attribute.
  EXPECT_TRUE(page.contains(u"href=\"http://h/&quot;&gt;&lt;script&gt;"));
  // The shortcut and the page link the same URLs: http, https, ftp only.
  const struct {
    const char16_t* url;
    const char16_t* linked;
  } kLinks[] = {
      {u"https://h/a", u"https://h/a"},
      {u"  FTP://h/a ", u"FTP://h/a"},
      {u"javascript:alert(1)", u""},
      {u"JavaScript:alert(1)", u""},
      {u"java\nscript:alert(1)", u""},
      {u" javascript:alert(1)", u""},
      {u"file:///home/u/.ssh/id_rsa", u""},
      {u"data:text/html,<b>x</b>", u""},
      {u"vbscript:x", u""},
      {u"//h/a", u""},
      {u"", u""},
  };
  for (const auto& c : kLinks) {
    const QString url = QString::fromUtf16(c.url), linked = QString::fromUtf16(c.linked);
    // A refused URL still gives a whole shortcut, whose URL= line is empty.
    EXPECT_EQ(urlShortcutContent(url), QStringLiteral("[InternetShortcut]\r\nURL=") + linked)
        << url.toStdString();
    EXPECT_TRUE(
        urlPageContent(u"t"_qs, url)
            .contains(QStringLiteral("<A href=\"") + linked.toHtmlEscaped() + QStringLiteral("\">t</A>")))
        << url.toStdString();
  }
}

class UrlCommandsTest : public qvtest::ListFixture {
 protected:
  void SetUp() override {
    // Saving creates files but no folders, so "out" has to exist before a test answers a dialog
    // with a path in it.
    QDir().mkpath(env.file("out"));
    ctrl->setDocName(QStringLiteral("Plan: 2007"));
    create();
    load({{"minutes.doc", "1"}, {"agenda.txt", "2"}});
    // Both rows start selected; a test that needs one row or none selects again.
    select({0, 1});
  }
};

TEST_F(UrlCommandsTest, CopyPutsBothUrlsWithOneLineFeed) {
  window().OnCommand(cmd::CopyUrl);
  EXPECT_EQ(QGuiApplication::clipboard()->text(),
            QString::fromStdString(fileUrl({"minutes.doc", "1"}) + "\n" + fileUrl({"agenda.txt", "2"})));
  // A URL set aside by a local load comes first.
  entry(1).spareText = QStringLiteral("http://elsewhere/x");
  // A row number reads that row alone, whatever is selected.
  EXPECT_EQ(window().SelectedUrls(1), u"http://elsewhere/x");
  // With nothing selected the joined text is "", which CopyUrl takes as nothing to copy.
  select({});
  EXPECT_EQ(window().SelectedUrls(), u"");
}

TEST_F(UrlCommandsTest, MailFiresTheEventWithTheFirstRow) {
  QSignalSpy mail(ctrl.get(), &CAttachFiles5Ctrl::sendMailURL);
  window().OnCommand(cmd::MailUrl);
  // Two rows are selected, yet one signal comes, with the first row's name, size, URL and file id.
  ASSERT_EQ(mail.size(), 1);
  EXPECT_EQ(mail[0][0].toString(), u"minutes.doc");
  EXPECT_EQ(mail[0][1].toInt(), 5);
  EXPECT_EQ(mail[0][2].toString(), QString::fromStdString(fileUrl({"minutes.doc", "1"})));
  EXPECT_EQ(mail[0][3].toString(), u"1");
  select({});
  window().OnCommand(cmd::MailUrl);
  // The count stays at 1, because an empty selection returns before the host is told.
  EXPECT_EQ(mail.size(), 1);
}

TEST_F(UrlCommandsTest, SaveWritesTheShortcutAndACancelEmptiesTheFolder) {
  // The answers are used in order: a path for minutes.doc, then an empty one, a cancel, for
  // agenda.txt.
  user.answerSave(env.file("out/m.url"));
  user.answerSave(QString());
  window().OnCommand(cmd::SaveUrl);
  const auto dialogs = user.questionsOf(QStringLiteral("saveFile"));
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].saveFile.fileName, u"Plan_ 2007_minutes.url");
  EXPECT_EQ(dialogs[1].saveFile.fileName, u"Plan_ 2007_agenda.url");
  // The second dialog opens in the folder of the first answer, with its closing slash.
  EXPECT_EQ(dialogs[1].saveFile.folder, env.file("out/"));
  EXPECT_EQ(readFile(env.file("out/m.url")), QByteArray("[InternetShortcut]\r\nURL=") +
                                                 QByteArray::fromStdString(fileUrl({"minutes.doc", "1"})));
  EXPECT_EQ(ctrl->listCtrl()->urlFolder(), u"");  // the cancel emptied it
  // The web page, with the title from the unchanged docName.
  ctrl->setShortcut(1);
  select({0});
  user.answerSave(env.file("out/m.html"));
  window().OnCommand(cmd::SaveUrl);
  // The dialogs asked so far stay recorded, so back() is the one just shown for the page.
  EXPECT_EQ(user.questionsOf(QStringLiteral("saveFile")).back().saveFile.fileName,
            u"Plan_ 2007_minutes.html");
  // The cancel above left no folder to remember, so this dialog starts where dialogFolder puts an
  // empty one.
  EXPECT_EQ(user.questionsOf(QStringLiteral("saveFile")).back().saveFile.folder,
            CAttachListCtrl::dialogFolder(QString()));
  const QByteArray page = readFile(env.file("out/m.html"));
  EXPECT_TRUE(page.contains("<TITLE>Plan: 2007_minutes</TITLE>\r\n"));
  EXPECT_TRUE(page.endsWith("</HTML>"));
}

TEST_F(UrlCommandsTest, SavedShortcutAndPageNeverLinkAnotherScheme) {
  // The URL is set in the entry itself, so the filter under test is the one applied when the
  // contents are built.
  entry(0).url = QStringLiteral("javascript:alert(document.cookie)");
  select({0});
  user.answerSave(env.file("out/j.url"));
  window().OnCommand(cmd::SaveUrl);
  // The file is still written, with nothing after "URL=".
  EXPECT_EQ(readFile(env.file("out/j.url")), QByteArray("[InternetShortcut]\r\nURL="));
  ctrl->setShortcut(1);
  entry(0).url = QStringLiteral("file:///etc/passwd");
  user.answerSave(env.file("out/j.html"));
  window().OnCommand(cmd::SaveUrl);
  const QByteArray page = readFile(env.file("out/j.html"));
  EXPECT_TRUE(page.contains("<A href=\"\">")) << page.toStdString();
  // The refused URL must not turn up as visible text either: the link's text comes from the
  // document and entry names.
  EXPECT_FALSE(page.contains("file:"));
}

TEST_F(UrlCommandsTest, AFileThatCannotBeMadeShowsItsCause) {
  // The folder "missing" is never made, so opening the file fails with ENOENT, which fileCauseOf
  // maps to 3.
  user.answerSave(env.file("missing/m.url"));
  select({0});
  window().OnCommand(cmd::SaveUrl);
  const auto asked = boxes();
  // One box for one failed row: the path was answered, so no dialog error is shown besides.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], QStringLiteral("[%1]\nFailed to create a file for work. --> ErrorNo[3]\n(%2)")
                          .arg(env.file("missing/m.url"), list().LoadMessage(437)));
}

}  // namespace

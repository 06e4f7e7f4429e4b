// The demo page with the real attachment control, hosted as qvhost hosts it,
// against the demo server running in-process.

#include "host/control_factory.h"
#include "host/page_host.h"
#include "server/demo_server.h"
#include "testsupport/scripted_interaction.h"
#include "testsupport/temp_env.h"

#include <QAbstractItemView>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

// Control ids of the list window and the buttons.
constexpr int kListId = 320;
// Matched against the "controlId" property of the widgets, which is how the tests find parts of a
// control whose classes they do not link.
constexpr int kDeleteButton = 323, kAddButton = 321, kUpButton = 317, kAddFromDocButton = 324;

// Each test gets a fresh fixture. The server is a local of the test body, so it is gone before the
// host and the other members are destroyed.
class AttachEndToEnd : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so no test meets a page without its
  // control registered.
  void SetUp() override {
    QString error;
    ASSERT_TRUE(qvhost::registerModule(QStringLiteral(QVTEST_ATTACH_MODULE), &error)) << error.toStdString();
    host.show();
  }

  // The text in more is appended to the query as it is, so it must start with "&" and already be
  // percent-encoded. A failed assertion only leaves this helper; the test goes on and then fails
  // at its first wait.
  void openDemo(const std::string& serverUrl, const QString& more = {}) {
    ASSERT_TRUE(host.open(QStringLiteral(QVTEST_EXAMPLES_DIR "/attach_demo.html?server=") +
                          QString::fromStdString(serverUrl) + QStringLiteral("&doc=demo") + more));
  }

  int count(const QString& line) const { return int(host.consoleLines().count(line)); }
  // Console lines accumulate over the life of the host, so n counts from the start: a second load
  // is awaited with 2, not 1. The wait runs the event loop, which lets page and control progress.
  bool waitCount(const QString& line, int n) {
    return QTest::qWaitFor([&] { return count(line) >= n; }, 20000);
  }
  // The control is reached as the page's user reaches it: through its
  // widgets (the module is loaded by the host, not linked).
  QWidget* control() const { return host.control(QStringLiteral("attach")); }
  QAbstractItemView* listOf(QWidget* ctrl) const {
    for (auto* view : ctrl->findChildren<QAbstractItemView*>())
      if (view->property("controlId").toInt() == kListId) return view;
    return nullptr;
  }
  // Gives -1 when the control has no list, so that a missing list is not mistaken for an empty
  // one.
  int rowCount(QWidget* ctrl) const {
    QAbstractItemView* view = listOf(ctrl);
    return view ? view->model()->rowCount() : -1;
  }
  // Needs the list to exist; the tests wait for its rows first. The old selection is replaced, so
  // the next button acts on this row alone.
  void selectRow(QWidget* ctrl, int row) {
    QAbstractItemView* view = listOf(ctrl);
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  // The click runs its slots before it returns, so any question they raise must have its answer
  // queued beforehand.
  void press(QWidget* ctrl, int controlId) {
    for (auto* b : ctrl->findChildren<QPushButton*>())
      if (b->property("controlId").toInt() == controlId) return b->click();
    ADD_FAILURE() << "no button " << controlId;
  }
  // A button of the page, clicked as the user clicks it; its handler runs
  // before this returns.
  void click(const char* id) {
    // The script gives false for a missing element, so a wrong id fails here by name instead of
    // passing as a click without effect.
    EXPECT_EQ(host.evaluate(QStringLiteral("(function (b) { if (!b) return false; b.click(); return true; })"
                                           "(document.getElementById('%1'))")
                                .arg(QLatin1String(id)))
                  .toBool(),
              true)
        << id;
  }
  std::vector<std::string> storedNames(qvserver::DemoServer& server) {
    std::vector<std::string> out;
    const auto records = server.store().records("demo");
    if (records)
      for (const auto& r : *records) out.push_back(r.name);
    return out;
  }

  // Declared before the host and so destroyed after it: the temporary files outlast the page that
  // uses them.
  qvtest::TempEnv env;
  qvtest::EnvGuard engineDir{"QV_HOST_ENGINE_DIR", QByteArray()};  // nothing kept
  qvtest::ScriptedInteraction user;
  qvhost::PageHost host;
};

TEST_F(AttachEndToEnd, LoadEditSaveReloadShowsExactlyTheNewState) {
  qvserver::DemoServer server({"127.0.0.1", 0, env.file(QStringLiteral("store")).toStdString(), 5, {}});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  openDemo(server.baseUrl());
  ASSERT_TRUE(waitCount(QStringLiteral("load: 4 files"), 1)) << host.consoleLines().join('\n').toStdString();
  QWidget* ctrl = control();
  ASSERT_NE(ctrl, nullptr);
  // The console line comes from the page script; the list widget is awaited separately because the
  // next steps act on its rows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount(ctrl) == 4; }, 5000));

  // The user deletes the first file, adds one and moves budget.csv up.
  selectRow(ctrl, 0);
  press(ctrl, kDeleteButton);
  const QString added = env.file(QStringLiteral("docs/new.txt"));
  ASSERT_TRUE(qvtest::writeFile(added, "new file content"));
  // Queued before the press, because the file question comes up while the click is still running.
  user.answerFiles({added});
  press(ctrl, kAddButton);
  ASSERT_EQ(rowCount(ctrl), 4);
  // After the delete and the add, budget.csv is at row 2, behind agenda.txt and one other file;
  // moving it up puts it at row 1, as expected below.
  selectRow(ctrl, 2);
  press(ctrl, kUpButton);

  click("saveButton");
  // Checked without waiting: the save handler has finished when click returns. Exactly 1 also
  // rules out a second save.
  EXPECT_EQ(count(QStringLiteral("save: done")), 1);
  const std::vector<std::string> expected = {"agenda.txt", "budget.csv",
                                             "\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8.txt", "new.txt"};
  EXPECT_EQ(storedNames(server), expected);
  const auto records = server.store().records("demo").value();
  std::string content;
  // Reads the stored file itself, since a matching name would not show that the content was
  // transferred.
  ASSERT_TRUE(qvserver::readWholeFile(server.store().contentPath("demo", records[3]), &content));
  EXPECT_EQ(content, "new file content");

  click("reloadButton");
  // Waits for the second such line, as the one from the first load is still in the console.
  ASSERT_TRUE(waitCount(QStringLiteral("load: 4 files"), 2));
  click("listButton");
  EXPECT_EQ(host.consoleLines().constLast(),
            QStringLiteral("list: 4 files: agenda.txt | budget.csv | %1 | new.txt")
                .arg(QString::fromUtf8(expected[2])));
  EXPECT_EQ(storedNames(server), expected);
  EXPECT_EQ(host.errors().join('\n'), QString());
  // Any other kind of question, such as an error message, would mean that the edits or the save
  // did not go smoothly.
  for (const qvtest::Question& q : user.questions()) EXPECT_EQ(q.kind, QStringLiteral("openFiles"));
}

TEST_F(AttachEndToEnd, AddFromDocCopiesAFileOfAnotherDocument) {
  qvserver::DemoServer server({"127.0.0.1", 0, env.file(QStringLiteral("store")).toStdString(), 5, {}});
  std::string error;
  ASSERT_TRUE(server.start(&error)) << error;
  const auto library = server.store().records("library").value();
  ASSERT_FALSE(library.empty());
  const qvserver::Record& lib = library[0];
  std::string libContent;
  ASSERT_TRUE(qvserver::readWholeFile(server.store().contentPath("library", lib), &libContent));
  // This address has its own "?" and "&", so it is percent-encoded below; otherwise "&id=" would
  // end libUrl and become a parameter of the page.
  const QString url = QString::fromStdString(server.baseUrl() + "/attach/file?doc=library&id=" + lib.id);
  // All four values go into one arg call, which does not search inserted text for markers. With
  // chained calls the "%2F" of the encoded address would be taken for marker %2 and the id put
  // into it.
  openDemo(server.baseUrl(),
           QStringLiteral("&libName=%1&libSize=%2&libUrl=%3&libId=%4")
               .arg(QString::fromStdString(lib.name), QString::number(libContent.size()),
                    QString::fromUtf8(QUrl::toPercentEncoding(url)), QString::fromStdString(lib.id)));
  ASSERT_TRUE(waitCount(QStringLiteral("load: 4 files"), 1));
  QWidget* ctrl = control();
  ASSERT_NE(ctrl, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount(ctrl) == 4; }, 5000));
  // The user's click: the event reaches the page as it happens.
  press(ctrl, kAddFromDocButton);
  // The press comes from outside a page call, so the event is delivered separately and has to be
  // awaited.
  EXPECT_TRUE(waitCount(QStringLiteral("event addFromDocument()"), 1));
  ASSERT_TRUE(QTest::qWaitFor([&] { return rowCount(ctrl) == 5; }, 10000))
      << host.consoleLines().join('\n').toStdString() << "\n"
      << host.errors().join('\n').toStdString();
  click("saveButton");
  EXPECT_EQ(count(QStringLiteral("save: done")), 1);
  const auto demo = server.store().records("demo").value();
  // Four loaded files plus the copy; the assertion also guards the index 4 used below.
  ASSERT_EQ(demo.size(), 5u);
  EXPECT_EQ(demo[4].name, lib.name);
  // The copy must be a record of its own, not a reference to the library's record.
  EXPECT_NE(demo[4].id, lib.id);
  std::string copied;
  ASSERT_TRUE(qvserver::readWholeFile(server.store().contentPath("demo", demo[4]), &copied));
  EXPECT_EQ(copied, libContent);
  EXPECT_EQ(server.store().records("library").value().size(), library.size());
  EXPECT_EQ(host.errors().join('\n'), QString());
}

TEST_F(AttachEndToEnd, AServerThatIsDownReachesThePageAsAnErrorEvent) {
  std::string url;
  {
    // The block ends the server's life before the page opens; only its address is kept, so the
    // load finds nothing answering there.
    qvserver::DemoServer gone({"127.0.0.1", 0, env.file(QStringLiteral("store")).toStdString(), 5, {}});
    std::string error;
    ASSERT_TRUE(gone.start(&error)) << error;
    url = gone.baseUrl();
  }
  openDemo(url);
  ASSERT_TRUE(waitCount(QStringLiteral("load failed"), 1)) << host.consoleLines().join('\n').toStdString();
  bool sawEvent = false;
  // Only the start of the line is compared, because the rest of the event's arguments is not fixed
  // by this test.
  for (const QString& line : host.consoleLines())
    if (line.startsWith(QLatin1String("event errorEvent(2, "))) sawEvent = true;
  EXPECT_TRUE(sawEvent) << host.consoleLines().join('\n').toStdString();
  EXPECT_FALSE(user.questions().empty());  // the retry question and the error message
  EXPECT_EQ(host.errors().join('\n'), QString());
  // After the failed load the page must still be able to call the control, which reports an empty
  // list: nothing follows the last colon and space.
  click("listButton");
  EXPECT_EQ(host.consoleLines().constLast(), QStringLiteral("list: 0 files: "));
}

}  // namespace

// The body control as a host sees it: properties, stored state, dispatch
// table, registration, window creation and drawing.

#include "body_fixture.h"
#include "bodytext/body_ids.h"
#include "common/QvCommon.h"
#include "platform/registry.h"
#include "testsupport/control_tables.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPushButton>

namespace bodytest {

namespace {

using namespace qv::body;

TEST_F(BodyFixture, DefaultsStoredStateAndDispatchTable) {
  CBodyTextCtrl c;
  EXPECT_EQ(c.maxlength(), 1);
  EXPECT_EQ(c.progress(), 100);
  EXPECT_EQ(c.mode(), 0);
  EXPECT_EQ(c.lang(), 0);
  for (const char* name : {"action", "apendAction", "localID", "postName"})
    EXPECT_EQ(c.property(name).toString(), QString()) << name;
  EXPECT_FALSE(c.isModified());

  // Stored state: the ten properties, version 1.0; another version leaves
  // the defaults.
  qv::PropertyBag bag{
      QStringLiteral("1.0"),
      {{"mode", "1"}, {"lang", "2"}, {"maxlength", "5"}, {"postName", "Subject"}, {"size", "99"}}};
  c.loadState(bag);
  EXPECT_EQ(c.mode(), 1);
  EXPECT_EQ(c.lang(), 2);
  EXPECT_EQ(c.maxlength(), 5);
  EXPECT_FALSE(c.isModified());
  const qv::PropertyBag saved = c.saveState();
  EXPECT_EQ(saved.version, "1.0");
  EXPECT_EQ(saved.values.size(), 10);
  EXPECT_FALSE(saved.values.contains("size"));
  EXPECT_EQ(saved.values.value("postName").toString(), "Subject");
  // The body settings follow every change.
  EXPECT_EQ(c.dialog()->settings().maxlength, 5);
  EXPECT_EQ(c.dialog()->settings().postName, "Subject");
  CBodyTextCtrl other;
  other.loadState({QStringLiteral("2.0"), {{"mode", "1"}}});
  EXPECT_EQ(other.mode(), 0);

  // size: the text length as the field reports it, a paragraph break as
  // CR LF; a write is ignored but marks the state.
  c.dialog()->field()->setPlainText(QStringLiteral("日本語\nabc\n"));
  EXPECT_EQ(c.size(), 10);
  c.setModified(false);
  c.setProperty("size", 1);
  EXPECT_EQ(c.size(), 10);
  EXPECT_TRUE(c.isModified());

  // Dispatch ids; checkModify is callable by name but not in the type library.
  const auto table = c.dispatchTable();
  auto entry = [&](const char* name) {
    for (const auto& e : table)
      if (QLatin1String(e.name) == QLatin1String(name)) return e;
    return qv::DispatchEntry{};
  };
  EXPECT_EQ(entry("lang").dispid, 1);
  EXPECT_EQ(entry("size").dispid, 11);
  EXPECT_EQ(entry("load").dispid, 12);
  EXPECT_EQ(entry("checkModify").dispid, 18);
  EXPECT_FALSE(entry("checkModify").inTypeLibrary);
  EXPECT_EQ(entry("errorEvent").kind, qv::DispatchEntry::Kind::Event);
  bool modified = true;
  c.dialog()->field()->document()->setModified(false);
  ASSERT_TRUE(QMetaObject::invokeMethod(&c, "checkModify", Q_RETURN_ARG(bool, modified)));
  EXPECT_FALSE(modified);
}

TEST_F(BodyFixture, PropertyTableStoredStateAndScriptViewAgree) {
  CBodyTextCtrl c;
  qvtest::expectControlTablesAgree(&c);
}

TEST_F(BodyFixture, CheckStatusOnlyOnceTheWindowIsReady) {
  ctrl = std::make_unique<CBodyTextCtrl>();
  EXPECT_FALSE(ctrl->checkStatus());
  ctrl->show();
  EXPECT_TRUE(ctrl->checkStatus());
  // View mode: no buttons, read-only field over the whole window; a later
  // mode change does not make it writable.
  for (const auto& b : kButtonImages) EXPECT_FALSE(ctrl->dialog()->button(b.command)->isVisible());
  EXPECT_TRUE(field()->isReadOnly());
  ctrl->setMode(1);
  EXPECT_TRUE(field()->isReadOnly());
}

TEST_F(BodyFixture, CreationErrorsShowTheirTextUnlessErrormsgIsSet) {
  // The temp root cannot be a folder: a file is in its place.
  ASSERT_TRUE(QDir().mkpath(env.userTemp()));
  ASSERT_TRUE(qvtest::writeFile(env.userTemp() + "helvard5 suite temp", "x"));
  for (short errormsg : {0, 2}) {
    user.clear();
    CBodyTextCtrl c;
    c.setErrormsg(errormsg);
    c.show();
    EXPECT_FALSE(c.checkStatus());
    const auto boxes = user.questionsOf("messageBox");
    if (errormsg == 0) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, "tempディレクトリ作成エラー");
      EXPECT_EQ(boxes[0].caption, "Qv BodyText Control");
      EXPECT_EQ(boxes[0].style & qv::mb::IconMask, qv::mb::IconStop);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
  }
}

TEST_F(BodyFixture, RegistrationWritesBothProgIdsAndSafetyCategories) {
  ASSERT_EQ(QvRegisterServer(u"/opt/qv/libQvBodyText.so"), 1);
  const QByteArray reg = qvtest::readFile(QString::fromLocal8Bit(qgetenv("QV_REGISTRY_FILE")));
  const QString text = QString::fromUtf8(reg);
  for (const char* needle : {kProgId, kPropPageProgId, kClassId, kPropPageClassId, qv::kCatSafeForScripting,
                             qv::kCatSafeForInitializing, "Qv BodyText Control", "BodyText Property Page"})
    EXPECT_TRUE(text.contains(QLatin1String(needle), Qt::CaseInsensitive)) << needle;
  EXPECT_TRUE(text.contains("/opt/qv/libQvBodyText.so"));
  std::unique_ptr<QWidget> made(QvCreateControl(u"QVBODYTEXT.BodyTextCtrl", nullptr));
  EXPECT_TRUE(dynamic_cast<CBodyTextCtrl*>(made.get()));
  // The property page class gives the placeholder page.
  std::unique_ptr<QWidget> page(QvCreateControl(u"QVBODYTEXT.BodyTextPropPage.1", nullptr));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->windowTitle(), "General");
  ASSERT_TRUE(page->findChild<QLabel*>());
  EXPECT_EQ(page->findChild<QLabel*>()->text(), "BodyText Property Page");
  ASSERT_EQ(QvUnregisterServer(), 1);
  EXPECT_FALSE(QString::fromUtf8(qvtest::readFile(QString::fromLocal8Bit(qgetenv("QV_REGISTRY_FILE"))))
                   .contains(QLatin1String(kProgId)));
}

TEST_F(BodyFixture, DrawingIntoAPictureRendersOnePageOfFiveByTenInches) {
  make(1);
  QString lines;
  for (int i = 0; i < 400; ++i)
    lines += QStringLiteral("line %1 ■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■■\n").arg(i);
  field()->setPlainText(lines);
  QImage page(1000, 2000, QImage::Format_RGB32);  // 96 dpi: the page is 480 by 960
  page.setDotsPerMeterX(3780);
  page.setDotsPerMeterY(3780);
  page.fill(Qt::white);
  ctrl->draw(&page);
  auto inked = [&](int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        if (page.pixel(x, y) != qRgb(255, 255, 255)) return true;
    return false;
  };
  EXPECT_TRUE(inked(0, 0, 480, 960));
  EXPECT_FALSE(inked(485, 0, 1000, 2000));  // nothing right of 5 inches
  EXPECT_FALSE(inked(0, 965, 1000, 2000));  // nothing below 10 inches
  // Into a window: the editing window takes its size.
  QWidget window;
  window.resize(500, 300);
  ctrl->draw(&window);
  EXPECT_EQ(ctrl->dialog()->size(), QSize(500, 300));
}

}  // namespace
}  // namespace bodytest

// The control's window and messages on paths a user rarely meets: the grey
// background, "font make error!!!" without any usable font, 436 for a load
// list file that cannot be opened, 424 when the destination has no room, and
// the buttons turned away while a protected upload talks to the server.

#include "attach/attach_ids.h"
#include "list_fixture.h"
#include "platform/file_services.h"

#include <QImage>
#include <QProcess>
#include <QTimer>

#include <sys/mount.h>

namespace {

using namespace qv::attach;

class MessagesTest : public qvtest::ListFixture {};

TEST_F(MessagesTest, BackgroundIsLightGreyAroundTheListAndButtons) {
  ctrl->setMode(1);
  create();
  const QImage shot = ctrl->grab().toImage();
  // Left of the buttons, between the buttons and the list, below the buttons.
  for (const QPoint at : {QPoint(4, 100), QPoint(104, 100), QPoint(50, 200)})
    EXPECT_EQ(shot.pixelColor(at), QColor(220, 220, 220)) << at.x() << "," << at.y();
}

TEST_F(MessagesTest, LoadListFileThatCannotBeOpenedShows436) {
  create();
  // There, but not a file that opens.
  const QString folder = env.file("QvAttachFiles5Load.txt");
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_FALSE(list().AddLoadFile(folder));
  EXPECT_EQ(boxes(), std::vector<QString>{u"The file could not be located."_qs});
  EXPECT_EQ(list().rowCount(), 0);
}

TEST_F(MessagesTest, NoRoomAtTheDestinationShows424WithTheSystemText) {
  const QString small = env.file("small");
  ASSERT_TRUE(QDir().mkpath(small));
  if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small file system here";
  create();
  const QString source = local(QStringLiteral("big.bin"), QByteArray(512 * 1024, 'b'));
  EXPECT_FALSE(list().HasRoomFor(source, small + "/big.bin"));
  ::umount2(QFile::encodeName(small).constData(), MNT_DETACH);
  ASSERT_EQ(boxes().size(), 1u);
  EXPECT_EQ(boxes()[0], QStringLiteral("Failed to open the file.\n") +
                            qv::files::systemErrorText(qv::files::kErrorDiskFull));
  EXPECT_TRUE(list().HasRoomFor(source, env.file("roomy.bin")));
}

TEST_F(MessagesTest, ButtonsDoNothingWhileAProtectedUploadTalksToTheServer) {
  ctrl->setMode(1);
  create();
  addLocal({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  qvtest::Reply r;
  r.body = "ok";
  r.delay = std::chrono::milliseconds(300);
  server.serve("/up", r);
  ctrl->setUserid(QStringLiteral("user01"));
  ctrl->setCompanycode(QStringLiteral("ACME-Key"));
  ASSERT_EQ(ctrl->GetAttachFileCount(kQueryListType), 2);
  // Clicked from inside the upload's event loop.
  bool clicked = false;
  QTimer::singleShot(0, ctrl.get(), [&] {
    clicked = true;
    ctrl->button(ctl::AddFile)->click();
    ctrl->button(ctl::DeleteAll)->click();
  });
  EXPECT_TRUE(ctrl->uploadKestrine(0, QString::fromStdString(server.url("/up")), QStringLiteral("/cache/"),
                                   QStringLiteral("JavaCard")));
  EXPECT_EQ(server.requestCount(), 1u);
  EXPECT_TRUE(clicked);
  EXPECT_TRUE(user.questionsOf(QStringLiteral("openFiles")).empty());
  EXPECT_EQ(list().rowCount(), 2);
  // After it the buttons work again.
  ctrl->button(ctl::DeleteAll)->click();
  EXPECT_EQ(list().rowCount(), 0);
}

// Run as a child process without any font: the control says so and goes on.
TEST_F(MessagesTest, WithoutAnyFontTheControlSaysSoAndGoesOn) {
  if (qEnvironmentVariableIsSet("QV_FONTLESS_CHILD")) {
    create();
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes()[0], "font make error!!!");
    EXPECT_TRUE(ctrl->checkStatus());
    return;
  }
  const QString conf = env.file("fonts.conf");
  ASSERT_TRUE(qvtest::writeFile(conf, "<?xml version=\"1.0\"?>\n<fontconfig><dir>" +
                                          env.file("no-fonts").toUtf8() + "</dir><cachedir>" +
                                          env.file("font-cache").toUtf8() + "</cachedir></fontconfig>\n"));
  QProcess child;
  QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
  e.insert("QV_FONTLESS_CHILD", "1");
  e.insert("FONTCONFIG_FILE", conf);
  e.insert("QT_QPA_FONTDIR", env.file("no-fonts"));
  child.setProcessEnvironment(e);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=MessagesTest.WithoutAnyFontTheControlSaysSoAndGoesOn")});
  ASSERT_TRUE(child.waitForFinished(120000));
  const QString out = QString::fromUtf8(child.readAllStandardOutput() + child.readAllStandardError());
  EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
  EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

}  // namespace

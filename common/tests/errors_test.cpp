#include "common/QvCommon.h"
#include "platform/interaction.h"
#include "testsupport/scripted_interaction.h"

#include <QEventLoop>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Shown {
  QString text;
  QString caption;
};

// What ErrorEventMsg shows for the pair, or nothing.
std::optional<Shown> report(int16_t type, int32_t code, int16_t lang = 1, int32_t limit = 0,
                            const char16_t* text = nullptr, int16_t errormsg = 0, QWidget* owner = nullptr) {
  qvtest::ScriptedInteraction user;
  ErrorEventMsg(owner, type, code, errormsg, lang, limit, text);
  if (user.questions().empty()) return std::nullopt;
  EXPECT_EQ(user.questions().size(), 1u);
  const auto& q = user.questions().front();
  EXPECT_EQ(q.kind, u"messageBox");
  EXPECT_EQ(q.style, qv::mb::Ok);  // OK button, no icon
  EXPECT_EQ(q.owner, owner);
  return Shown{q.text, q.caption};
}

TEST(ErrorEventMsg, TableRowByRow) {
  struct Case {
    int16_t type;
    int32_t code;
    int32_t limit;
    const char16_t* text;
    const char16_t* expected;  // null: nothing shown
  };
  const Case cases[] = {
      {1, 20001, 200, nullptr,
       u"The up-loaded total of the size of the file exceeds upper bound value (200MB)."},
      {1, 20002, 0, nullptr, u"The number of attached files exceeds upper bound value (9999)."},
      {1, 20003, 200, nullptr, u"Failed to download.\nThe received data exceeds the upper bound value."},
      {1, 5, 0, nullptr, nullptr},
      {2, 12029, 0, nullptr,
       u"The HTTP communication error occurred.\uff0812029\uff09\nPlease contact the manager."},
      {2, 20001, 0, u"ignored",
       u"The HTTP communication error occurred.\uff0820001\uff09\nPlease contact the manager."},
      {3, 20009, 0, u"ignored",
       u"An error occurred when attaching files.  File not ready for processing.\nIf the file is open, close "
       u"the "
       u"window before attaching file."},
      {3, 5, 0, u"Own text", u"Own text"},
      {3, 5, 0, u"", u"The system  error occurred.\uff085\uff09\nPlease contact the manager."},
      {3, 5, 0, nullptr, u"The system  error occurred.\uff085\uff09\nPlease contact the manager."},
      {4, 20001, 0, nullptr, u"The size cannot append the file of 0."},
      {4, 20002, 0, nullptr, u"The file added from the document doesn't exist."},
      {4, 1, 0, u"text", nullptr},
      {6, 514, 0, nullptr, u"Unable to save the simple task as the folder size exceeds the maximum allowed."},
      {6, 20001, 0, nullptr, u"The user key is not registered.\nRegister the user key."},
      {6, 20002, 0, u"a.doc",
       u"[a.doc]\nUnable to register files that operation authority is \"Reference\" or \"Reference and "
       u"Print.\""},
      {6, 20003, 0, nullptr, u"Failed to download.\nConfirm the client version."},
      {6, 404, 0, u"Server says no", u"Server says no"},
      {6, 404, 0, nullptr, u"The HTTP error occurred.\uff08404\uff09\nPlease contact the manager."},
      {0, 0, 0, u"text", nullptr},
      {5, 0, 0, u"text", nullptr},
      {7, 1, 0, u"text", nullptr},
      {-1, 1, 0, u"text", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " code " << c.code);
    const auto shown = report(c.type, c.code, 1, c.limit, c.text);
    if (!c.expected) {
      EXPECT_FALSE(shown.has_value());
      continue;
    }
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->text, QString::fromUtf16(c.expected));
    EXPECT_EQ(shown->caption, u"Qv ActiveX");
  }
}

TEST(ErrorEventMsg, NothingWhenSuppressed) {
  EXPECT_FALSE(report(1, 20001, 1, 200, nullptr, /*errormsg=*/1));
  EXPECT_FALSE(report(3, 5, 1, 0, u"text", /*errormsg=*/1));
  EXPECT_TRUE(report(3, 5, 1, 0, u"text", /*errormsg=*/2));
}

TEST(ErrorEventMsg, LanguageAndOwner) {
  QWidget owner;
  const auto ja = report(2, 12029, 0, 0, nullptr, 0, &owner);
  ASSERT_TRUE(ja);
  // The Japanese 810 has no placeholder: the code does not appear.
  EXPECT_EQ(
      ja->text,
      u"\u30c7\u30fc\u30bf\u306e\u8ffd\u52a0/\u66f4\u65b0\u306b\u5931\u6557\u3057\u307e\u3057\u305f\u3002");
  EXPECT_EQ(ja->caption, u"Qv ActiveX");
  const auto zh = report(1, 20001, 2, 50);
  ASSERT_TRUE(zh);
  EXPECT_TRUE(zh->text.contains(u"(50MB)"));
  EXPECT_EQ(zh->caption, u"\u6587\u4ef6\u6dfb\u52a0\u4e00\u89c8\u8868\tActiveX");
  const auto other = report(2, 12029, 9);  // any other lang behaves as Japanese
  ASSERT_TRUE(other);
  EXPECT_EQ(other->text, ja->text);
}

TEST(ErrorEventMsg, ServerTextLongerThanABufferIsShownWhole) {
  const QString longText(400, u'x');
  const auto shown = report(6, 500, 1, 0, reinterpret_cast<const char16_t*>(longText.utf16()));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text, longText);
}

TEST(ErrorEventMsg, FromAWorkerThreadTheBoxRunsOnTheGuiThread) {
  qvtest::ScriptedInteraction user;
  QEventLoop loop;
  QThread* worker = QThread::create([] { ErrorEventMsg(nullptr, 2, 12002, 0, 1, 0, nullptr); });
  QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
  worker->start();
  loop.exec();
  worker->wait();
  delete worker;
  ASSERT_EQ(user.questions().size(), 1u);
  EXPECT_TRUE(user.questions().front().text.contains(u"12002"));
}

}  // namespace

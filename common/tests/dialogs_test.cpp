#include "common/QvCommon.h"
#include "platform/interaction.h"
#include "testsupport/scripted_interaction.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Step = std::function<void(QDialog*)>;

// A user at the keyboard: while it lives, each time a modal dialog is up it
// runs the next step on it (typing, clicking); steps left over when the
// dialog has ended are dropped with it.
class DialogUser {
 public:
  explicit DialogUser(std::vector<Step> steps) : steps_(std::move(steps)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog || next_ >= steps_.size()) return;
      steps_[next_++](dialog);
    });
    timer_.start();
  }

 private:
  std::vector<Step> steps_;
  std::size_t next_ = 0;
  QTimer timer_;
};

QLineEdit* field(QDialog* d, const char* id) {
  auto* e = d->findChild<QLineEdit*>(QLatin1String(id));
  EXPECT_NE(e, nullptr) << id;
  return e;
}

void type(QDialog* d, const char* id, const QString& text) {
  QLineEdit* e = field(d, id);
  e->selectAll();
  QTest::keyClick(e, Qt::Key_Delete);
  QTest::keyClicks(e, text);
}

void click(QDialog* d, const char* id) {
  auto* b = d->findChild<QPushButton*>(QLatin1String(id));
  ASSERT_NE(b, nullptr) << id;
  QTest::mouseClick(b, Qt::LeftButton);
}

TEST(PacketSizeDialog, TitleLabelsAndStartValue) {
  int32_t value = 64;
  QString title, label, unit, shown;
  DialogUser person({[&](QDialog* d) {
    title = d->windowTitle();
    label = d->findChild<QLabel*>(QStringLiteral("10003"))->text();
    unit = d->findChild<QLabel*>(QStringLiteral("kbyte"))->text();
    shown = field(d, "1000")->text();
    click(d, "2");
  }});
  EXPECT_EQ(nIniSetDlg(&value, 1), 2);
  EXPECT_EQ(value, 64);  // Cancel leaves it
  EXPECT_EQ(title, u"Setting of size of packet at data transfer");
  EXPECT_EQ(label, u"Packet size");
  EXPECT_EQ(unit, u"KByte");
  EXPECT_EQ(shown, u"64");
  // Any stored value is shown whole (a hand-edited file may hold one).
  for (const int32_t start : {-2147483647 - 1, 2147483647}) {
    value = start;
    DialogUser again({[&](QDialog* d) {
      shown = field(d, "1000")->text();
      click(d, "2");
    }});
    EXPECT_EQ(nIniSetDlg(&value, 1), 2);
    EXPECT_EQ(shown, QString::number(start));
    EXPECT_EQ(value, start);
  }
}

TEST(PacketSizeDialog, AcceptsOnlyTwentyToNineThousandNineHundredNinetyNine) {
  struct Case {
    const char* typed;
    bool accepted;
  };
  const Case cases[] = {{"19", false},  {"20", true}, {"9999", true}, {"10000", false},
                        {"abc", false}, {"", false},  {"-20", false}, {" 512 ", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    qvtest::ScriptedInteraction user;
    int32_t value = 64;
    bool stayedOpen = false;
    std::vector<Step> steps = {[&](QDialog* d) {
      type(d, "1000", QString::fromLatin1(c.typed));
      click(d, "1");
      stayedOpen = d->isVisible();
      if (stayedOpen) click(d, "2");
    }};
    DialogUser person(steps);
    const int32_t code = nIniSetDlg(&value, 1);
    if (c.accepted) {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(value, QString::fromLatin1(c.typed).trimmed().toInt());
      EXPECT_TRUE(user.questions().empty());
    } else {
      EXPECT_TRUE(stayedOpen);
      EXPECT_EQ(code, 2);
      EXPECT_EQ(value, 64);
      ASSERT_EQ(user.questions().size(), 1u);
      EXPECT_EQ(user.questions()[0].text, u"Enter an integer between 20 and 9999.");
    }
  }
}

TEST(PacketSizeDialog, Localised) {
  int32_t value = 100;
  QString title, cancel;
  DialogUser person({[&](QDialog* d) {
    title = d->windowTitle();
    cancel = d->findChild<QPushButton*>(QStringLiteral("2"))->text();
    click(d, "2");
  }});
  nIniSetDlg(&value, 2);
  EXPECT_EQ(title, u"\u8bbe\u7f6e\u6570\u636e\u4f20\u8f93\u7684\u6570\u636e\u5305\u5927\u5c0f");
  EXPECT_EQ(cancel, u"\u53d6\u6d88");
}

struct RenameRun {
  int32_t code = 0;
  QString name;
  QString title;
  std::vector<qvtest::Question> questions;
  std::vector<QString> fieldAfterOk;
};

// Opens the rename dialog on `start`, types each entry and presses OK after
// it; presses Cancel when the dialog is still open after the last one.
RenameRun rename(const QString& start, const std::vector<QString>& typed, int16_t lang = 1) {
  qvtest::ScriptedInteraction user;
  RenameRun run;
  char16_t buffer[260];
  for (int i = 0; i < 260; ++i) buffer[i] = i < start.size() ? start.utf16()[i] : 0;
  std::vector<Step> steps;
  for (const QString& t : typed) {
    steps.push_back([&run, t](QDialog* d) {
      run.title = d->windowTitle();
      type(d, "10004", t);
      click(d, "1");
      if (d->isVisible()) run.fieldAfterOk.push_back(field(d, "10004")->text());
    });
  }
  steps.push_back([](QDialog* d) { click(d, "2"); });
  DialogUser person(steps);
  run.code = nRenameDlg(buffer, lang);
  run.name = QString::fromUtf16(buffer);
  run.questions = user.questions();
  return run;
}

TEST(RenameDialog, TrimsAndAccepts) {
  const auto run = rename(QStringLiteral("old.txt"), {QStringLiteral("  new name.txt  ")});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.name, u"new name.txt");
  EXPECT_EQ(run.title, u"Rename");
  EXPECT_TRUE(run.questions.empty());
}

TEST(RenameDialog, RefusesTheNineCharactersAndRestoresThePreviousText) {
  for (const char16_t c : std::u16string_view(u"\\:/*?\"<>|")) {
    SCOPED_TRACE(static_cast<int>(c));
    const auto run =
        rename(QStringLiteral("old.txt"), {QStringLiteral("a") + QChar(c) + QStringLiteral("b")});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.name, u"old.txt");
    ASSERT_EQ(run.questions.size(), 1u);
    EXPECT_EQ(run.questions[0].text,
              u"A file name cannot contain any of the following characters:\n \\:/*?\"<>|");
    EXPECT_EQ(run.questions[0].caption, u"Rename");
    EXPECT_EQ(run.questions[0].style, qv::mb::Ok);
    EXPECT_NE(run.questions[0].owner, nullptr);  // owned by the dialog
    ASSERT_EQ(run.fieldAfterOk.size(), 1u);
    EXPECT_EQ(run.fieldAfterOk[0], u"old.txt");
  }
}

TEST(RenameDialog, RefusedThenAccepted) {
  const auto run = rename(QStringLiteral("old.txt"), {QStringLiteral("a:b"), QStringLiteral("ab.txt")}, 2);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.name, u"ab.txt");
  EXPECT_EQ(run.title, u"\u91cd\u547d\u540d");  // 602 under its Chinese id
  ASSERT_EQ(run.questions.size(), 1u);
  EXPECT_EQ(run.questions[0].caption, u"\u91cd\u547d\u540d");
  EXPECT_TRUE(run.questions[0].text.startsWith(u"\u6587\u4ef6\u540d"));
}

TEST(RenameDialog, BlanksOnlyOrCancelLeaveTheName) {
  auto run = rename(QStringLiteral("old.txt"), {QStringLiteral("    ")});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.name, u"old.txt");
  run = rename(QStringLiteral("old.txt"), {});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.name, u"old.txt");
}

TEST(RenameDialog, FieldTakesAtMost165Characters) {
  const auto run = rename(QStringLiteral("old.txt"), {QString(200, u'n')});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.name, QString(165, u'n'));
  EXPECT_EQ(nRenameDlg(nullptr, 1), 2);
}

TEST(RenameDialog, ALongerNameIsShownWholeAndKeptOnOk) {
  const QString longName = QString(196, u'n') + QStringLiteral(".txt");
  char16_t buffer[260] = {};
  std::copy_n(longName.utf16(), longName.size(), buffer);
  QString shown, afterTyping;
  DialogUser person({[&](QDialog* d) {
    QLineEdit* e = field(d, "10004");
    shown = e->text();
    QTest::keyClick(e, Qt::Key_End);
    QTest::keyClicks(e, QStringLiteral("x"));
    afterTyping = e->text();
    click(d, "1");
  }});
  EXPECT_EQ(nRenameDlg(buffer, 1), 1);
  EXPECT_EQ(shown, longName);
  EXPECT_EQ(afterTyping, longName);  // the field does not grow past it
  EXPECT_EQ(QString::fromUtf16(buffer), longName);
}

}  // namespace

#include "platform/interaction.h"
#include "platform/text.h"
#include "testsupport/scripted_interaction.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

TEST(Text, BufferCopyCutsAndTerminates) {
  char16_t buf[4];
  EXPECT_TRUE(qv::toU16(QStringLiteral("abc"), buf, 4));
  EXPECT_EQ(qv::fromU16(buf), QStringLiteral("abc"));
  EXPECT_FALSE(qv::toU16(QStringLiteral("abcd"), buf, 4));
  EXPECT_EQ(qv::fromU16(buf), QStringLiteral("abc"));
  EXPECT_FALSE(qv::toU16(QStringLiteral("x"), nullptr, 4));
  EXPECT_EQ(qv::fromU16(nullptr), QString());
  const char16_t slot[3] = {u'a', u'b', u'c'};  // unterminated slot
  EXPECT_EQ(qv::fromU16Slot(slot, 3), QStringLiteral("abc"));
  const char16_t bom[] = {0xFEFF, u'x', 0};  // a leading U+FEFF is text, not a byte-order mark
  EXPECT_EQ(qv::fromU16(bom).size(), 2);
  EXPECT_EQ(qv::fromU16Slot(bom, 3).size(), 2);
}

TEST(Interaction, ScriptedAnswersFromAnyThread) {
  qvtest::ScriptedInteraction user;
  user.answerNext(qv::answer::Retry);
  int fromWorker = 0;
  QThread* worker = QThread::create([&] {
    fromWorker = qv::messageBox(nullptr, QStringLiteral("t"), QStringLiteral("c"), qv::mb::RetryCancel);
  });
  worker->start();
  while (!worker->wait(1)) QCoreApplication::processEvents();
  delete worker;
  EXPECT_EQ(fromWorker, qv::answer::Retry);
  // Script exhausted: the close answer of the style.
  EXPECT_EQ(qv::messageBox(nullptr, QStringLiteral("t2"), QStringLiteral("c"), qv::mb::YesNo), qv::answer::No);
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].caption, QStringLiteral("c"));
  EXPECT_EQ(user.questions()[0].style, unsigned(qv::mb::RetryCancel));
}

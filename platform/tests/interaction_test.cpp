/*
 * Puts a scripted user in place of real dialogs, then checks which answer messageBox returns and
 * what the script recorded. Questions may come from a worker thread, and an owner widget may be
 * gone by the time it is passed.
 */
#include "platform/interaction.h"

#include "testsupport/scripted_interaction.h"

#include <QCoreApplication>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

TEST(Interaction, ScriptedAnswersFromAnyThread) {
  qvtest::ScriptedInteraction user;
  user.answerNext(qv::answer::Retry);
  int fromWorker = 0;
  QThread* worker = QThread::create([&] {
    fromWorker = qv::messageBox(nullptr, QStringLiteral("t"), QStringLiteral("c"), qv::mb::RetryCancel);
  });
  // The wait is cut into short turns with event processing, because a plain wait would block
  // whatever the worker needs the main thread to handle.
  worker->start();
  while (!worker->wait(1)) QCoreApplication::processEvents();
  delete worker;
  EXPECT_EQ(fromWorker, qv::answer::Retry);
  // Script exhausted: the close answer of the style.
  EXPECT_EQ(qv::messageBox(nullptr, QStringLiteral("t2"), QStringLiteral("c"), qv::mb::YesNo),
            qv::answer::No);
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].caption, QStringLiteral("c"));
  EXPECT_EQ(user.questions()[0].style, unsigned(qv::mb::RetryCancel));
}

TEST(Interaction, ADestroyedOwnerIsNotHandedOn) {
  qvtest::ScriptedInteraction user;
  auto* w = new QWidget;
  qv::messageBox(w, QStringLiteral("t"), QStringLiteral("c"), qv::mb::Ok);
  delete w;
  // Only the old address is passed here; it must not be dereferenced.
  qv::messageBox(w, QStringLiteral("t"), QStringLiteral("c"), qv::mb::Ok);
  ASSERT_EQ(user.questions().size(), 2u);
  EXPECT_EQ(user.questions()[0].owner, w);
  EXPECT_EQ(user.questions()[1].owner, nullptr);
}

#pragma once
// The qvhost program run as a process of its own, as a user starts it.

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <csignal>

namespace hosttest {

struct Outcome {
  int exitCode = -1;  // -1: it crashed or had to be killed
  QString out;
  QString err;
};

// Runs qvhost with args in env. killAfterMs >= 0 sends SIGTERM after that
// long; a process still running after finishWithinMs is killed.
inline Outcome runQvhost(const QStringList& args,
                         const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
                         int killAfterMs = -1, int finishWithinMs = 90000) {
  QProcess p;
  p.setProgram(QStringLiteral(QVTEST_QVHOST));
  p.setArguments(args);
  p.setProcessEnvironment(env);
  p.start();
  EXPECT_TRUE(p.waitForStarted());
  if (killAfterMs >= 0) {
    p.waitForFinished(killAfterMs);
    if (p.state() == QProcess::Running) ::kill(pid_t(p.processId()), SIGTERM);
  }
  EXPECT_TRUE(p.waitForFinished(finishWithinMs)) << "still running";
  if (p.state() == QProcess::Running) {
    p.kill();
    p.waitForFinished();
  }
  return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
          QString::fromLocal8Bit(p.readAllStandardOutput()),
          QString::fromLocal8Bit(p.readAllStandardError())};
}

}  // namespace hosttest

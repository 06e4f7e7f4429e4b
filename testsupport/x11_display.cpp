/*
 * Runs Xvfb as a child process and learns its display number through a pipe. The parent waits for
 * that number, which Xvfb sends once it is ready, and the returned object then owns the process:
 * its destructor ends and reaps it.
 */
#include "testsupport/x11_display.h"

#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qvtest {

namespace {

// Limits each wait for a byte, not the whole start.
constexpr int kStartTimeoutMs = 30000;

}  // namespace

QString findProgram(const char* name) { return QStandardPaths::findExecutable(QString::fromLatin1(name)); }

std::unique_ptr<X11Display> X11Display::start() {
  const QByteArray xvfb = findProgram("Xvfb").toLocal8Bit();
  if (xvfb.isEmpty()) return nullptr;
  int fds[2];
  // Close-on-exec keeps both ends out of the new program.
  if (::pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return nullptr;
  }
  if (pid == 0) {
    // The write end stays open across exec; Xvfb writes its display number there.
    const int out = ::dup(fds[1]);
    // The duplicate lacks the close-on-exec flag, so this is the number Xvfb can use.
    const std::string fd = std::to_string(out);
    const int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, STDOUT_FILENO);
      ::dup2(devnull, STDERR_FILENO);
    }
    ::execl(xvfb.constData(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten",
            "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  for (;;) {
    const int ready = ::poll(&p, 1, kStartTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char c = 0;
    const ssize_t n = ::read(fds[0], &c, 1);
    // "99" and a newline give display ":99". If exec fails, the child's exit closes the last write
    // end and read returns 0, which works only because the parent closed its own copy.
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  ::close(fds[0]);
  // No digits means a timeout or a child that died; it is reaped either way.
  if (number.empty()) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    return nullptr;
  }
  return std::unique_ptr<X11Display>(
      new X11Display(pid, QStringLiteral(":") + QString::fromStdString(number)));
}

X11Display::~X11Display() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace qvtest

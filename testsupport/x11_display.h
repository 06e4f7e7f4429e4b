#pragma once
// A private X server for tests that need the real desktop path (drag and
// drop between programs, real pointer input): Xvfb on a display it picks
// itself, ended with the object.

#include <QString>

#include <memory>

namespace qvtest {

class X11Display {
 public:
  // Starts Xvfb (-displayfd) and waits until it accepts clients; null when
  // Xvfb is missing or does not start.
  static std::unique_ptr<X11Display> start();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;

  // ":<n>", for DISPLAY.
  const QString& name() const { return name_; }

 private:
  X11Display(int pid, QString name) : pid_(pid), name_(std::move(name)) {}
  int pid_;
  QString name_;
};

// The program's full path on PATH, or "".
QString findProgram(const char* name);

}  // namespace qvtest

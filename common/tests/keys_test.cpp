#include "platform/keys.h"

#include "common/QvCommon.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

// A control's key handler: translate the event, then ask CheckCtrlAltB.
class Control : public QWidget {
 public:
  std::vector<int32_t> answers;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    const qv::KeyMessage m = qv::keyMessage(*e);
    answers.push_back(CheckCtrlAltB(m.key, m.repeat, m.flags));
  }
  void keyReleaseEvent(QKeyEvent* e) override { qv::keyMessage(*e); }
};

Qt::KeyboardModifier modifierOf(Qt::Key key) {
  if (key == Qt::Key_Control) return Qt::ControlModifier;
  if (key == Qt::Key_Alt) return Qt::AltModifier;
  return Qt::NoModifier;
}

// Presses the keys in order (each event carrying the modifiers held so far,
// as the window system reports them), then releases them.
std::vector<int32_t> pressInOrder(Control& control, const std::vector<Qt::Key>& keys) {
  control.answers.clear();
  Qt::KeyboardModifiers held;
  for (Qt::Key k : keys) {
    held |= modifierOf(k);
    QKeyEvent e(QEvent::KeyPress, k, held);
    QApplication::sendEvent(&control, &e);
  }
  for (Qt::Key k : keys) {
    held &= ~modifierOf(k);
    QKeyEvent e(QEvent::KeyRelease, k, held);
    QApplication::sendEvent(&control, &e);
  }
  return control.answers;
}

// Keys held before any control translated a key message count: the key
// state follows the whole application from its start. (First in this file, so
// nothing else has asked for the key state yet.)
TEST(CheckCtrlAltB, KeysHeldBeforeAnyControlAsked) {
  qv::resetKeyState();
  QWidget window;
  QTest::keyPress(&window, Qt::Key_Control);
  EXPECT_EQ(CheckCtrlAltB(0x42, 1, 0x2000), 1);
  QTest::keyPress(&window, Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(CheckCtrlAltB(0x12, 1, 0x2000), 1);
  QTest::keyRelease(&window, Qt::Key_B, Qt::ControlModifier);
  QTest::keyRelease(&window, Qt::Key_Control);
  EXPECT_EQ(CheckCtrlAltB(0x42, 1, 0x2000), 0);
}

TEST(CheckCtrlAltB, AnyOrderOfTheThreeKeysCompletesOnTheLast) {
  qv::resetKeyState();
  Control control;
  std::array<Qt::Key, 3> keys = {Qt::Key_Alt, Qt::Key_B, Qt::Key_Control};
  std::sort(keys.begin(), keys.end());
  int orders = 0;
  do {
    SCOPED_TRACE(testing::Message() << std::hex << keys[0] << " " << keys[1] << " " << keys[2]);
    EXPECT_EQ(pressInOrder(control, {keys.begin(), keys.end()}), (std::vector<int32_t>{0, 0, 1}));
    ++orders;
  } while (std::next_permutation(keys.begin(), keys.end()));
  EXPECT_EQ(orders, 6);
}

TEST(CheckCtrlAltB, OtherCombinationsDoNot) {
  qv::resetKeyState();
  Control control;
  EXPECT_EQ(pressInOrder(control, {Qt::Key_Control, Qt::Key_B}), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(pressInOrder(control, {Qt::Key_Alt, Qt::Key_B}), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(pressInOrder(control, {Qt::Key_Control, Qt::Key_Alt, Qt::Key_C}),
            (std::vector<int32_t>{0, 0, 0}));
}

TEST(CheckCtrlAltB, FlagsAndKeyState) {
  qv::resetKeyState();
  Control control;
  QKeyEvent ctrl(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
  QApplication::sendEvent(&control, &ctrl);
  EXPECT_EQ(CheckCtrlAltB(0x42, 1, 0x2000), 1);
  EXPECT_EQ(CheckCtrlAltB(0x42, 1, 0), 0);
  EXPECT_EQ(CheckCtrlAltB(0x43, 1, 0x2000), 0);
  EXPECT_EQ(CheckCtrlAltB(0x12, 1, 0x2000), 0);  // B is not down
  QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
  QApplication::sendEvent(&control, &release);
  EXPECT_EQ(CheckCtrlAltB(0x42, 1, 0x2000), 0);  // Ctrl is not down
}

}  // namespace

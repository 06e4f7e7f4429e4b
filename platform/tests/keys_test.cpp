#include "platform/keys.h"

#include <QKeyEvent>

#include <gtest/gtest.h>

namespace {

QKeyEvent press(Qt::Key key, Qt::KeyboardModifiers mods, bool autoRepeat = false, quint32 native = 0) {
  return QKeyEvent(QEvent::KeyPress, key, mods, native, 0, 0, QString(), autoRepeat);
}

TEST(Keys, VirtualKeyCodes) {
  EXPECT_EQ(qv::virtualKey(Qt::Key_B), 0x42);
  EXPECT_EQ(qv::virtualKey(Qt::Key_7), 0x37);
  EXPECT_EQ(qv::virtualKey(Qt::Key_Control), 0x11);
  EXPECT_EQ(qv::virtualKey(Qt::Key_Alt), 0x12);
  EXPECT_EQ(qv::virtualKey(Qt::Key_Shift), 0x10);
  EXPECT_EQ(qv::virtualKey(Qt::Key_F1), 0x70);
  EXPECT_EQ(qv::virtualKey(Qt::Key_Delete), 0x2E);
  EXPECT_EQ(qv::virtualKey(Qt::Key_Left), 0x25);
  EXPECT_EQ(qv::virtualKey(Qt::Key_Enter), 0x0D);
  EXPECT_EQ(qv::virtualKey(Qt::Key_unknown), 0);
}

TEST(Keys, MessageFlags) {
  qv::resetKeyState();
  // Ctrl+Alt+B, first press: scan code 0x30 with the Alt bit.
  auto m = qv::keyMessage(press(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier));
  EXPECT_EQ(m.key, 0x42);
  EXPECT_EQ(m.repeat, 1);
  EXPECT_EQ(m.flags, 0x2030);
  EXPECT_TRUE(qv::keyDownAtMessage(qv::vk::B));
  EXPECT_TRUE(qv::keyDownAtMessage(qv::vk::Control));
  // Held down: the previous-state bit.
  EXPECT_EQ(qv::keyMessage(press(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, true)).flags, 0x6030);
  // A native X11 key code gives the scan code (evdev code + 8).
  EXPECT_EQ(qv::keyMessage(press(Qt::Key_B, Qt::NoModifier, false, 56)).flags, 0x30);
  EXPECT_EQ(qv::keyMessage(press(Qt::Key_Left, Qt::NoModifier)).flags & qv::keyflag::Extended,
            qv::keyflag::Extended);
  // Alt itself is down for its own message.
  EXPECT_EQ(qv::keyMessage(press(Qt::Key_Alt, Qt::NoModifier)).flags, 0x2038);
  // Releases.
  const QKeyEvent up(QEvent::KeyRelease, Qt::Key_B, Qt::NoModifier);
  m = qv::keyMessage(up);
  EXPECT_EQ(m.flags, 0xC030);
  EXPECT_FALSE(qv::keyDownAtMessage(qv::vk::B));
  EXPECT_FALSE(qv::keyDownAtMessage(qv::vk::Control));
}

}  // namespace

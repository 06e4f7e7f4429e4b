#pragma once
// Keyboard state and key messages in the Windows form the controls' key
// handlers work with: virtual-key codes, and the key flags of a key message
// (the high word of its key data: scan code in bits 0-7, 0x100 extended key,
// 0x2000 Alt down, 0x4000 key was already down, 0x8000 key released).

#include <cstdint>

class QKeyEvent;

namespace qv {

namespace vk {
enum : int32_t {
  Back = 0x08,
  Tab = 0x09,
  Return = 0x0D,
  Shift = 0x10,
  Control = 0x11,
  Menu = 0x12,  // Alt
  Escape = 0x1B,
  Space = 0x20,
  Delete = 0x2E,
  B = 0x42,
};
}  // namespace vk

namespace keyflag {
enum : int32_t { Extended = 0x100, AltDown = 0x2000, WasDown = 0x4000, Released = 0x8000 };
}

// A key message as a Windows key handler sees it.
struct KeyMessage {
  int32_t key = 0;     // virtual-key code, 0 when the key has none
  int32_t repeat = 1;  // repeat count
  int32_t flags = 0;   // key flags
};

// Translate a Qt key event (press or release) into a key message, and record
// the key's new state first. Call it from keyPressEvent/keyReleaseEvent.
KeyMessage keyMessage(const QKeyEvent& event);

// The virtual-key code of a Qt key (Qt::Key), 0 when there is none.
int32_t virtualKey(int qtKey);

// Key state as of the key message being handled: true while the key is down.
// Fed by keyMessage() and by an application-wide event filter that
// installKeyTracking() puts in place (keyMessage() and keyDownNow() install
// it as well).
bool keyDownAtMessage(int32_t vk);
// The live state: the message-time state, and for Shift, Ctrl and Alt also
// the modifiers the window system reports right now.
bool keyDownNow(int32_t vk);

// Track key presses and releases of the whole application (GUI thread; safe
// to call more than once).
void installKeyTracking();

// Forget every recorded key (tests).
void resetKeyState();

}  // namespace qv

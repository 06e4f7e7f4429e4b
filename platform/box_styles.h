#pragma once
// Message box styles and answers, apart from the interaction seam so that
// code without widgets can name them.

namespace qv {

// Message box styles and answers keep their Windows values, since callers
// combine and compare them as numbers.
namespace mb {
enum : unsigned {
  Ok = 0x0,
  OkCancel = 0x1,
  AbortRetryIgnore = 0x2,
  YesNoCancel = 0x3,
  YesNo = 0x4,
  RetryCancel = 0x5,
  IconStop = 0x10,
  IconQuestion = 0x20,
  IconExclamation = 0x30,
  IconInformation = 0x40,
  DefButton2 = 0x100,
  DefButton3 = 0x200,
  TypeMask = 0xF,
  IconMask = 0xF0,
  DefMask = 0xF00,
};
}  // namespace mb

namespace answer {
enum : int { Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };
}

}  // namespace qv

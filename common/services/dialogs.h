#pragma once
// The packet-size dialog and the rename dialog. Their widgets carry the
// control ids as object names: dialog "129" with label "10003", edit "1000"
// and the fixed label "kbyte"; dialog "10098" with edit "10004"; OK "1",
// Cancel "2".

#include "common/services/settings.h"

#include <QDialog>

#include <cstdint>

class QLineEdit;

namespace qv {

// Smallest and largest packet size in KiB.
inline constexpr int kMinPacketKiB = 20;
inline constexpr int kMaxPacketKiB = settings::kBlockSizeMaxKiB;  // the transfer buffers' bound
// Longest name the rename dialog takes.
inline constexpr int kRenameMaxChars = 165;

class PacketSizeDialog : public QDialog {
 public:
  PacketSizeDialog(int32_t value, int16_t lang, QWidget* parent = nullptr);
  int32_t value() const { return value_; }
  void accept() override;

 private:
  int16_t lang_;
  int32_t value_;
  QLineEdit* edit_;
};

class RenameDialog : public QDialog {
 public:
  RenameDialog(const QString& name, int16_t lang, QWidget* parent = nullptr);
  QString name() const;
  void accept() override;

 private:
  int16_t lang_;
  QString previous_;
  QLineEdit* edit_;
};

}  // namespace qv

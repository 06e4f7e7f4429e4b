// Any bytes as a load list, read in both modes, whole and in pieces of sizes
// taken from the input (after a first attempt given up half way). The pieces
// must not change the result, UTF-8 is decided as one decode of the whole list
// decides it, and every entry's fields stay within what its record gave.
#include "attach/fuzz/fuzz_check.h"
#include "attach/load_list.h"

#include <QByteArray>
#include <QStringDecoder>

#include <algorithm>
#include <cstdint>

namespace {

using namespace qv::attach;

bool sameEntries(const LoadList& a, const LoadList& b) {
  if (a.status != b.status || a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i) {
    const AttachItem &x = *a.entries[i], &y = *b.entries[i];
    if (x.name != y.name || x.serverName != y.serverName || x.savedName != y.savedName || x.url != y.url ||
        x.fileId != y.fileId || x.size != y.size || x.indent != y.indent || x.locked != y.locked ||
        x.updateSecurityValue != y.updateSecurityValue || x.orderKey != y.orderKey)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  const LoadList::Status expected = bytes.isEmpty()      ? LoadList::Status::NothingRead
                                    : decoder.hasError() ? LoadList::Status::NotUtf8
                                                         : LoadList::Status::Read;
  for (bool protectedMode : {false, true}) {
    const LoadListOptions options{protectedMode, 1};
    const LoadList whole = readLoadList(bytes, options);
    check(whole.status == expected);
    LoadListReader reader(options);
    reader.add(bytes.first(bytes.size() / 2));
    reader.restart();
    for (qsizetype at = 0; at < bytes.size();) {
      const qsizetype step =
          std::min<qsizetype>(1 + static_cast<unsigned char>(bytes[at]) % 17, bytes.size() - at);
      reader.add(bytes.sliced(at, step));
      at += step;
    }
    check(reader.size() == bytes.size());
    check(sameEntries(whole, reader.finish()));
    for (const auto& e : whole.entries) {
      check(e != nullptr);
      check(e->name.size() <= text.size() && e->url.size() <= text.size());
      check(!e->name.contains(u'\n') && !e->url.contains(u'\n'));
    }
  }
  return 0;
}

// Any bytes as a load list: decoded as the control decodes the file, then read
// in both modes. Every entry's fields must stay within what the record gave.
#include "attach/load_list.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qv::attach;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const LoadListFile file = decodeLoadList(bytes);
  if (file.status != LoadListFile::Status::Read) return 0;
  for (bool protectedMode : {false, true}) {
    const auto entries = readLoadList(file.text, {protectedMode, 1});
    for (const auto& e : entries) {
      if (!e) std::abort();
      // A record's lines are parts of the text: nothing longer can come out.
      if (e->name.size() > file.text.size() || e->url.size() > file.text.size()) std::abort();
      if (e->name.contains(u'\n') || e->url.contains(u'\n')) std::abort();
    }
  }
  return 0;
}

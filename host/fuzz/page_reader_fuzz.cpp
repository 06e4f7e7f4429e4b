// libFuzzer target of the page reader: any bytes are read as a page; every
// element must carry a line of the page, and reading must give the same page
// twice.

#include "host/page_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString html = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const qvhost::Page page = qvhost::readPage(html);
  const int lines = int(html.count(QLatin1Char('\n'))) + 1;
  auto inPage = [lines](int line) { return line >= 1 && line <= lines; };
  if (!inPage(page.onloadLine) || page.stopped) std::abort();
  for (const qvhost::PageElement& e : page.elements) {
    if (!inPage(e.line) || !inPage(e.textLine) || !inPage(e.codeLine)) std::abort();
    if (e.heading < 0 || e.heading > 6) std::abort();
    if (e.kind == qvhost::PageElement::Kind::Script && e.forId.isEmpty() != e.eventName.isEmpty())
      std::abort();
  }
  const qvhost::Page again = qvhost::readPage(html);
  if (again.elements.size() != page.elements.size() || again.title != page.title) std::abort();
  // A stop that answers true at once ends the reading without a fault.
  (void)qvhost::readPage(html, [] { return true; });
  return 0;
}

/*
 * Keeps the built-in documents in one table that is filled on the first call and returned by
 * reference, so the reference stays valid while the program runs. "library" names no body, which
 * leaves both its body pointers null.
 */
#include "server/samples.h"

namespace qvserver {

const std::vector<SampleDocument>& sampleDocuments() {
  // Initialised once, even when several threads make the first call together.
  static const std::vector<SampleDocument> docs = {
      {"demo",
       {{"readme.txt",
         "This is the demo document of qvserver.\n"
         "Add files, delete, rename and reorder them in the attachment list,\n"
         "then press Save; Reload shows what the server stored.\n",
         2},
        {"agenda.txt", "1. Welcome\n2. Status of the project\n3. Next steps\n", 2},
        {"\xE8\xA6\x8B\xE7\xA9\x8D\xE6\x9B\xB8.txt",  // "estimate" in Japanese
         "\xE9\x87\x91\xE9\xA1\x8D: 120,000\n", 3},
        {"budget.csv", "item,amount\nhardware,1200\nsoftware,800\n", 1}},
       "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 "
       "Welcome to the {\\b demo} document.\\par Its attachments are listed below.\\par}",
       "Welcome to the demo document.\r\nIts attachments are listed below.\r\n"},
      {"library",
       {{"template.txt", "A template from the document library.\n", 2},
        {"checklist.txt", "[ ] read\n[ ] sign\n[ ] file\n", 2}}},
  };
  return docs;
}

}  // namespace qvserver

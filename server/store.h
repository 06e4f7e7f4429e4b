#pragma once
// The demo server's document store: a folder with one subfolder per
// document. Each document holds its attachment list (manifest.tsv) and the
// attachment contents (files/<blob>), named only by numbers the store
// assigns. File identifiers are unique across the whole store.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvserver {

struct Record {
  std::string id;          // file identifier, decimal
  std::string blob;        // content file under files/
  std::string name;        // display name
  std::string storedName;  // file name under which the file is stored
  int indent = 0;
  int locked = 0;
  int updateSecurity = 1;
};

// The body text of a document, as the body control saves it.
struct Body {
  std::string rtf;   // RTF
  std::string text;  // the same text as plain UTF-8
  std::string name;  // the "name" field of the save
};

// Where the content of a record to commit comes from.
struct Content {
  enum class Kind { Keep, Bytes, CopyOf };
  Kind kind = Kind::Keep;
  const std::string* bytes = nullptr;  // Kind::Bytes, owned by the caller
  std::filesystem::path source;        // Kind::CopyOf
};

class Store {
 public:
  explicit Store(std::filesystem::path root);

  // Creates the folder when missing and, when it holds no document yet, the
  // sample documents "demo" and "library". False with *error on failure.
  bool open(std::string* error);

  const std::filesystem::path& root() const { return root_; }
  // Held by callers around every read-plan-commit sequence.
  std::mutex& mutex() { return mutex_; }

  static bool validDocumentId(std::string_view id);
  static bool validFileId(std::string_view id);

  bool exists(const std::string& doc) const;
  // The document's records in list order (empty for an unknown document);
  // nothing when the manifest cannot be read.
  std::optional<std::vector<Record>> records(const std::string& doc) const;
  std::filesystem::path contentPath(const std::string& doc, const Record& r) const;
  // The document holding a file identifier, if any.
  std::optional<std::string> documentOf(const std::string& fileId) const;
  std::vector<std::string> documents() const;

  // The document's body; nothing when none was stored.
  std::optional<Body> body(const std::string& doc) const;
  bool writeBody(const std::string& doc, const Body& body, std::string* error);

  // Replaces the document's list by `records` (ids of new records empty,
  // content given per record). New contents are written first, the
  // manifest is then replaced in one rename, and contents no longer
  // referenced are removed last.
  bool commit(const std::string& doc, std::vector<Record> records, const std::vector<Content>& contents,
              std::string* error);

 private:
  std::filesystem::path docPath(const std::string& doc) const;
  bool writeManifest(const std::string& doc, const std::vector<Record>& records, std::string* error);
  bool nextNumbers(int count, std::vector<std::string>* out, std::string* error);
  bool createSamples(std::string* error);

  std::filesystem::path root_;
  std::mutex mutex_;
};

// Writes bytes to a file through a temporary file and a rename.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error);
bool readWholeFile(const std::filesystem::path& path, std::string* out);

}  // namespace qvserver

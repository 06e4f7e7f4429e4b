#pragma once
// The demo server's document store: a folder with one subfolder per
// document. Each document holds its attachment list (manifest.tsv) and the
// attachment contents (files/<blob>), named only by numbers the store
// assigns. File identifiers are unique across the whole store.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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
  enum class Kind { Keep, Bytes, CopyOf, MoveFrom };
  Kind kind = Kind::Keep;
  const std::string* bytes = nullptr;  // Kind::Bytes, owned by the caller
  std::filesystem::path source;        // Kind::CopyOf; Kind::MoveFrom: a file below incoming()
};

// A stored file found by its identifier.
struct StoredFile {
  std::string doc;
  Record record;
  std::uint64_t size = 0;  // of its content
};

// A record of a listing with the size of its content.
struct Listed {
  Record record;
  std::uint64_t size = 0;
};

class Store {
 public:
  explicit Store(std::filesystem::path root);

  // Creates the folder when missing, removes what an interrupted request
  // left behind (uploads, temporary files, contents and bodies no longer
  // referenced), indexes the file identifiers and, when the store holds no
  // document yet, creates the sample documents "demo" and "library". False
  // with *error on failure.
  bool open(std::string* error);

  // A new folder name below the store's upload folder, for one request.
  std::filesystem::path newUploadFolder();

  const std::filesystem::path& root() const { return root_; }
  // The lock of one document, held by callers around every read-plan-commit
  // sequence on it and while they read its contents; requests to different
  // documents run side by side. A caller holds at most one document's lock.
  std::mutex& documentMutex(const std::string& doc);

  static bool validDocumentId(std::string_view id);
  static bool validFileId(std::string_view id);

  bool exists(const std::string& doc) const;
  // The document's records in list order (empty for an unknown document);
  // nothing when the manifest cannot be read.
  std::optional<std::vector<Record>> records(const std::string& doc) const;
  // The same with each content's size, kept by the index (no content file
  // is looked at). The caller holds the document's lock.
  std::optional<std::vector<Listed>> listing(const std::string& doc) const;
  std::filesystem::path contentPath(const std::string& doc, const Record& r) const;
  // The file of any document with this identifier (from an index).
  std::optional<StoredFile> findFile(const std::string& fileId) const;
  // The content of a small stored file (at most kSmallContentBytes), kept
  // in memory after its first read (contents never change once stored);
  // null for a larger file or one that cannot be read. The caller holds the
  // document's lock.
  static constexpr std::size_t kSmallContentBytes = 64 * 1024;
  std::shared_ptr<const std::string> smallContent(const std::string& doc, const Record& r);
  std::vector<std::string> documents() const;

  // The folder of the document's current body (body.rtf, body.txt,
  // body-name.txt); nothing when none was stored.
  std::optional<std::filesystem::path> bodyFolder(const std::string& doc) const;
  // The document's body; nothing when none was stored.
  std::optional<Body> body(const std::string& doc) const;
  bool writeBody(const std::string& doc, const Body& body, std::string* error);
  // Replaces the body by the two files (moved, both below incoming()) and
  // the name, as one unit: a new folder is filled, then renamed into place.
  bool commitBody(const std::string& doc, const std::filesystem::path& rtf, const std::filesystem::path& text,
                  const std::string& name, std::string* error);

  // Replaces the document's list by `records` (ids of new records empty,
  // content given per record). New contents are written first, the
  // manifest is then replaced in one rename, and contents no longer
  // referenced are removed last. The caller holds the document's lock. A
  // copy whose source another document's commit removed meanwhile fails
  // the commit (nothing of it stays).
  bool commit(const std::string& doc, std::vector<Record> records, const std::vector<Content>& contents,
              std::string* error);

 private:
  std::filesystem::path docPath(const std::string& doc) const;
  std::filesystem::path incoming() const;
  bool recover(std::string* error);
  void recoverDocument(const std::string& doc);
  bool writeManifest(const std::string& doc, const std::vector<Record>& records, std::string* error);
  bool nextNumbers(int count, std::vector<std::string>* out, std::string* error);
  bool createSamples(std::string* error);

  void index(const std::string& doc, const Record& r, std::uint64_t size);

  static constexpr std::size_t kDocumentLocks = 256;  // documents share them by hash

  std::filesystem::path root_;
  std::array<std::mutex, kDocumentLocks> documentLocks_;
  mutable std::mutex indexMutex_;            // files_
  std::map<std::string, StoredFile> files_;  // every stored file by identifier
  std::mutex counterMutex_;                  // next-number
  // Small contents by blob (blob numbers are never reused), at most
  // kContentCacheBytes in all.
  static constexpr std::size_t kContentCacheBytes = std::size_t{32} * 1024 * 1024;
  std::mutex cacheMutex_;
  std::map<std::string, std::shared_ptr<const std::string>> contentCache_;
  std::size_t cachedBytes_ = 0;
  void forgetContent(const std::string& blob);
  std::atomic<unsigned> uploads_{0};
};

// Writes bytes to a file through a temporary file and a rename.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string* error);
bool readWholeFile(const std::filesystem::path& path, std::string* out);

}  // namespace qvserver

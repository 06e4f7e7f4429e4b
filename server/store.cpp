/*
 * Keeps each document as a folder with a manifest, content files named by number, and a numbered
 * body folder. A change writes its new files under fresh numbers, makes them current with one
 * rename, and only then deletes the old ones, so a killed process leaves either the old state or
 * the new. Opening the store clears such leftovers and rebuilds the in-memory index of files. The
 * index, the content cache and the number counter each have their own mutex; the lock for a whole
 * document is handed out here but taken by callers.
 */
#include "server/store.h"

#include "server/samples.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace qvserver {
namespace {

constexpr const char* kManifestHeader = "qvserver-manifest 1";
constexpr const char* kManifest = "manifest.tsv";
constexpr const char* kCounter = "next-number";
constexpr const char* kIncoming = "incoming";
constexpr std::string_view kBodyPrefix = "body-";      // body-N: a body, the highest N current
constexpr std::string_view kNewBodyPrefix = ".body-";  // .body-N.new: a body being written
const char* const kBodyFiles[] = {"body.rtf", "body.txt", "body-name.txt"};

// N of a folder named body-N, or -1.
long long bodyNumber(const std::string& name) {
  if (name.compare(0, kBodyPrefix.size(), kBodyPrefix) != 0) return -1;
  const std::string digits = name.substr(kBodyPrefix.size());
  if (!Store::validFileId(digits)) return -1;
  return std::stoll(digits);
}

// Empty fields are kept, so n separators always give n + 1 fields; records() relies on this for
// its count of seven.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  for (;;) {
    const auto at = line.find(sep, start);
    out.push_back(line.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

bool toInt(const std::string& s, int* out) {
  // Nine characters at most keep the value within 999999999, so v cannot overflow a 32-bit int.
  if (s.empty() || s.size() > 9) return false;
  int v = 0;
  std::size_t i = 0;
  const bool negative = s[0] == '-';
  if (negative) i = 1;
  if (i == s.size()) return false;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = negative ? -v : v;
  return true;
}

}  // namespace

// An empty file succeeds with an empty string: the insertion then sets a failure bit on s, not on
// in. When the file cannot be opened, *out is left as it was.
bool readWholeFile(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *out = std::move(s).str();
  return true;
}

// Writes a temporary file beside the target and renames it over, so readers see the old bytes or
// the new ones, never a part. The temporary name depends only on path and process, so two threads
// must not write the same path at once. Recovery finds leftovers by the ".tmp" in their names.
bool writeFileAtomically(const fs::path& path, std::string_view bytes, std::string* error) {
  const fs::path tmp = path.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.flush();
    if (!out) {
      *error = "cannot write " + tmp.string();
      std::error_code ec;
      fs::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) {
    *error = "cannot replace " + path.string() + ": " + ec.message();
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

Store::Store(fs::path root) : root_(std::move(root)) {}

// Documents share a fixed set of locks by hash, so two ids can get the same mutex. A thread that
// holds one must not lock a second, since it may be the same one.
std::mutex& Store::documentMutex(const std::string& doc) {
  return documentLocks_[std::hash<std::string>{}(doc) % kDocumentLocks];
}

// Takes no lock itself; commit() calls it with indexMutex_ held. An entry with the same id is
// replaced.
void Store::index(const std::string& doc, const Record& r, std::uint64_t size) {
  files_[r.id] = StoredFile{doc, r, size};
}

// Ids become folder names. Without dots and slashes in the allowed set, an id cannot lead out of
// the documents folder.
bool Store::validDocumentId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// Also used for blob and body numbers; 18 digits fit in a long long.
bool Store::validFileId(std::string_view id) {
  if (id.empty() || id.size() > 18) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fs::path Store::docPath(const std::string& doc) const { return root_ / "documents" / doc; }

fs::path Store::incoming() const { return root_ / kIncoming; }

// Only makes up a name; the folder is created by whoever uses it. It lies under root_ so that
// files can normally be moved into a document by a rename, which does not work across file
// systems.
fs::path Store::newUploadFolder() {
  return incoming() / (std::to_string(::getpid()) + "-" + std::to_string(++uploads_));
}

bool Store::open(std::string* error) {
  std::error_code ec;
  fs::create_directories(root_ / "documents", ec);
  if (ec) {
    *error = "cannot create the store folder " + root_.string() + ": " + ec.message();
    return false;
  }
  // Recovery comes first because it creates the incoming folder, where the sample bodies are
  // staged.
  if (!recover(error)) return false;
  if (!documents().empty()) return true;
  return createSamples(error);
}

bool Store::recover(std::string* error) {
  std::error_code ec;
  // Uploads still here belong to requests of an earlier run, so the folder starts empty. Only a
  // failure to create it again stops the opening.
  fs::remove_all(incoming(), ec);
  fs::create_directories(incoming(), ec);
  if (ec) {
    *error = "cannot create " + incoming().string() + ": " + ec.message();
    return false;
  }
  // Matches temporary files of the counter, such as next-number.tmp4711, which lie outside the
  // document folders cleaned below.
  for (const auto& e : fs::directory_iterator(root_, ec))
    if (e.path().filename().string().rfind(std::string(kCounter) + ".tmp", 0) == 0) fs::remove(e.path(), ec);
  files_.clear();
  std::vector<std::string> docs;
  for (const auto& e : fs::directory_iterator(root_ / "documents", ec))
    if (e.is_directory() && validDocumentId(e.path().filename().string()))
      docs.push_back(e.path().filename().string());
  for (const std::string& doc : docs) recoverDocument(doc);
  return true;
}

// Removes what a killed request left in one document and indexes its files.
void Store::recoverDocument(const std::string& doc) {
  std::error_code ec;
  const fs::path dir = docPath(doc);
  // An old store kept the body beside the manifest: it becomes a body folder.
  if (fs::exists(dir / "body.rtf") && !bodyFolder(doc)) {
    // Numbers from nextNumbers() start at 1, so a body converted as number 0 gives way to any
    // later save.
    const fs::path fresh = dir / (std::string(kNewBodyPrefix) + "0.new");
    fs::remove_all(fresh, ec);
    fs::create_directory(fresh, ec);
    for (const char* f : kBodyFiles) fs::rename(dir / f, fresh / f, ec);
    fs::rename(fresh, dir / (std::string(kBodyPrefix) + "0"), ec);
  }
  // Looked up after the conversion, so a body-0 folder just made counts as current and is kept.
  const auto current = bodyFolder(doc);
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    const bool staleBody = bodyNumber(name) >= 0 && (!current || e.path() != *current);
    if (staleBody || name.rfind(kNewBodyPrefix, 0) == 0 || name.find(".tmp") != std::string::npos)
      fs::remove_all(e.path(), ec);
  }
  const auto recs = records(doc);
  if (!recs) return;  // unreadable: nothing is removed
  // Content files not named by the manifest are leftovers of an unfinished commit or deletion. A
  // document without a manifest has an empty list, so all its content files go, such as those of a
  // first commit that never got that far.
  std::set<std::string> live;
  for (const Record& r : *recs) {
    live.insert(r.blob);
    const auto size = fs::file_size(contentPath(doc, r), ec);
    // A listed file that cannot be measured stays in the index with size 0.
    index(doc, r, ec ? 0 : size);
  }
  for (const auto& e : fs::directory_iterator(dir / "files", ec))
    if (!live.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
}

bool Store::createSamples(std::string* error) {
  for (const SampleDocument& d : sampleDocuments()) {
    std::vector<Record> records;
    std::vector<Content> contents;
    for (const SampleFile& f : d.files) {
      // id and blob stay empty here; commit() assigns both. The content is passed by pointer into
      // the sample list, which outlives the call.
      Record r;
      r.name = f.name;
      r.storedName = f.name;
      r.updateSecurity = f.updateSecurity;
      records.push_back(r);
      contents.push_back(Content{Content::Kind::Bytes, &f.content, {}});
    }
    if (!commit(d.id, records, contents, error)) return false;
    // A sample with bodyRtf must have bodyText too, as both are turned into strings.
    if (d.bodyRtf && !writeBody(d.id, Body{d.bodyRtf, d.bodyText, "sample"}, error)) return false;
  }
  return true;
}

std::vector<std::string> Store::documents() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "documents", ec)) {
    const std::string name = entry.path().filename().string();
    // A document counts with a manifest or a body alone, whereas exists() asks for the manifest.
    if (validDocumentId(name) && (fs::exists(entry.path() / kManifest) || bodyFolder(name)))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Numbers are compared as integers, so body-10 wins over body-9. Two bodies can stand side by side
// until commitBody() has removed the old one; the higher is then already the current one. A
// missing folder gives nothing.
std::optional<fs::path> Store::bodyFolder(const std::string& doc) const {
  if (!validDocumentId(doc)) return std::nullopt;
  std::optional<fs::path> best;
  long long bestNumber = -1;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(docPath(doc), ec)) {
    const long long n = bodyNumber(e.path().filename().string());
    if (n > bestNumber) {
      bestNumber = n;
      best = e.path();
    }
  }
  return best;
}

std::optional<Body> Store::body(const std::string& doc) const {
  const auto folder = bodyFolder(doc);
  if (!folder) return std::nullopt;
  Body b;
  // Only the RTF is required; a text or name that cannot be read stays empty.
  if (!readWholeFile(*folder / "body.rtf", &b.rtf)) return std::nullopt;
  readWholeFile(*folder / "body.txt", &b.text);
  readWholeFile(*folder / "body-name.txt", &b.name);
  return b;
}

// Stages both texts in an incoming folder and lets commitBody() move them from there. The folder
// is removed on success and on failure.
bool Store::writeBody(const std::string& doc, const Body& body, std::string* error) {
  const fs::path folder = newUploadFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  const bool ok = writeFileAtomically(folder / "body.rtf", body.rtf, error) &&
                  writeFileAtomically(folder / "body.txt", body.text, error) &&
                  commitBody(doc, folder / "body.rtf", folder / "body.txt", body.name, error);
  fs::remove_all(folder, ec);
  return ok;
}

// Takes over the two files by renaming them, so the caller no longer has them afterwards. On
// failure the unfinished folder is removed along with whatever was already moved into it, and the
// current body stays.
bool Store::commitBody(const std::string& doc, const fs::path& rtf, const fs::path& text,
                       const std::string& name, std::string* error) {
  if (!validDocumentId(doc)) {
    *error = "bad document id";
    return false;
  }
  std::vector<std::string> number;
  if (!nextNumbers(1, &number, error)) return false;
  const fs::path dir = docPath(doc);
  const fs::path fresh = dir / (std::string(kNewBodyPrefix) + number[0] + ".new");
  const fs::path target = dir / (std::string(kBodyPrefix) + number[0]);
  // Must be found before the rename below; afterwards this would return the new folder, and the
  // last step would delete it.
  const auto old = bodyFolder(doc);
  std::error_code ec;
  fs::create_directories(fresh, ec);
  if (!ec) fs::rename(rtf, fresh / "body.rtf", ec);
  if (!ec) fs::rename(text, fresh / "body.txt", ec);
  if (ec) *error = "cannot write the body: " + ec.message();
  bool ok = !ec && writeFileAtomically(fresh / "body-name.txt", name, error);
  if (ok) {
    fs::rename(fresh, target, ec);  // the commit
    ok = !ec;
    if (!ok) *error = "cannot write the body: " + ec.message();
  }
  if (!ok) {
    fs::remove_all(fresh, ec);
    return false;
  }
  // A failure here does no harm to the result: the lower number loses in bodyFolder(), and the
  // next recovery removes it.
  if (old) fs::remove_all(*old, ec);
  return true;
}

bool Store::exists(const std::string& doc) const {
  return validDocumentId(doc) && fs::exists(docPath(doc) / kManifest);
}

// A document without a manifest gives an empty list, while a manifest that cannot be read or
// parsed gives nothing. Callers must keep the two apart: commit() refuses the second case rather
// than overwrite a damaged list.
std::optional<std::vector<Record>> Store::records(const std::string& doc) const {
  std::vector<Record> out;
  if (!exists(doc)) return out;
  std::string text;
  if (!readWholeFile(docPath(doc) / kManifest, &text)) return std::nullopt;
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kManifestHeader) return std::nullopt;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const auto f = split(line, '\t');
    if (f.size() != 7) return std::nullopt;
    Record r;
    r.id = f[0];
    r.blob = f[1];
    r.name = f[2];
    r.storedName = f[3];
    if (!validFileId(r.id) || !validFileId(r.blob) || !toInt(f[4], &r.indent) || !toInt(f[5], &r.locked) ||
        !toInt(f[6], &r.updateSecurity))
      return std::nullopt;
    out.push_back(std::move(r));
  }
  return out;
}

fs::path Store::contentPath(const std::string& doc, const Record& r) const {
  return docPath(doc) / "files" / r.blob;
}

// Sizes come from the index, so no content file is touched. An id that is not indexed for this
// document shows size 0.
std::optional<std::vector<Listed>> Store::listing(const std::string& doc) const {
  auto recs = records(doc);
  if (!recs) return std::nullopt;
  std::vector<Listed> out;
  out.reserve(recs->size());
  std::lock_guard lock(indexMutex_);
  for (Record& r : *recs) {
    const auto it = files_.find(r.id);
    const std::uint64_t size = it != files_.end() && it->second.doc == doc ? it->second.size : 0;
    out.push_back(Listed{std::move(r), size});
  }
  return out;
}

// Returns a copy, which stays usable after the lock is released and the entry is replaced.
std::optional<StoredFile> Store::findFile(const std::string& fileId) const {
  std::lock_guard lock(indexMutex_);
  const auto it = files_.find(fileId);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

// Null means too large or unreadable. The cache can be keyed by blob alone because numbers are
// unique across the store and changed content gets a new one. The file is read without the cache
// lock, so a slow disk does not hold up other readers.
std::shared_ptr<const std::string> Store::smallContent(const std::string& doc, const Record& r) {
  {
    std::lock_guard lock(cacheMutex_);
    if (const auto it = contentCache_.find(r.blob); it != contentCache_.end()) return it->second;
  }
  const fs::path path = contentPath(doc, r);
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec || size > kSmallContentBytes) return nullptr;
  auto bytes = std::make_shared<std::string>();
  if (!readWholeFile(path, bytes.get()) || bytes->size() > kSmallContentBytes) return nullptr;
  std::lock_guard lock(cacheMutex_);
  // When the new bytes do not fit, the whole cache is dropped instead of single entries. Callers
  // still using old content keep it alive through their shared pointers.
  if (cachedBytes_ + bytes->size() > kContentCacheBytes) {
    contentCache_.clear();
    cachedBytes_ = 0;
  }
  cachedBytes_ += bytes->size();
  contentCache_[r.blob] = bytes;
  return bytes;
}

void Store::forgetContent(const std::string& blob) {
  std::lock_guard lock(cacheMutex_);
  const auto it = contentCache_.find(blob);
  if (it == contentCache_.end()) return;
  cachedBytes_ -= it->second->size();
  contentCache_.erase(it);
}

// The counter file holds the next free number: with "7" and a count of 3, out gets 7, 8 and 9 and
// the file becomes 10. A missing file starts at 1. One counter serves file ids, blobs and bodies
// of all documents, which keeps ids unique in the index. The file is written before any number is
// used, so a failed commit leaves a gap, not a number given twice. On failure out may already be
// filled and must be ignored.
bool Store::nextNumbers(int count, std::vector<std::string>* out, std::string* error) {
  std::lock_guard lock(counterMutex_);
  std::string text;
  long long next = 1;
  if (readWholeFile(root_ / kCounter, &text)) {
    try {
      next = std::max(1LL, std::stoll(text));
    } catch (...) {
      *error = "the store's counter file is damaged";
      return false;
    }
  }
  for (int i = 0; i < count; ++i) out->push_back(std::to_string(next + i));
  return writeFileAtomically(root_ / kCounter, std::to_string(next + count) + "\n", error);
}

// The field order must match the one records() reads back. Names must hold no tab or line break,
// since those separate fields and records.
bool Store::writeManifest(const std::string& doc, const std::vector<Record>& records, std::string* error) {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const Record& r : records)
    text += r.id + '\t' + r.blob + '\t' + r.name + '\t' + r.storedName + '\t' + std::to_string(r.indent) +
            '\t' + std::to_string(r.locked) + '\t' + std::to_string(r.updateSecurity) + '\n';
  return writeFileAtomically(docPath(doc) / kManifest, text, error);
}

// Makes records the complete new list of the document, in that order; a file left out is deleted.
// contents[i] belongs to records[i], and a Keep entry must bring its blob along. Until the
// manifest is replaced, each failure removes the new files and the old list still holds.
bool Store::commit(const std::string& doc, std::vector<Record> records, const std::vector<Content>& contents,
                   std::string* error) {
  if (!validDocumentId(doc) || records.size() != contents.size()) {
    *error = "bad commit";
    return false;
  }
  const auto old = this->records(doc);
  if (!old) {
    *error = "the attachment list of " + doc + " cannot be read";
    return false;
  }
  const fs::path files = docPath(doc) / "files";
  std::error_code ec;
  fs::create_directories(files, ec);
  if (ec) {
    *error = "cannot create " + files.string() + ": " + ec.message();
    return false;
  }
  // A new file needs two numbers, id and blob; a changed one needs a blob only, a kept one none.
  // For a new, a changed and a kept file that is 3: from 20 on, the new file gets id 20 and blob
  // 21, the changed one blob 22. The loop below must draw by the same conditions.
  int needed = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    needed += (records[i].id.empty() ? 1 : 0) + (contents[i].kind != Content::Kind::Keep ? 1 : 0);
  std::vector<std::string> numbers;
  if (needed > 0 && !nextNumbers(needed, &numbers, error)) return false;
  std::size_t n = 0;
  std::vector<fs::path> written;
  std::vector<std::uint64_t> sizes(records.size(), 0);
  {
    // Kept files carry their known size over; for the others the value is replaced once the
    // content is stored.
    std::lock_guard lock(indexMutex_);
    for (std::size_t i = 0; i < records.size(); ++i)
      if (const auto it = files_.find(records[i].id); it != files_.end() && it->second.doc == doc)
        sizes[i] = it->second.size;
  }
  // Old blobs are never overwritten, so deleting the new ones is enough to go back. Uploads
  // already moved in are deleted as well.
  auto undo = [&] {
    for (const fs::path& p : written) fs::remove(p, ec);
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    Record& r = records[i];
    if (r.id.empty()) r.id = numbers[n++];
    const Content& c = contents[i];
    if (c.kind == Content::Kind::Keep) continue;
    r.blob = numbers[n++];
    const fs::path target = files / r.blob;
    bool ok = false;
    if (c.kind == Content::Kind::Bytes) {
      ok = writeFileAtomically(target, *c.bytes, error);
    } else if (c.kind == Content::Kind::MoveFrom) {
      fs::rename(c.source, target, ec);
      ok = !ec;
      if (!ok) *error = "cannot store an uploaded file: " + ec.message();
    } else {
      fs::copy_file(c.source, target, fs::copy_options::overwrite_existing, ec);
      ok = !ec;
      if (!ok) *error = "cannot copy " + c.source.string() + ": " + ec.message();
    }
    if (!ok) {
      undo();
      return false;
    }
    written.push_back(target);
    const auto size = fs::file_size(target, ec);
    sizes[i] = ec ? 0 : size;
  }
  // The commit point: before it everything can be undone, after it only cleanup remains.
  if (!writeManifest(doc, records, error)) {
    undo();
    return false;
  }
  std::set<std::string> live;
  {
    // Old entries go and new ones come under one lock, so findFile() cannot miss a kept file in
    // between.
    std::lock_guard lock(indexMutex_);
    for (const Record& r : *old) files_.erase(r.id);
    for (std::size_t i = 0; i < records.size(); ++i) {
      live.insert(records[i].blob);
      index(doc, records[i], sizes[i]);
    }
  }
  // Blobs carried over by kept records are in live and stay. A file that cannot be removed is left
  // for the next recovery.
  for (const Record& r : *old)
    if (!live.count(r.blob)) {
      forgetContent(r.blob);
      fs::remove(files / r.blob, ec);
    }
  return true;
}

}  // namespace qvserver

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

bool readWholeFile(const fs::path& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  *out = std::move(s).str();
  return true;
}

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

bool Store::validDocumentId(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool Store::validFileId(std::string_view id) {
  if (id.empty() || id.size() > 18) return false;
  return std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

fs::path Store::docPath(const std::string& doc) const { return root_ / "documents" / doc; }

bool Store::open(std::string* error) {
  std::error_code ec;
  fs::create_directories(root_ / "documents", ec);
  if (ec) {
    *error = "cannot create the store folder " + root_.string() + ": " + ec.message();
    return false;
  }
  if (!documents().empty()) return true;
  return createSamples(error);
}

bool Store::createSamples(std::string* error) {
  for (const SampleDocument& d : sampleDocuments()) {
    std::vector<Record> records;
    std::vector<Content> contents;
    for (const SampleFile& f : d.files) {
      Record r;
      r.name = f.name;
      r.storedName = f.name;
      r.updateSecurity = f.updateSecurity;
      records.push_back(r);
      contents.push_back(Content{Content::Kind::Bytes, &f.content, {}});
    }
    if (!commit(d.id, records, contents, error)) return false;
    if (d.bodyRtf && !writeBody(d.id, Body{d.bodyRtf, d.bodyText, "sample"}, error)) return false;
  }
  return true;
}

std::vector<std::string> Store::documents() const {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(root_ / "documents", ec)) {
    const std::string name = entry.path().filename().string();
    if (validDocumentId(name) &&
        (fs::exists(entry.path() / kManifest) || fs::exists(entry.path() / "body.rtf")))
      out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::optional<Body> Store::body(const std::string& doc) const {
  if (!validDocumentId(doc)) return std::nullopt;
  Body b;
  if (!readWholeFile(docPath(doc) / "body.rtf", &b.rtf)) return std::nullopt;
  readWholeFile(docPath(doc) / "body.txt", &b.text);
  readWholeFile(docPath(doc) / "body-name.txt", &b.name);
  return b;
}

bool Store::writeBody(const std::string& doc, const Body& body, std::string* error) {
  if (!validDocumentId(doc)) {
    *error = "bad document id";
    return false;
  }
  std::error_code ec;
  fs::create_directories(docPath(doc), ec);
  if (ec) {
    *error = "cannot create " + docPath(doc).string() + ": " + ec.message();
    return false;
  }
  // The RTF goes last: a body exists once its RTF does.
  return writeFileAtomically(docPath(doc) / "body.txt", body.text, error) &&
         writeFileAtomically(docPath(doc) / "body-name.txt", body.name, error) &&
         writeFileAtomically(docPath(doc) / "body.rtf", body.rtf, error);
}

bool Store::exists(const std::string& doc) const {
  return validDocumentId(doc) && fs::exists(docPath(doc) / kManifest);
}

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

std::optional<std::string> Store::documentOf(const std::string& fileId) const {
  for (const std::string& doc : documents()) {
    const auto recs = records(doc);
    if (!recs) continue;
    for (const Record& r : *recs)
      if (r.id == fileId) return doc;
  }
  return std::nullopt;
}

bool Store::nextNumbers(int count, std::vector<std::string>* out, std::string* error) {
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

bool Store::writeManifest(const std::string& doc, const std::vector<Record>& records, std::string* error) {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const Record& r : records)
    text += r.id + '\t' + r.blob + '\t' + r.name + '\t' + r.storedName + '\t' + std::to_string(r.indent) +
            '\t' + std::to_string(r.locked) + '\t' + std::to_string(r.updateSecurity) + '\n';
  return writeFileAtomically(docPath(doc) / kManifest, text, error);
}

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
  int needed = 0;
  for (std::size_t i = 0; i < records.size(); ++i)
    needed += (records[i].id.empty() ? 1 : 0) + (contents[i].kind != Content::Kind::Keep ? 1 : 0);
  std::vector<std::string> numbers;
  if (needed > 0 && !nextNumbers(needed, &numbers, error)) return false;
  std::size_t n = 0;
  std::vector<fs::path> written;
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
  }
  if (!writeManifest(doc, records, error)) {
    undo();
    return false;
  }
  std::set<std::string> live;
  for (const Record& r : records) live.insert(r.blob);
  for (const Record& r : *old)
    if (!live.count(r.blob)) fs::remove(files / r.blob, ec);
  return true;
}

}  // namespace qvserver

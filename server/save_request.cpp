/*
 * Turns the parsed parts of a form into one change of the store: applySave for the attachment
 * list, applyBodySave for the body. applySave checks the form's shape, pairs each file with its
 * uploadFiles entry, has parseInfoFile read the wanted list and walks its lines against the stored
 * records to plan the new one. Every check comes before the single commit at the end, so a refused
 * request leaves the store as it was. Faults in the request are answered 400, failures to read or
 * store 500.
 */
#include "server/save_request.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace qvserver {
namespace {

bool hasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

bool validName(std::string_view s) {
  return !s.empty() && s.size() <= kMaxNameBytes && validUtf8(s) && !hasControl(s);
}

// A file name that is one plain component.
bool validFileName(std::string_view s) {
  return validName(s) && s != "." && s != ".." && s.find('/') == std::string_view::npos &&
         s.find('\\') == std::string_view::npos;
}

// Six digits at most keep v within an int. Leading zeros pass, so "007" is 7; *out is written on
// success only.
bool parseSmallNumber(std::string_view s, int max, int* out) {
  if (s.empty() || s.size() > 6) return false;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > max) return false;
  *out = v;
  return true;
}

// "prefix[N]" with N decimal; -1 otherwise.
int indexedName(const std::string& name, const std::string& prefix) {
  // The shortest match is the prefix plus "[0]", hence 3. For "attach[12]" the prefix has 6
  // characters, and the 10 - 6 - 2 = 2 characters from position 7 are "12".
  if (name.size() < prefix.size() + 3 || name.compare(0, prefix.size(), prefix) != 0 ||
      name[prefix.size()] != '[' || name.back() != ']')
    return -1;
  const std::string digits = name.substr(prefix.size() + 1, name.size() - prefix.size() - 2);
  // One spelling per index: otherwise "attach[1]" and "attach[01]" would pass the check for
  // repeated names as two fields.
  if (digits.size() > 1 && digits[0] == '0') return -1;
  int n = 0;
  return parseSmallNumber(digits, kMaxUploadFiles, &n) ? n : -1;
}

SaveOutcome bad(std::string text) { return SaveOutcome{400, std::move(text)}; }

struct Upload {
  std::string name;  // last component of the multipart file name
  // Points into the caller's list of parts, which must outlive it.
  const FormPart* part = nullptr;
};

Content movedFrom(const Upload& u) { return Content{Content::Kind::MoveFrom, nullptr, u.part->file}; }

}  // namespace

// The lead byte gives the number of following bytes and the top bits, and each following byte adds
// six more: E2 82 AC goes from 0x2 over 0x82 to 0x20AC.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    // The index of the sequence's last byte must lie inside the text; this refuses a cut-off
    // sequence and keeps the loop below in bounds.
    if (i + std::size_t(extra) >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses code points written longer than needed, surrogates and values above 0x10FFFF. C0 AF,
    // for instance, would be a second spelling of "/" that a search for that character misses.
    if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Takes both separators, so "C:\docs\a.txt" and "docs/a.txt" give "a.txt". A name ending in a
// separator gives an empty string, which validFileName refuses.
std::string lastComponent(const std::string& filename) {
  const auto at = filename.find_last_of("/\\");
  return at == std::string::npos ? filename : filename.substr(at + 1);
}

// Replaces character by character, so "a:b?.txt" becomes "a_b_.txt". applySave uses it to
// recognise the upload that belongs to a changed line.
std::string safeName(std::string name) {
  for (char& c : name)
    if (std::string_view("\\:/*?\"<>|").find(c) != std::string_view::npos) c = '_';
  return name;
}

// Stops at the first fault, naming the line counted from 1. Empty input is valid and gives an
// empty list.
std::optional<std::vector<InfoLine>> parseInfoFile(std::string_view bytes, std::string* error) {
  if (bytes.size() > kMaxInfoFileBytes) {
    *error = "the info file is larger than " + std::to_string(kMaxInfoFileBytes) + " bytes";
    return std::nullopt;
  }
  if (!validUtf8(bytes)) {
    *error = "the info file is not UTF-8";
    return std::nullopt;
  }
  std::vector<InfoLine> lines;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // The last line needs its CR LF as well.
    const std::size_t end = bytes.find("\r\n", pos);
    const std::size_t number = lines.size() + 1;
    if (end == std::string_view::npos) {
      *error = "info file line " + std::to_string(number) + " does not end with CR LF";
      return std::nullopt;
    }
    if (lines.size() >= kMaxInfoLines) {
      *error = "the info file has more than " + std::to_string(kMaxInfoLines) + " lines";
      return std::nullopt;
    }
    const std::string_view line = bytes.substr(pos, end - pos);
    pos = end + 2;
    std::vector<std::string> f;
    std::size_t start = 0;
    // Empty fields are kept, as their position carries the meaning: a new file's line starts with
    // a tab and splits into "", its name and "0".
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      f.emplace_back(
          line.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    auto fail = [&](const std::string& why) {
      *error = "info file line " + std::to_string(number) + ": " + why;
      return std::nullopt;
    };
    if (f.size() < 3 || f.size() > 4) return fail("expected 3 or 4 tab-separated fields");
    InfoLine l;
    l.fileId = f[0];
    l.name = f[1];
    l.marker = f[2];
    // As applySave reads them: "" keeps a file, "0" adds one, "1" marks a changed file and "2"
    // deletes.
    if (l.marker != "" && l.marker != "0" && l.marker != "1" && l.marker != "2")
      return fail("unknown change marker");
    bool idOk = Store::validFileId(l.fileId);
    if (l.marker == "0")
      idOk = l.fileId.empty();
    else if (l.marker == "1" && l.fileId.empty())
      idOk = true;  // a file added, renamed and deleted again before the save
    if (!idOk) return fail("bad file id");
    if (!validName(l.name)) return fail("bad name");
    if (f.size() == 4) {
      if (l.marker == "2") return fail("a deletion carries no update security");
      int v = 0;
      if (!parseSmallNumber(f[3], 3, &v)) return fail("bad update security value");
      // When the field is missing the value stays unset, which applySave takes as 1 for a new file
      // and as "leave unchanged" for others.
      l.updateSecurity = v;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

SaveOutcome applySave(Store& store, const std::string& doc, const std::vector<FormPart>& parts) {
  if (!Store::validDocumentId(doc)) return bad("bad document id");

  // Form fields and file parts by name.
  std::map<std::string, const FormPart*> byName;
  // The map points into `parts`; nothing is copied.
  for (const FormPart& p : parts) {
    const bool known = p.name == "sizeofUploadFiles" || p.name == "dir" || p.name == "infofile" ||
                       indexedName(p.name, "uploadFiles") >= 0 || indexedName(p.name, "attach") >= 0;
    if (!known) return bad("unexpected field " + p.name.substr(0, 64));
    if (!byName.emplace(p.name, &p).second) return bad("field " + p.name + " appears twice");
    const bool isFile = p.name == "infofile" || indexedName(p.name, "attach") >= 0;
    if (isFile == p.filename.empty())
      return bad("field " + p.name + (isFile ? " carries no file" : " is not a file"));
  }
  // Null means that the field is absent, as opposed to present and empty.
  auto value = [&](const std::string& name) -> const std::string* {
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : &it->second->content;
  };

  const std::string* sizeField = value("sizeofUploadFiles");
  int n = 0;
  if (!sizeField || !parseSmallNumber(*sizeField, kMaxUploadFiles, &n)) return bad("bad sizeofUploadFiles");
  if (const std::string* dir = value("dir");
      dir && (dir->size() > kMaxNameBytes || !validUtf8(*dir) || hasControl(*dir)))
    return bad("bad dir");

  // The count includes the info file: 3 stands for infofile, attach[0] and attach[1], with
  // uploadFiles[0] to uploadFiles[2].
  int uploadFields = 0;
  int fileParts = 0;
  for (const auto& [name, part] : byName) {
    if (indexedName(name, "uploadFiles") >= 0) ++uploadFields;
    if (!part->filename.empty()) ++fileParts;
  }
  if (uploadFields != n || fileParts != n)
    return bad("sizeofUploadFiles is " + std::to_string(n) + " but the request carries " +
               std::to_string(fileParts) + " files and " + std::to_string(uploadFields) +
               " uploadFiles fields");

  // The files in upload order: the info file, then attach[0], attach[1], ...
  std::vector<Upload> uploads;
  for (int i = 0; i < n; ++i) {
    const std::string* listed = value("uploadFiles[" + std::to_string(i) + "]");
    // The info file takes position 0, so uploadFiles[2] belongs to attach[1]. As the counts are
    // already known to match, finding every number from 0 also rules out extra ones.
    const auto part = byName.find(i == 0 ? std::string("infofile") : "attach[" + std::to_string(i - 1) + "]");
    if (!listed || part == byName.end()) return bad("the files are not numbered from 0");
    if (!validFileName(*listed)) return bad("bad file name in uploadFiles[" + std::to_string(i) + "]");
    const std::string last = lastComponent(part->second->filename);
    if (!validFileName(last)) return bad("bad file name in " + part->first);
    if (last != *listed)
      return bad("the file of " + part->first + " is not uploadFiles[" + std::to_string(i) + "]");
    uploads.push_back(Upload{last, part->second});
  }
  if (n == 0) return SaveOutcome{200, "OK: nothing to change"};
  if (uploads[0].name != "QvAttachFiles5.info") return bad("uploadFiles[0] is not the info file");

  std::string error;
  std::string infoBytes;
  // Checked before reading, so that an oversized info file is answered as the client's fault
  // rather than as a failed read.
  if (uploads[0].part->size > kMaxInfoFileBytes)
    return bad("the info file is larger than " + std::to_string(kMaxInfoFileBytes) + " bytes");
  if (!readPart(*uploads[0].part, kMaxInfoFileBytes, &infoBytes))
    return SaveOutcome{500, "the info file cannot be read"};
  const auto lines = parseInfoFile(infoBytes, &error);
  if (!lines) return bad(error);
  const auto current = store.records(doc);
  if (!current) return SaveOutcome{500, "the attachment list cannot be read"};

  // What one line of the info file leaves in the list. `existing` is false for new and copied
  // files; a default Content means that the stored bytes stay.
  struct Planned {
    Record record;
    Content content;
    bool existing = false;
  };
  std::map<std::string, std::size_t> index;  // current records by id
  for (std::size_t i = 0; i < current->size(); ++i) index[(*current)[i].id] = i;
  std::set<std::string> deleted;
  std::set<std::string> seen;
  std::vector<Planned> mentioned;
  // Uploads are used up strictly in order, so the info file must list their lines in the order the
  // files were sent.
  std::size_t next = 1;  // uploads[0] is the info file
  int added = 0, replaced = 0, renamed = 0, copied = 0;
  // New lines still to come: a changed line takes an upload only when one
  // is left over for them.
  auto newLeft = std::size_t(
      std::count_if(lines->begin(), lines->end(), [](const InfoLine& l) { return l.marker == "0"; }));
  // Suppose a line "1" for the stored a.txt is followed by a line "0" for b.txt. If both files
  // were sent, two uploads are left against one new line, so a.txt is taken as changed content and
  // b.txt as the new file. If b.txt alone was sent, one upload is left for one new line, and the
  // first line changes no content, whatever the names are.
  for (const InfoLine& l : *lines) {
    // Lines without an id are exempt, since several new files may be listed.
    if (!l.fileId.empty() && !seen.insert(l.fileId).second)
      return bad("the info file lists file " + l.fileId + " twice");
    if (l.marker == "2") {
      if (index.count(l.fileId)) deleted.insert(l.fileId);  // absent: already deleted
      continue;
    }
    if (l.marker == "1" && l.fileId.empty()) continue;  // never stored
    Planned p;
    if (l.marker == "0") {
      if (next >= uploads.size()) return bad("the info file lists more new files than were sent");
      --newLeft;
      // The shown name comes from the line, the stored name from the upload; the two may differ.
      p.record.name = l.name;
      p.record.storedName = uploads[next].name;
      p.record.updateSecurity = l.updateSecurity.value_or(1);
      p.content = movedFrom(uploads[next]);
      ++next;
      ++added;
      mentioned.push_back(std::move(p));
      continue;
    }
    if (const auto it = index.find(l.fileId); it != index.end()) {
      p.record = (*current)[it->second];
      p.existing = true;
      if (p.record.name != l.name) ++renamed;
    } else {
      // A file of another document, added to this one by identifier.
      const auto other = store.findFile(l.fileId);
      if (!other) return bad("unknown file id " + l.fileId);
      p.record = other->record;
      // The identifier belongs to the other document's file, so the copy goes to the store without
      // one.
      p.record.id.clear();
      p.content = Content{Content::Kind::CopyOf, nullptr, store.contentPath(other->doc, other->record)};
      ++copied;
    }
    // The upload of a changed content is named like the work copy: after
    // the stored name, or after the new name when the file was renamed.
    if (l.marker == "1" && uploads.size() - next > newLeft &&
        (uploads[next].name == safeName(p.record.storedName) || uploads[next].name == safeName(l.name))) {
      p.record.storedName = uploads[next].name;
      p.content = movedFrom(uploads[next]);
      ++next;
      ++replaced;
    }
    p.record.name = l.name;
    // Without a value, the stored or copied record keeps its own.
    if (l.updateSecurity) p.record.updateSecurity = *l.updateSecurity;
    mentioned.push_back(std::move(p));
  }
  // An upload whose name matched no changed line is caught here, so it is reported instead of
  // being dropped silently.
  if (next != uploads.size())
    return bad(std::to_string(uploads.size() - next) + " files were sent that the info file does not list");
  for (const Planned& p : mentioned)
    if (p.existing && deleted.count(p.record.id))
      return bad("file " + p.record.id + " is both kept and deleted");

  // The new order: the info file's when it lists every remaining file,
  // else the stored order with the new files at the end.
  std::set<std::string> mentionedIds;
  for (const Planned& p : mentioned)
    if (p.existing) mentionedIds.insert(p.record.id);
  // With A, B and C stored, lines for C and A and a deletion of B are complete and give the order
  // C, A. If B is not mentioned at all, the order stays A, B, C with the updates to A and C
  // applied.
  bool complete = true;
  for (const Record& r : *current)
    if (!deleted.count(r.id) && !mentionedIds.count(r.id)) complete = false;
  std::vector<Record> records;
  std::vector<Content> contents;
  if (complete) {
    for (Planned& p : mentioned) {
      records.push_back(p.record);
      contents.push_back(p.content);
    }
  } else {
    // Points into `mentioned`, which must not change from here on.
    std::map<std::string, const Planned*> updates;
    for (const Planned& p : mentioned)
      if (p.existing) updates[p.record.id] = &p;
    for (const Record& r : *current) {
      if (deleted.count(r.id)) continue;
      const auto u = updates.find(r.id);
      // A file the info file does not mention stays as it is; only a line with marker "2" removes
      // one.
      records.push_back(u == updates.end() ? r : u->second->record);
      contents.push_back(u == updates.end() ? Content{} : u->second->content);
    }
    for (const Planned& p : mentioned)
      if (!p.existing) {
        records.push_back(p.record);
        contents.push_back(p.content);
      }
  }
  // Passes the whole new list; contents[i] belongs to records[i], which is why both are filled in
  // the same steps above.
  if (!store.commit(doc, records, contents, &error)) return SaveOutcome{500, error};
  return SaveOutcome{200, "OK: " + std::to_string(added) + " added, " + std::to_string(copied) + " copied, " +
                              std::to_string(replaced) + " replaced, " + std::to_string(renamed) +
                              " renamed, " + std::to_string(deleted.size()) + " deleted, " +
                              std::to_string(records.size()) + " files"};
}

// Expects the files rtfbody and plainbody and the fields body.rtf and body.txt, whose content must
// repeat their own name. "name" is optional, and commitBody gets an empty string without it.
SaveOutcome applyBodySave(Store& store, const std::string& doc, const std::vector<FormPart>& parts) {
  if (!Store::validDocumentId(doc)) return bad("bad document id");
  std::map<std::string, const FormPart*> byName;
  for (const FormPart& p : parts) {
    const bool isFile = p.name == "rtfbody" || p.name == "plainbody";
    if (!isFile && p.name != "body.rtf" && p.name != "body.txt" && p.name != "name")
      return bad("unexpected field " + p.name.substr(0, 64));
    if (!byName.emplace(p.name, &p).second) return bad("field " + p.name + " appears twice");
    if (isFile == p.filename.empty())
      return bad("field " + p.name + (isFile ? " carries no file" : " is not a file"));
  }
  for (const char* field : {"body.rtf", "body.txt"}) {
    const auto it = byName.find(field);
    if (it == byName.end() || it->second->content != field) return bad(std::string("bad field ") + field);
  }
  std::string name;
  if (const auto it = byName.find("name"); it != byName.end()) {
    if (it->second->content.size() > kMaxNameBytes || !validUtf8(it->second->content) ||
        hasControl(it->second->content))
      return bad("bad name");
    name = it->second->content;
  }
  const auto rtf = byName.find("rtfbody");
  const auto text = byName.find("plainbody");
  if (rtf == byName.end() || text == byName.end()) return bad("the body needs rtfbody and plainbody");
  if (lastComponent(rtf->second->filename) != "body.rtf" ||
      lastComponent(text->second->filename) != "body.txt")
    return bad("bad body file name");
  const FormPart& rtfPart = *rtf->second;
  const FormPart& textPart = *text->second;
  if (rtfPart.size > kMaxBodyBytes || textPart.size > kMaxBodyBytes) return bad("the body is too large");
  // An empty RTF part is accepted without this test; one of 1 to 4 bytes fails the read and is
  // refused.
  if (rtfPart.size > 0) {
    std::string head;
    std::ifstream in(rtfPart.file, std::ios::binary);
    head.resize(5);
    if (!in.read(head.data(), std::streamsize(head.size())) || head != "{\\rtf")
      return bad("rtfbody is not RTF");
  }
  if (!validUtf8File(textPart.file)) return bad("plainbody is not UTF-8");
  std::string error;
  if (!store.commitBody(doc, rtfPart.file, textPart.file, name, &error)) return SaveOutcome{500, error};
  return SaveOutcome{200, "OK: body stored (" + std::to_string(rtfPart.size) + " bytes of RTF)"};
}

// Reads blocks of 1 MiB, so that a large file is not held in memory whole. At most 3 bytes pass
// from one block to the next.
bool validUtf8File(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  constexpr std::size_t kBlock = 1 << 20;
  std::string block;
  std::string carry;  // an incomplete sequence at the end of the last block
  std::vector<char> buf(kBlock);
  for (;;) {
    in.read(buf.data(), std::streamsize(buf.size()));
    const auto n = std::size_t(in.gcount());
    if (n == 0) break;
    block = carry;
    block.append(buf.data(), n);
    // Keep back the start of a sequence the next block completes.
    std::size_t cut = block.size();
    // Looks for the last lead byte among the final three bytes. If a block ends in E2 82, the
    // second step back finds a lead that needs 3 bytes but has 2, so both wait for the next block.
    // A longer run of following bytes is not held back and is left to validUtf8.
    for (std::size_t back = 1; back <= 3 && back <= block.size(); ++back) {
      const auto c = static_cast<unsigned char>(block[block.size() - back]);
      if ((c & 0xC0) == 0x80) continue;
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (need > back) cut = block.size() - back;
      break;
    }
    carry = block.substr(cut);
    block.resize(cut);
    if (!validUtf8(block)) return false;
  }
  // Bytes still waiting here mean that the file ends inside a sequence. bad() tells a read error
  // from the normal end of the file.
  return !in.bad() && carry.empty();
}

}  // namespace qvserver

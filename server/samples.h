#pragma once
// The sample documents a new store starts with.

#include <string>
#include <vector>

namespace qvserver {

struct SampleFile {
  const char* name;  // display and stored name, UTF-8
  std::string content;
  int updateSecurity;
};

struct SampleDocument {
  const char* id;
  std::vector<SampleFile> files;
  const char* bodyRtf = nullptr;  // no body when null
  const char* bodyText = nullptr;
};

const std::vector<SampleDocument>& sampleDocuments();

}  // namespace qvserver

// The .uvproj reader against the document the XML parser really builds. The
// input is a project file. The reader must end, and keep the device read
// before unless it found the target. The oracle parses the same text on a
// painted stack of its own, measures the deepest element and the most
// attributes on one element of the document the parser built (without
// recursion) and the stack the parse and the document's destruction really
// used, and checks them against the reader's figures: they never exceed them
// (the parse links every element it starts, also when it then fails), equal
// them when the parse succeeded, and the stack the reader gives the parse
// holds what the parse used.
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "agdi/project.h"
#include "agdi/xml_shape.h"
#include "fuzz_support.h"
#include "lowlevel/devdb/xml_file.h"

namespace {

constexpr uint8_t kPaint = 0xA5;

struct oracle_job {
  const std::string* text;
  std::pair<size_t, size_t> shape;  // depth, attributes
  bool error;
};

// Deepest element nesting of the document and the most attributes on one of
// its elements, counted with an explicit stack.
std::pair<size_t, size_t> element_shape(const TiXmlNode* root) {
  size_t deepest = 0, attributes = 0;
  std::vector<std::pair<const TiXmlNode*, size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
      const TiXmlElement* e = c->ToElement();
      if (e == nullptr) continue;
      if (depth + 1 > deepest) deepest = depth + 1;
      size_t n = 0;
      for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) ++n;
      if (n > attributes) attributes = n;
      todo.emplace_back(c, depth + 1);
    }
  }
  return {deepest, attributes};
}

void* oracle_thread(void* arg) {
  auto* job = static_cast<oracle_job*>(arg);
  auto* doc = new TiXmlDocument;
  doc->Parse(job->text->c_str(), nullptr, TIXML_ENCODING_UTF8);
  job->shape = element_shape(doc);
  job->error = doc->Error();
  delete doc;  // recurses as deep as the parse did
  return nullptr;
}

// Runs the oracle on a stack of `size` bytes painted with kPaint; answers the
// document's depth and most attributes, sets `used` to the bytes of stack it
// touched and `error` to whether the parse failed.
std::pair<size_t, size_t> oracle(const std::string& text, size_t size, size_t* used, bool* error) {
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  FUZZ_CHECK(stack != MAP_FAILED);
  std::memset(stack, kPaint, size);
  oracle_job job{&text, {0, 0}, false};
  pthread_attr_t attr;
  FUZZ_CHECK(pthread_attr_init(&attr) == 0);
  FUZZ_CHECK(pthread_attr_setstack(&attr, stack, size) == 0);
  pthread_t t;
  FUZZ_CHECK(pthread_create(&t, &attr, oracle_thread, &job) == 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // The stack grows down: the lowest byte no longer painted marks its depth.
  const auto* bytes = static_cast<const uint8_t*>(stack);
  size_t untouched = 0;
  while (untouched < size && bytes[untouched] == kPaint) ++untouched;
  *used = size - untouched;
  *error = job.error;
  munmap(stack, size);
  return job.shape;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = fuzz::write_file("p.uvproj", data, size);
  project_info record{};
  std::strcpy(record.deviceName, "EARLIER");
  if (project_readUvproj(path.c_str(), "T", &record) == 0) FUZZ_CHECK(std::strcmp(record.deviceName, "EARLIER") == 0);
  FUZZ_CHECK(strnlen(record.deviceName, PROJECT_DEVICE_SIZE) < PROJECT_DEVICE_SIZE);

  // The text the reader hands to the parser (a narrow file; UTF-16 ones are
  // converted first and only run through the reader above).
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) return 0;
  std::string text(reinterpret_cast<const char*>(data), size);
  xml_wholeCharacters(text);
  if (!project_uvprojParsable(text)) return 0;  // the reader does not parse it
  const size_t bound = project_uvprojNestingBound(text);
  const xml_shape shape = xml_parseShape(text.c_str());
  // A stack of ample size for the oracle itself: 4 KB a possible level.
  size_t used = 0;
  bool error = false;
  const auto [depth, attributes] = oracle(text, (size_t(1) << 20) + bound * 4096, &used, &error);
  FUZZ_CHECK(depth <= bound && attributes <= shape.attributes);
  FUZZ_CHECK(error || (depth == bound && attributes == shape.attributes));
  FUZZ_CHECK(used <= project_uvprojStackBytes(bound));
  return 0;
}

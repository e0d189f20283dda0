// The .uvproj reader against the depth the XML parser really reaches. The
// input is a project file. The reader must end, and keep the device read
// before unless it found the target. The oracle parses the same text on a
// painted stack of its own, measures the deepest element of the document the
// parser built (without recursion) and the stack the parse and the document's
// destruction really used, and checks both against the reader's bound: the
// depth never exceeds it, and the stack the reader gives the parse holds what
// the parse used.
#include <pthread.h>
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <tinyxml.h>

#include "agdi/project.h"
#include "fuzz_support.h"
#include "lowlevel/devdb/xml_file.h"

namespace {

constexpr uint8_t kPaint = 0xA5;

struct oracle_job {
  const std::string* text;
  size_t depth;
};

// Deepest element nesting of the document, counted with an explicit stack.
size_t element_depth(const TiXmlNode* root) {
  size_t deepest = 0;
  std::vector<std::pair<const TiXmlNode*, size_t>> todo{{root, 0}};
  while (!todo.empty()) {
    const auto [node, depth] = todo.back();
    todo.pop_back();
    for (const TiXmlNode* c = node->FirstChild(); c != nullptr; c = c->NextSibling()) {
      if (c->ToElement() == nullptr) continue;
      if (depth + 1 > deepest) deepest = depth + 1;
      todo.emplace_back(c, depth + 1);
    }
  }
  return deepest;
}

void* oracle_thread(void* arg) {
  auto* job = static_cast<oracle_job*>(arg);
  auto* doc = new TiXmlDocument;
  doc->Parse(job->text->c_str(), nullptr, TIXML_ENCODING_UTF8);
  job->depth = element_depth(doc);
  delete doc;  // recurses as deep as the parse did
  return nullptr;
}

// Runs the oracle on a stack of `size` bytes painted with kPaint; answers the
// depth and sets `used` to the bytes of stack it touched.
size_t oracle(const std::string& text, size_t size, size_t* used) {
  void* stack = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  FUZZ_CHECK(stack != MAP_FAILED);
  std::memset(stack, kPaint, size);
  oracle_job job{&text, 0};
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
  munmap(stack, size);
  return job.depth;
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
  const size_t bound = project_uvprojNestingBound(text);
  if (bound > PROJECT_UVPROJ_OPENINGS_MAX) return 0;  // the reader does not parse it
  // A stack of ample size for the oracle itself: 4 KB a possible level.
  size_t used = 0;
  const size_t depth = oracle(text, (size_t(1) << 20) + bound * 4096, &used);
  FUZZ_CHECK(depth <= bound);
  FUZZ_CHECK(used <= project_uvprojStackBytes(bound));
  return 0;
}

/*
 * Gives the fuzz targets their file access and failure handling. The first call that needs a path
 * creates a uniquely named folder and registers its removal at exit; later writes reuse it, and
 * writing a name again replaces the earlier content. Setup and write failures abort, while a
 * failed read yields an empty text.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace fuzz {
namespace {

// Empty until the folder exists, which is how scratch_dir and remove_scratch tell whether there is
// one.
std::string g_dir;

void remove_scratch() {
  std::error_code ec;
  if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

}  // namespace

const std::string& scratch_dir() {
  if (g_dir.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarvex-fuzz-XXXXXX";
    // mkdtemp overwrites the X characters in place, so pattern holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    g_dir = pattern + "/";
    std::atexit(remove_scratch);
  }
  return g_dir;
}

std::string write_file(const char* name, const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  // An empty input skips fwrite, and fclose is checked because buffered bytes may fail only when
  // flushed there.
  if (f == nullptr || (size != 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::abort();
  }
  return path;
}

std::string write_file(const char* name, std::string_view text) {
  return write_file(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

void silence_stdout() {
  // Text already buffered must go out before the descriptor is redirected.
  std::fflush(stdout);
  const int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0) {
    dup2(fd, STDOUT_FILENO);
    close(fd);
  }
}

void split_at_nul(const uint8_t* data, size_t size, std::string_view* head, std::string_view* tail) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  *head = all.substr(0, nul);
  *tail = nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1);
}

}  // namespace fuzz

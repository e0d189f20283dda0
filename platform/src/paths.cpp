#include "platform/paths.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

char install_dir[INSTALL_DIR_SIZE] = "";

namespace platform {

void set_install_dir_from(std::string_view path) {
  std::memset(install_dir, 0, sizeof install_dir);
  size_t cut = path.size();
  const size_t back = path.rfind('\\');
  const size_t slash = path.rfind('/');
  size_t sep = std::string_view::npos;
  if (back != std::string_view::npos) sep = back;
  if (slash != std::string_view::npos && (sep == std::string_view::npos || slash > sep)) sep = slash;
  if (sep != std::string_view::npos) cut = sep + 1;
  if (cut > sizeof install_dir - 1) cut = sizeof install_dir - 1;
  std::memcpy(install_dir, path.data(), cut);
}

std::string program_path() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

void init_install_dir_from_program() { set_install_dir_from(program_path()); }

void init_install_dir_from_module(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) != 0 && info.dli_fname != nullptr) {
    char real[4096];
    if (realpath(info.dli_fname, real) != nullptr)
      set_install_dir_from(real);
    else
      set_install_dir_from(info.dli_fname);
  } else {
    init_install_dir_from_program();
  }
}

std::string map_library_name(std::string_view name) {
  if (name.size() >= 4) {
    std::string_view ext = name.substr(name.size() - 4);
    if (ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'l' &&
        (ext[3] | 0x20) == 'l')
      return std::string(name.substr(0, name.size() - 4)) + ".so";
  }
  return std::string(name);
}

bool make_folders(const std::string& path) {
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      std::string part = path.substr(0, i);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

std::string xdg_base_dir(const char* xdgVar, std::string_view underHome) {
  if (const char* x = std::getenv(xdgVar); x != nullptr && *x == '/') return x;
  if (const char* h = std::getenv("HOME"); h != nullptr && *h == '/') return std::string(h) + "/" + std::string(underHome);
  return {};
}

std::string user_cache_dir() { return xdg_base_dir("XDG_CACHE_HOME", ".cache"); }

std::string app_data_dir(std::string_view program) {
  const std::string base = xdg_base_dir("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return {};
  std::string dir = base + "/" + std::string(program);
  if (!make_folders(dir)) return {};
  return dir + "/";
}

std::string to_native_path(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

}  // namespace platform

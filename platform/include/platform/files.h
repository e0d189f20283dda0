// Files as the programs read and write them: an input opened only when it is a
// regular file, and a settings file replaced whole or not at all.
#pragma once

#include <cstdio>
#include <string>

namespace platform {

enum regular_file_status {
  REGULAR_FILE_OK = 0,
  REGULAR_FILE_OPEN_FAILED,  // missing, or not readable
  REGULAR_FILE_NOT_REGULAR,  // a FIFO, a socket, a device or a folder
};

// Opens `path` ("rb") when it names a regular file (symbolic links followed).
// Never waits: a FIFO without a writer is refused, not opened. Null otherwise,
// with the reason in `*status` when it is not null.
FILE* open_regular_file(const char* path, regular_file_status* status = nullptr);

// Replaces the file at `path` with `data` whole: written to a new file in the
// same folder, with `durable` flushed to the disk (so that a power cut leaves
// the old file or the new one), then renamed over `path`. A symbolic link at
// `path` stays and its target is replaced; the old file's permissions carry over
// (a new file gets the process's default ones). When any step fails the old file
// is left as it was and nothing else stays behind. 0 on success, else the
// system's error number of the step that failed.
int write_file_whole(const std::string& path, const std::string& data, bool durable = true);

}  // namespace platform

// Profile-string access to INI files in the classic Windows dialect, for files
// that other programs own and edit (Keil's TOOLS.INI). The rules:
//   - section and key names match without regard to ASCII case; blanks and tabs
//     around section names, keys and values are ignored;
//   - a value read loses one pair of matching surrounding quotes (" or ');
//   - when a section occurs more than once, the first entry of that key in any
//     of them counts, and a new key goes into the first of them;
//   - writing an existing key rewrites its line as "key=value" (the key's spelling
//     and the line end stay); a missing key is added after the last non-blank line
//     of its section; a missing section is added at the end of the file;
//   - a null value deletes the key's line;
//   - every other line stays byte for byte, line ends included; new lines use the
//     line end the file already uses (CRLF for a new file);
//   - lines beginning with ';' are comments, and lines without '=' are kept but
//     never match a key.
// A relative path is taken from the current folder (Windows would look in its
// own system folder); the file is created when a write needs it.
//
// This is not the toolkit's own IniFile reader (lowlevel/fileio), whose rules
// differ on purpose.
#pragma once

#include <cstddef>

namespace platform::profile {

// Copies the value of `key` in `section` (or `def` when there is none; null
// `def` means "") into `buf` of `size` characters, always terminated. Returns
// the number of characters copied without the terminator; a value that does not
// fit is cut and the result is then size - 1. Null section or key give "".
size_t get_string(const char* section, const char* key, const char* def, char* buf, size_t size,
                  const char* path);

// Sets `key` in `section` to `value`, or deletes the key when `value` is null.
// Returns nonzero on success and 0 when the file cannot be read or written,
// section or key is null, or a text holds a line break. Deleting a key that is
// not there succeeds and leaves the file untouched.
int write_string(const char* section, const char* key, const char* value, const char* path);

}  // namespace platform::profile

// Folder listings of the dialogs, in name order ignoring case, so that the lists
// read the same on every file system.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

// The entries of `folder`, without sub-folders whose names begin with '.'; `ec` is
// set when the folder cannot be listed.
std::vector<std::filesystem::directory_entry> sorted_entries(const std::filesystem::path& folder, std::error_code& ec);

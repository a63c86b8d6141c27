#pragma once
// What the Linux backends of files.h and walk.h share beside the resolver (beneath_linux.h).

#include <sys/stat.h>

#include "platform/fs/files.h"

namespace vorn::fs::detail {

FileStatus file_status_of(const struct stat& info);

}  // namespace vorn::fs::detail

/*
 * Moves a finished download from its temporary path to its final one, using only this object's own
 * handle and paths. The first step uses up the handle; the later ones work on paths alone. Callers
 * learn of a failed sync or naming from the return value, but of a failed undo only from the log.
 */
#include "resbuffer/normal/completed_file.h"

#include <cerrno>

#include "base/log.h"

namespace kelt_pcdn::main_access {

// The name promises a whole file. Given before the data is on the disk, a power loss could leave pieces of zeros
// under it.
ResBufferResult CompletedFile::name() {
  LOG_NOTICE("[NormalResBuffer] RenameFileInComplete: %s and close file handle", info_.data_path);
  // A handle that is not open counts as a failed sync, so the rename below is reached only after a
  // sync that returned 0.
  const int unsynced = data_.isOpen() ? data_.syncData() : EBADF;
  data_.close();
  if (unsynced != 0) {
    LOG_ERROR("[NormalResBuffer] sync failed error=%d,%s, file_path_tmp: %s", unsynced, platform::errorText(unsynced),
              info_.data_temp_path);
    return ResBufferResult::fileError(unsynced);
  }
  if (const int error = platform::renameFile(info_.data_temp_path, info_.data_path)) {
    LOG_ERROR("[NormalResBuffer] rename failed, file_path_tmp: %s, data_path: %s", info_.data_temp_path,
              info_.data_path);
    return ResBufferResult::fileError(error);
  }
  return {};
}

int CompletedFile::syncDirectory() const {
  const int error = platform::syncDirectory(info_.dir_path);
  if (error != 0) {
    LOG_WARN(
        "[NormalResBuffer] sync failed error=%d,%s, dir_path: %s, the file is whole, its name may not outlast a "
        "power loss",
        error, platform::errorText(error), info_.dir_path);
  }
  return error;
}

void CompletedFile::unname() const {
  LOG_INFO("[NormalResBuffer] task ended before its file was done, back to file_path_tmp: %s", info_.data_temp_path);
  // Nothing is returned: when this fails, the file stays under its final name with its index still
  // on the disk.
  if (const int error = platform::renameFile(info_.data_path, info_.data_temp_path)) {
    LOG_ERROR("[NormalResBuffer] rename failed error=%d,%s, data_path: %s", error, platform::errorText(error),
              info_.data_path);
  }
}

void CompletedFile::finish() const {
  LOG_DEBUG("[NormalResBuffer], unlink file, index_path_tmp: %s", info_.index_temp_path);
  platform::removeFile(info_.index_temp_path);
}

}  // namespace kelt_pcdn::main_access

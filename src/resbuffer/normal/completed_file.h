#pragma once

#include "platform/file.h"
#include "resbuffer/normal/normal_res_info.h"
#include "resbuffer/res_buffer_result.h"

namespace kelt_pcdn::main_access {

/// A complete download on its way from its temporary name to its final one. A sync takes as long as the disk does,
/// seconds on an SD card or a network file system, so the steps need neither the buffer nor its owner's lock, and run
/// in this order: name(), syncDirectory(), then finish() or, for a task that ended meanwhile, unname(). The index
/// stays until finish(): while the name is not sure, it is what a resume needs.
class CompletedFile {
 public:
  CompletedFile(platform::File data, NormalResInfo info) : data_(std::move(data)), info_(std::move(info)) {}

  /// The data onto the disk, and then the name. When either fails, both temporary files stay for a resume.
  ResBufferResult name();
  /// The new name onto the disk. A failure is logged, and answered; the data is whole under its name all the same.
  int syncDirectory() const;
  /// The file goes back to its temporary name, beside its index, as a resume expects.
  void unname() const;
  /// The index goes.
  void finish() const;

 private:
  platform::File data_;
  const NormalResInfo info_;
};

}  // namespace kelt_pcdn::main_access

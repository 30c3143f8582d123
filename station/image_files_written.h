// Which image files a run writes to the chip, by ImageArea (the application,
// the NVDS, the data image in flash, the OTA loader with the OTA layout),
// and the SHA-256 of each file as it is on disk, for the record of every
// board programmed from them.
#pragma once

#include "operation/run_images.h"
#include "operation/operation_options.h"
#include "operation/run_proof.h"
#include "operation/run_request.h"
#include "production/sha256.h"

#include <array>
#include <string>

namespace halyard {

using ImagePaths = std::array<std::string, kImageAreaCount>;

// The path of each image the run writes; empty for an image it does not.
ImagePaths imageFilesWritten(const RunRequest& request, const OperationOptions& options, const RunImages& images);

// The SHA-256 (64 hex digits) of each file the run writes, empty for the
// others. Empty `error` when every one was read, else why one was not
// ("cannot read app.bin: No such file or directory"). Nothing is read
// without a digest function.
std::string imageFileDigests(const ImagePaths& files, const Sha256Function& sha256, ImagePaths& digests);

}  // namespace halyard

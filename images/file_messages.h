// The fixed texts that the image loaders and Start's checks show to the
// operator. The loaders' texts go out with an error icon, Start's without.
#pragma once

#include <cstddef>
#include <string>

namespace halyard::texts {

// Application image (LoadAppImage).
inline constexpr const char* kOpenAppFileFailed = "Open application file failed !";
inline constexpr const char* kAppLengthNotMultipleOf4 = "Application file length is not 4 integer times, Please check it!";
inline constexpr const char* kAppFlashAddressNotMultipleOf4 =
    "Set App in Flash address is not 4 integer times, Please check it!";
inline constexpr const char* kAppFlashAddressOutOfRange = "Set App in Flash address is out of 0x1100 ~ 0x10000 range!";
inline constexpr const char* kAppSizeOutOfRange = "Application file size is out of range!";
inline constexpr const char* kAppSizeTooSmall = "Application file size is small than 4 bytes!";

// NVDS configuration image (LoadNvdsImage).
inline constexpr const char* kNvdsPathEmpty = "Please first open configuration file !";
inline constexpr const char* kOpenNvdsFileFailed = "Open configuration file failed !";
inline constexpr const char* kNvdsSizeOutOfRange = "Configuration file size is out of range!";
inline constexpr const char* kNvdsSizeTooSmall = "Configuration file size is small than 4 bytes!";
inline constexpr const char* kNvdsSizeNotMultipleOf4 = "Configuration file size is not 4 integer times, Please check it!";

// Data image (LoadDataImage).
inline constexpr const char* kDataPathEmpty = "Data file path is empty !";
inline constexpr const char* kOpenDataFileFailed = "Open data file failed !";
inline constexpr const char* kDataSizeOutOfRange = "Data file size is out of range!";
inline constexpr const char* kDataSizeTooSmall = "Data file size is small than 4 bytes!";
inline constexpr const char* kDataSizeNotMultipleOf4 = "Data file size is not 4 integer times, Please check it!";

// Start's address checks.
inline constexpr const char* kAppAddressNotMultipleOf4 = "App to Flash is not 4 integer times, Please check it!";
inline constexpr const char* kAppAddressOutOfRange = "App to Flash is out of range!";
inline constexpr const char* kDataAddressInvalid = "Data address is invalid!";
inline constexpr const char* kDataAddressNotSectorStart = "Data address must be a sector's first address!";
inline constexpr const char* kDataAddressConflictsWithApp = "Data address conflicts with APP address!";

// An application file that is Intel HEX text (or is named *.hex) and does
// not decode. line is the 1-based line at fault, 0 when the fault is the end
// of the file.
inline std::string intelHexInvalid(std::size_t line, const std::string& reason)
{
    if (line == 0)
        return "Intel HEX file is invalid: " + reason;
    return "Intel HEX file is invalid at line " + std::to_string(line) + ": " + reason;
}

// An NVDS or data file that holds Intel HEX text.
inline std::string rawImageIsIntelHex(const std::string& fileName)
{
    return fileName + " is Intel HEX text; NVDS and data images are raw bytes";
}

// Start's checks of a station and of a job's run.
inline constexpr const char* kNothingToProgram =
    "Nothing to program: no application, NVDS or data image is to be written";

}  // namespace halyard::texts

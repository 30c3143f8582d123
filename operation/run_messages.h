// The fixed texts of a programming run: the status line and the message
// boxes that a run shows.
#pragma once

namespace halyard::texts {

// Status line.
inline constexpr const char* kNotConnected = "Device is not connection";
inline constexpr const char* kWaitingForConnection =
    "Waiting for connection. Please reset the target to establish a connection!";
inline constexpr const char* kErasing = "Current is erasing...";
inline constexpr const char* kWritingFlashCommands = "Current is writing flash commands...";
inline constexpr const char* kProgrammingPage = "Current is programming %d page...";
inline constexpr const char* kProgrammingRemainder = "Current is programming remained %d bytes...";
inline constexpr const char* kVerifying = "Current is verifying...";
inline constexpr const char* kProtecting = "Current is protecting the flash...";
inline constexpr const char* kProgrammingDataPage = "Current is programming Data %d page...";
inline constexpr const char* kProgrammingDataRemainder = "Current is programming Data remained %d bytes...";
inline constexpr const char* kProgrammingNvdsPage = "Current is programming NVDS %d page...";
inline constexpr const char* kProgrammingNvdsRemainder = "Current is programming NVDS remained %d bytes...";
inline constexpr const char* kReadingNvdsPage = "Current is reading NVDS %d page...";
inline constexpr const char* kReadingNvdsRemainder = "Current is reading NVDS remained %d bytes...";
// The proof's read-back of what the run wrote; "%s" names the area
// (kReadBackApp, ...), "%d" is the page number from 1 or the bytes left.
inline constexpr const char* kReadingBackPage = "Current is reading %s %d page...";
inline constexpr const char* kReadingBackRemainder = "Current is reading %s remained %d bytes...";
inline constexpr const char* kReadBackApp = "application";
inline constexpr const char* kReadBackOtaMarker = "OTA marker";
inline constexpr const char* kReadBackOtaLoader = "OTA loader";
inline constexpr const char* kReadBackOtaHeader = "OTA header";
inline constexpr const char* kReadBackData = "Data";
inline constexpr const char* kReadBackNvds = "NVDS";  // as the NVDS read-back's own texts
inline constexpr const char* kFinishedSuccessfully =
    "This operation has finished successfully, Total elapsed time is %d ms";
inline constexpr const char* kFinishedFailed = "This operation has finished,but failed";

// Message boxes of a run.
inline constexpr const char* kReadVersionFailed = "Reading device version is failed!";
inline constexpr const char* kReadChipIdFailed = "Reading chip id is failed!";
inline constexpr const char* kReadFlashIdFailed = "Reading Flash ID Is Failed!";
inline constexpr const char* kDataDownloadFailed = "Download Data File Is Failed!";
// With verify on, programNvds shows this when the bytes read back differ from the image.
inline constexpr const char* kNvdsProgrammingFailed = "Programming NVDS Is Failed!";
// writeOtaLoader shows this when the OTA loader was not loaded, so it concerns the loader's file
// and not the application image.
inline constexpr const char* kOpenOtaLoaderFailed = "Open application file failed !";
inline constexpr const char* kOperationSuccessful = "Operation Successful!\n";
inline constexpr const char* kOperationFailed = "Operation Failed!\n";

}  // namespace halyard::texts

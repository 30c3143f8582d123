// AppSettings: the 21 persisted choices of the main dialog as one value, read
// from and written to the settings file. The dialog applies the loaded values
// to its controls (selecting combo items by text with findItemByPrefix) and
// fills the values from its controls before a save; nothing here touches a
// widget.
#pragma once

#include "settings/ini_op.h"

#include <string>
#include <string_view>
#include <vector>

namespace halyard {

struct AppSettings {
    // Combo texts; empty after load when the file holds no value, which leaves
    // the combo as the dialog's start-up defaults set it.
    std::string device;         // DEVICE, e.g. "KX40X"
    std::string osc;            // OSC, "16" or "32" (MHz)
    std::string interfaceName;  // INTERFACE (the name "interface" is a macro on Windows)
    std::string comPort;        // COMPORT
    std::string baudRate;       // BAUDRATE, decimal
    std::string appLocation;    // APPLOCATION, "SRAM" or "FLASH"
    std::string flashClk;       // FLASHCLK, decimal Hz

    // The recent-file list values, paths each followed by ";" (recent_files.h).
    std::string appFilePath;   // APPFILEPATH
    std::string nvdsFilePath;  // NVDSFILEPATH

    // Check boxes; the initial values are the defaults for missing keys.
    bool sectorErase = true;  // SECTORERASE: saved, but the dialog always checks Sector Erase at start-up
    bool downloadApp = true;  // DOWNLOADAPP
    bool downloadNvds = false;  // DOWNLOADNVDS
    bool protect = false;       // PROTECT (Flash Lock)
    bool verify = true;         // VERIFY

    // The files last picked in the Open file dialogs; saved, not applied at start-up.
    std::string preBinPath;   // PRE_BINPATH
    std::string preNvdsPath;  // PRE_NVDSPATH

    bool ota = false;               // OTA
    bool fastBoot = false;          // FAST_BOOT
    bool downloadDataFile = false;  // DOWNLOAD_DATA_FILE

    std::string dataAddrVal;  // DATA_ADDR_VAL: saved, but the field keeps "0x10000" at start-up
    std::string bootDurVal;   // BOOT_DUR_VAL: applied also when empty

    // Reads every key: texts with the empty default and a limit of 2047
    // characters, True/False keys with ReadBool and the defaults above. Keys
    // that the dialog does not apply at start-up (SECTORERASE, PRE_BINPATH,
    // PRE_NVDSPATH, DATA_ADDR_VAL) are read as well, for completeness.
    // The file is read once, then taken apart by loadFrom.
    void load(const CIniOp& ini);

    // load on content, the bytes of a settings file, instead of the file:
    // what load gives when the file holds content.
    void loadFrom(std::string_view content);

    // Replaces the settings file with the section header and the 21 keys in
    // the save order (DEVICE ... FLASHCLK, APPFILEPATH, NVDSFILEPATH,
    // SECTORERASE, DOWNLOADAPP, DOWNLOADNVDS, PROTECT, VERIFY, PRE_BINPATH,
    // PRE_NVDSPATH, OTA, FAST_BOOT, DOWNLOAD_DATA_FILE, DATA_ADDR_VAL,
    // BOOT_DUR_VAL), booleans as "True" or "False", in one atomic write. A
    // value is cut at its first line break. False when the write failed; the
    // old file is then intact.
    bool save(const CIniOp& ini) const;

    // The keys and values in the save order, as save writes them.
    CIniOp::Entries entries() const;
};

// Selecting a combo item by text: the index of the first item that begins
// with text, compared without regard to ASCII case; -1 when none does or the
// text is empty (the selection then stays as it was).
int findItemByPrefix(const std::vector<std::string>& items, const std::string& text);

}  // namespace halyard

// The table of the 21 settings keys in their save order and the load and
// save of AppSettings through it.
#include "settings/settings.h"

#include <variant>

namespace halyard {
namespace {

using TextField = std::string AppSettings::*;
using BoolField = bool AppSettings::*;

// One row ties a key's name to the member that holds it. The alternative in the variant decides
// whether the key is handled as plain text or as True/False, and both loadFrom and entries walk
// the same rows, so reading and writing cannot disagree about a key.
struct SettingsKey {
    const char* name;
    std::variant<TextField, BoolField> field;
};

// In the order in which a save writes them (PROTECT before VERIFY).
const SettingsKey kSettingsKeys[] = {
    {"DEVICE", &AppSettings::device},
    {"OSC", &AppSettings::osc},
    {"INTERFACE", &AppSettings::interfaceName},
    {"COMPORT", &AppSettings::comPort},
    {"BAUDRATE", &AppSettings::baudRate},
    {"APPLOCATION", &AppSettings::appLocation},
    {"FLASHCLK", &AppSettings::flashClk},
    {"APPFILEPATH", &AppSettings::appFilePath},
    {"NVDSFILEPATH", &AppSettings::nvdsFilePath},
    {"SECTORERASE", &AppSettings::sectorErase},
    {"DOWNLOADAPP", &AppSettings::downloadApp},
    {"DOWNLOADNVDS", &AppSettings::downloadNvds},
    {"PROTECT", &AppSettings::protect},
    {"VERIFY", &AppSettings::verify},
    {"PRE_BINPATH", &AppSettings::preBinPath},
    {"PRE_NVDSPATH", &AppSettings::preNvdsPath},
    {"OTA", &AppSettings::ota},
    {"FAST_BOOT", &AppSettings::fastBoot},
    {"DOWNLOAD_DATA_FILE", &AppSettings::downloadDataFile},
    {"DATA_ADDR_VAL", &AppSettings::dataAddrVal},
    {"BOOT_DUR_VAL", &AppSettings::bootDurVal},
};

// Missing True/False keys read as the values of a default-built AppSettings.
const AppSettings kDefaults{};

// Only A to Z change, whatever the locale; the bytes of non-ASCII UTF-8 characters pass through
// and must match exactly.
char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoringCase(const std::string& item, const std::string& prefix)
{
    // This check also keeps item[i] within range in the loop below.
    if (item.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (asciiLower(item[i]) != asciiLower(prefix[i]))
            return false;
    }
    return true;
}

}  // namespace

void AppSettings::load(const CIniOp& ini) { loadFrom(ini.ReadContent()); }

void AppSettings::loadFrom(std::string_view content)
{
    // Every member in the table is overwritten: a text key missing from content becomes empty
    // instead of keeping its earlier value.
    for (const SettingsKey& key : kSettingsKeys) {
        if (const auto* text = std::get_if<TextField>(&key.field))
            this->*(*text) = CIniOp::ReadTextFrom(content, key.name);
        else {
            // The same member pointer picks the default out of kDefaults, not out of this object,
            // so a second load is not influenced by the first. A missing VERIFY gives true, a
            // missing OTA false.
            const BoolField flag = std::get<BoolField>(key.field);
            this->*flag = CIniOp::ReadBoolFrom(content, key.name, kDefaults.*flag);
        }
    }
}

CIniOp::Entries AppSettings::entries() const
{
    CIniOp::Entries out;
    out.reserve(std::size(kSettingsKeys));
    for (const SettingsKey& key : kSettingsKeys) {
        if (const auto* text = std::get_if<TextField>(&key.field))
            out.emplace_back(key.name, this->*(*text));
        else
            out.emplace_back(key.name, this->*std::get<BoolField>(key.field) ? kSettingsTrue : kSettingsFalse);
    }
    return out;
}

// The file is rebuilt from the entries alone, so a key in it that has no row in the table is gone
// after a save. Before Init the ini has no path and the result is false.
bool AppSettings::save(const CIniOp& ini) const { return ini.WriteAll(entries()); }

int findItemByPrefix(const std::vector<std::string>& items, const std::string& text)
{
    // Without this check an empty text would count as a prefix of the first item and select it.
    if (text.empty())
        return -1;
    // The first match wins, even over a later exact one: "com1" on the items "COM10", "COM1" gives
    // 0.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (startsWithIgnoringCase(items[i], text))
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace halyard

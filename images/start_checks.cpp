// Start's checks in their fixed order. The order is what the operator sees:
// each check stops at its one message, so the images are checked before the
// port, and the port before the addresses.
#include "images/start_checks.h"

#include "images/file_messages.h"
#include "images/image_files.h"
#include "operation/run_messages.h"
#include "protocol/port_test.h"
#include "protocol/target_facts.h"

#include <cstdint>

namespace halyard {
namespace {

void refuse(IObserver& observer, const char* text)
{
    observer.showMessage(Message{text, {}, MessageIcon::None});
}

// True when the 4 KiB sectors of [firstA, firstA + lengthA) and
// [firstB, firstB + lengthB) have one in common; empty ranges share none.
bool shareSector(std::uint64_t firstA, std::uint64_t lengthA, std::uint64_t firstB, std::uint64_t lengthB)
{
    if (lengthA == 0 || lengthB == 0)
        return false;
    const std::uint64_t lastSectorA = (firstA + lengthA - 1) / kSectorSize;
    const std::uint64_t lastSectorB = (firstB + lengthB - 1) / kSectorSize;
    return firstA / kSectorSize <= lastSectorB && firstB / kSectorSize <= lastSectorA;
}

bool checkAppAddress(std::uint32_t address, IObserver& observer)
{
    if (address % 4 != 0) {
        refuse(observer, texts::kAppAddressNotMultipleOf4);
        return false;
    }
    if (address < kDefaultAppAddress || address > kAppRangeEnd) {
        refuse(observer, texts::kAppAddressOutOfRange);
        return false;
    }
    return true;
}

// The data address checks that come before the data file is read.
bool checkDataAddress(std::uint32_t address, bool ota, std::uint32_t appLength, IObserver& observer)
{
    if (address < (ota ? kLowestDataAddressOta : kLowestDataAddress)) {
        refuse(observer, texts::kDataAddressInvalid);
        return false;
    }
    if (address % kSectorSize != 0) {
        refuse(observer, texts::kDataAddressNotSectorStart);
        return false;
    }
    const std::uint64_t appWholeSectors = appLength / kSectorSize * kSectorSize;
    const std::uint64_t lowestAllowed = appWholeSectors + (ota ? kDataGapAboveAppOta : kDataGapAboveApp);
    if (address < lowestAllowed) {
        refuse(observer, texts::kDataAddressConflictsWithApp);
        return false;
    }
    return true;
}

}  // namespace

std::optional<OperationOptions> PrepareRun(const RunRequest& request, RunImages& images, const PortTest& testPort,
                                           IObserver& observer, StartPolicy policy)
{
    OperationOptions options = request.options;
    options.appAddress = OperationOptions{}.appAddress;
    options.dataAddress = OperationOptions{}.dataAddress;
    const bool strict = policy == StartPolicy::Strict;

    // The data image goes to the flash only.
    const bool writesData = options.downloadData && options.appLocation == AppLocation::Flash;
    if (strict && !options.downloadApp && !options.downloadNvds && !writesData) {
        refuse(observer, texts::kNothingToProgram);
        return std::nullopt;
    }

    if (options.downloadNvds) {
        if (!LoadNvdsImage(images.nvds, request.nvdsPath, observer))
            return std::nullopt;
    } else {
        images.nvds.length = 0;
    }
    if (options.downloadApp) {
        if (!LoadAppImage(images.app, request.appPath, options.ota, request.appFlashAddressText, observer))
            return std::nullopt;
    } else {
        images.app.length = 0;
    }

    if (testPort && !testPort())
        return std::nullopt;

    options.appAddress = options.ota ? kOtaAppAddress : parseHexField(request.appFlashAddressText);
    if (!checkAppAddress(options.appAddress, observer))
        return std::nullopt;

    if (options.downloadData) {
        options.dataAddress = parseDataAddress(request.dataAddressText);
        if (!checkDataAddress(options.dataAddress, options.ota, images.app.length, observer))
            return std::nullopt;
        if (!LoadDataImage(images.data, request.dataPath, options.ota, observer))
            return std::nullopt;
        // The gap check above counts whole sectors only; an application that
        // ends inside a sector, or lies far above its flash address, can still
        // share a sector with the data, and erasing the data's sectors would
        // destroy it. Only an application written to flash occupies any.
        const bool appInFlash = options.downloadApp && options.appLocation == AppLocation::Flash;
        if (appInFlash &&
            shareSector(options.appAddress, images.app.length, options.dataAddress, images.data.length)) {
            refuse(observer, texts::kDataAddressConflictsWithApp);
            return std::nullopt;
        }
    }
    if (options.ota) {
        if (!LoadOtaLoader(images.otaLoader, request.otaLoaderPath) && strict) {
            observer.showMessage(
                Message{texts::kOpenOtaLoaderFailed, images.otaLoader.problem(), MessageIcon::Error});
            return std::nullopt;
        }
    } else {
        images.otaLoader = OtaLoaderImage{};
    }
    return options;
}

PortTest portTestOf(ILink& link, const RunRequest& request, IObserver& observer)
{
    return [&link, &request, &observer] {
        return TestPort(link, request.portName, request.connection().hostBaud, observer);
    };
}

}  // namespace halyard
